// A file a tool cannot open is named as the user named it, with the system's reason: an image
// given to surface-info --thumbnail, a surface surface-thumbnail reads (which gets no suggestion of
// -generate that would fail the same way), an output whose temporary file the image writer cannot
// open again; and the texture images of a TOM file are read from the file the load opened, never
// from a second open of its name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "SyscallTrace.h"

namespace {

namespace fs = std::filesystem;
using vmtest::temporariesUnder;

const std::string kTetrahedron =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// The textured subject of a small sample capture.
const std::string& texturedTom()
{
    static const std::string bytes = [] {
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "c", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"},
            dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.read("c/subject.tom");
    }();
    return bytes;
}

// Missing, a folder, and (as a user to whom permission bits apply) a file of mode 000: the same
// words before the system's reason, for surface-info's thumbnail image and surface-thumbnail's
// surface.
TEST(ToolOpenReason, AFileThatDoesNotOpenIsNamedWithTheSystemsReason)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    struct Kind {
        const char* name;
        const char* reason;
        bool needsUser;
    };
    const Kind kinds[] = {{"Missing", "No such file or directory", false},
                          {"Folder", "Is a directory", false},
                          {"Locked", "Permission denied", true}};
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        if (kind.needsUser && !user.available) {
            std::cout << "skipped: " << user.why << "\n";
            continue;
        }
        vmtest::ScratchDir dir;
        dir.put("t.obj", kTetrahedron);
        const std::string reason = std::string(": ") + kind.reason;
        for (const std::string name : {"thumb.png", "s.tom", "s.obj"}) {
            if (std::string(kind.name) == "Folder")
                fs::create_directories(dir / name);
            if (std::string(kind.name) == "Locked") {
                dir.put(name, name == "s.obj" ? kTetrahedron : texturedTom());
                fs::permissions(dir / name, fs::perms::none);
            }
        }
        vmtest::openFoldersToEveryone(dir.path());
        const auto run = [&](const std::string& program, const std::vector<std::string>& args) {
            return kind.needsUser ? vmtest::runProgramAs(user, program, args, dir.path())
                                  : vmtest::runProgram(program, args, dir.path());
        };
        const vmtest::RunResult info =
            run(SURFACE_INFO_PROGRAM, {"t.obj", "--save", "out.tom", "--thumbnail", "thumb.png"});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err,
                  "surface-info: failed to load thumbnail image thumb.png; reason given "
                  "was \"failed to open thumb.png" +
                      reason + "\"\n");
        EXPECT_FALSE(fs::exists(dir / "out.tom"));

        const vmtest::RunResult tom = run(SURFACE_THUMBNAIL_PROGRAM, {"s.tom", "view.png"});
        EXPECT_EQ(tom.exitCode, 1);
        EXPECT_EQ(tom.err, "surface-thumbnail: no thumbnail for s.tom (failed to open s.tom" +
                               reason + ")\n");
        const vmtest::RunResult obj = run(SURFACE_THUMBNAIL_PROGRAM, {"s.obj", "view.png"});
        EXPECT_EQ(obj.exitCode, 1);
        EXPECT_NE(obj.err.find("; s.obj does not open" + reason + "\n"), std::string::npos)
            << obj.err;
        EXPECT_EQ(obj.err.find("-generate"), std::string::npos) << obj.err;
    }
}

// Every image writer writes the temporary file beside OUTPUT through the descriptor that made it:
// the temporary's name is opened once, at its making, never again by the writer (where another
// user could have put a link meanwhile). When that one open fails (EMFILE, injected at it) the save
// fails naming OUTPUT with the system's reason, not the temporary's name nor the writer's own
// words, and leaves nothing.
TEST(ToolOpenReason, AWriterThatCannotOpenItsTemporaryNamesTheOutput)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    for (const char* ending : {"pgm", "ppm", "jpg", "png", "bmp", "tga", "tif", "tiff"}) {
        const std::string output = std::string("view.") + ending;
        SCOPED_TRACE(output);
        const std::vector<std::string> args = {"-generate", "t.obj", output};
        vmtest::ScratchDir counting;
        counting.put("t.obj", kTetrahedron);
        vmtest::RunResult faultless;
        const std::vector<vmtest::TracedCall> opens = vmtest::tracedCalls(
            SURFACE_THUMBNAIL_PROGRAM, args, counting.path(), "openat", {}, &faultless);
        ASSERT_EQ(faultless.exitCode, 0) << faultless.err;
        std::vector<std::size_t> ofTemporary;
        for (std::size_t i = 0; i < opens.size(); ++i)
            if (opens[i].line.find("\".vm-") != std::string::npos)
                ofTemporary.push_back(i);
        ASSERT_EQ(ofTemporary.size(), 1u) << "the temporary opened again";
        vmtest::ScratchDir dir;
        dir.put("t.obj", kTetrahedron);
        const vmtest::RunResult r = vmtest::runUnderStrace(
            SURFACE_THUMBNAIL_PROGRAM, args, dir.path(),
            {"-e", vmtest::injectionAt(opens, ofTemporary[0], "error=EMFILE")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "surface-thumbnail: failed to save " + output +
                             "; reason given was \"Too many open files\"\n");
        EXPECT_FALSE(fs::exists(dir / output));
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>{});
    }
}

// A TOM file's textures come from the descriptor the load opened: no thread opens the file again
// by its name (which may meanwhile name another file), so every open of it after the first failing
// (EMFILE, as under `ulimit -n`) changes nothing, and the file is opened once on every thread.
TEST(ToolOpenReason, TomTexturesAreReadFromTheFileOpened)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const std::vector<std::string> args = {"in.tom", "--save", "out.tom"};
    vmtest::ScratchDir plain;
    plain.put("in.tom", texturedTom());
    const vmtest::RunResult expected = vmtest::runProgram(SURFACE_INFO_PROGRAM, args, plain.path());
    ASSERT_EQ(expected.exitCode, 0) << expected.err;

    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + threads);
        const vmtest::Environment env = {{"OMP_NUM_THREADS", threads},
                                         {"OMP_WAIT_POLICY", "passive"}};
        vmtest::ScratchDir dir;
        dir.put("in.tom", texturedTom());
        // strace's counts are per thread: with one thread every open of in.tom after the first
        // is the main thread's.
        const vmtest::RunResult r = vmtest::runUnderStrace(
            SURFACE_INFO_PROGRAM, args, dir.path(),
            {"-f", "-P", "in.tom", "-e", "inject=openat:error=EMFILE:when=2+"}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_TRUE(dir.read("out.tom") == plain.read("out.tom")) << "out.tom differs";

        vmtest::ScratchDir counted;
        counted.put("in.tom", texturedTom());
        const std::string report = counted.file("trace");
        const vmtest::RunResult traced = vmtest::runUnderStrace(
            SURFACE_INFO_PROGRAM, args, counted.path(),
            {"-f", "-o", report, "-P", "in.tom", "-e", "trace=open,openat", "-e", "signal=none"},
            env);
        EXPECT_EQ(traced.exitCode, 0) << traced.err;
        std::size_t opens = 0;
        for (const std::string& line : vmtest::textLines(vmtest::readWholeFile(report)))
            opens += line.find("\"in.tom\"") != std::string::npos;
        EXPECT_EQ(opens, 1u) << vmtest::readWholeFile(report);
    }
}

}  // namespace
