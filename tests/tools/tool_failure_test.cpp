// The tools as processes when a run goes wrong from outside: memory that runs out under an
// address-space limit ends every tool with exit code 1 and one line naming the step, never by a
// signal; a save ended by SIGTERM or SIGINT leaves no temporary file; a save clears what ended
// runs left beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;

// A binary STL of an ordinary torus of 2 n m facets (n = 300, m = 200: 120,000 facets, 6 MB).
std::string torusStl(int n, int m)
{
    const double pi = std::acos(-1.0);
    auto at = [&](int i, int j) {
        const double u = 2 * pi * i / n, v = 2 * pi * j / m;
        return std::array<float, 3>{float((3 + std::cos(v)) * std::cos(u)),
                                    float((3 + std::cos(v)) * std::sin(u)), float(std::sin(v))};
    };
    std::string out(80, ' ');
    const std::uint32_t count = 2u * std::uint32_t(n) * std::uint32_t(m);
    out.append(reinterpret_cast<const char*>(&count), 4);
    auto facet = [&](const std::array<float, 3>& a, const std::array<float, 3>& b,
                     const std::array<float, 3>& c) {
        out.append(12, '\0');
        for (const auto* p : {&a, &b, &c})
            out.append(reinterpret_cast<const char*>(p->data()), 12);
        out.append(2, '\0');
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            facet(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            facet(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return out;
}

// program with args in dir under an address-space limit of kib KiB.
vmtest::RunResult runUnder(long kib, const std::string& program,
                           const std::vector<std::string>& args, const vmtest::ScratchDir& dir)
{
    std::vector<std::string> shell = {
        "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", program};
    shell.insert(shell.end(), args.begin(), args.end());
    return vmtest::runProgram("/bin/sh", shell, dir.path());
}

struct MemoryCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolOutOfMemory : public testing::TestWithParam<MemoryCase> {};

// The big torus: an ordinary surface (it loads without a limit) that needs about 100 MB; 40 MB
// is room enough to start and far too little to load it.
const std::string& bigTorus()
{
    static const std::string bytes = torusStl(300, 200);
    return bytes;
}

TEST_P(ToolOutOfMemory, EndsWithOneLine)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "address-space limits leave no room for the sanitizer";
#endif
    const MemoryCase& c = GetParam();
    vmtest::ScratchDir dir;
    dir.put("big.stl", bigTorus());
    dir.put("out.tom", "old");
    const vmtest::RunResult r = runUnder(40000, c.program, c.args, dir);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read("out.tom"), "old");
    EXPECT_FALSE(dir.exists("out.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolOutOfMemory,
    testing::Values(
        MemoryCase{"SurfaceInfo",
                   SURFACE_INFO_PROGRAM,
                   {"big.stl", "--save", "out.tom"},
                   "surface-info: out of memory while loading big.stl\n"},
        MemoryCase{"SurfaceThumbnail",
                   SURFACE_THUMBNAIL_PROGRAM,
                   {"-generate", "big.stl", "out.png"},
                   "surface-thumbnail: out of memory while loading big.stl\n"},
        MemoryCase{"GridLab",
                   GRID_LAB_PROGRAM,
                   {"fill-holes", "2000", "1,1,5,5"},
                   "grid-lab: out of memory while running fill-holes on the 2000 x 2000 grid\n"}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

TEST(ToolOutOfMemory, TheTorusLoadsWithoutALimit)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the limits it stands beside are not tried with the sanitizer";
#endif
    vmtest::ScratchDir dir;
    dir.put("big.stl", bigTorus());
    const vmtest::RunResult r = vmtest::runProgram(SURFACE_INFO_PROGRAM, {"big.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("triangles 120000\n"), std::string::npos);
}

// The names in folder that are temporary files of a save.
std::vector<std::string> temporaries(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const std::string& name : vmtest::folderEntries(folder))
        if (name.rfind(".vm-", 0) == 0)
            out.push_back(name);
    return out;
}

// surface-info saving a torus of 30,000 facets, ended by the signal as soon as its temporary file
// shows: the tool ends by that signal, the temporary file is gone and the earlier file is as it
// was.
TEST(ToolSignals, SaveEndedBySignalLeavesNoTemporary)
{
    const std::string torus = torusStl(150, 100);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        vmtest::ScratchDir dir;
        dir.put("big.stl", torus);
        dir.put("out/");
        dir.put("out/big.tom", "old");
        const std::string program = SURFACE_INFO_PROGRAM;
        const std::string input = (dir / "big.stl").string();
        const std::string output = (dir / "out/big.tom").string();
        std::vector<char*> argv{const_cast<char*>(program.c_str()),
                                const_cast<char*>(input.c_str()), const_cast<char*>("--save"),
                                const_cast<char*>(output.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        int status = 0;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            seen = !temporaries(dir / "out").empty();
            if (!seen && waitpid(pid, &status, WNOHANG) == pid)
                break;  // ended without being caught saving
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen) << "the save was not seen writing its temporary file";
        ASSERT_EQ(kill(pid, signal), 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(vmtest::folderEntries(dir / "out"), std::vector<std::string>{"big.tom"});
        EXPECT_EQ(dir.read("out/big.tom"), "old");
    }
}

// Every save of a tool first removes the temporary files that ended runs left in its folder
// (one of a process that no longer runs), and keeps names of any other form.
TEST(ToolSaves, ClearLeftoversOfEndedRuns)
{
    const std::string ended = ".vm-999999999-7-x.part", other = ".vm-0123abcd4567.part";
    const std::string tetrahedron =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        {"surface-info", SURFACE_INFO_PROGRAM, {"t.obj", "--save", "out/t.tom"}, "out/t.tom"},
        {"tom-info", TOM_INFO_PROGRAM, {"--copy", "t.tom", "out/c.tom"}, "out/c.tom"},
        {"surface-thumbnail",
         SURFACE_THUMBNAIL_PROGRAM,
         {"-generate", "t.obj", "out/t.png"},
         "out/t.png"},
    };
    vmtest::ScratchDir dir;
    dir.put("t.obj", tetrahedron);
    ASSERT_EQ(
        vmtest::runProgram(SURFACE_INFO_PROGRAM, {"t.obj", "--save", "t.tom"}, dir.path()).exitCode,
        0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        dir.put("out/");
        dir.put("out/" + ended, "x");
        dir.put("out/" + other, "x");
        const vmtest::RunResult r = vmtest::runProgram(c.program, c.args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected = {other, fs::path(c.output).filename().string()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(vmtest::folderEntries(dir / "out"), expected);
    }
}

// ---- Files a tool cannot write or read ----

// A file a tool cannot write (a folder in its place, a folder that does not exist, a file-size
// limit it would pass) or read is named with the system's reason, in the form in which viewmint
// reports its own files; what was in its place stays, and nothing is left half-written.
TEST(ToolFiles, FailuresGiveTheSystemsReason)
{
    const std::string tetrahedron =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* folder;  // made before the run where the file would go
        std::string errTail;
        // The size a file may reach (ulimit -f), far less than the file written.
        rlim_t fileSizeLimit = vmtest::kNoFileSizeLimit;
        // A file the run must not leave (one cut short at the limit).
        const char* absent = nullptr;
    };
    const std::string isDir = "; reason given was \"Is a directory\"\n";
    const std::string noFile = "; reason given was \"No such file or directory\"\n";
    const std::string tooLarge = "; reason given was \"File too large\"\n";
    const Case cases[] = {
        {"SurfaceInfoSaveOntoFolder",
         SURFACE_INFO_PROGRAM,
         {"t.obj", "--save", "out.tom"},
         "out.tom",
         "surface-info: failed to save surface to file out.tom" + isDir},
        {"SurfaceInfoSaveIntoMissingFolder",
         SURFACE_INFO_PROGRAM,
         {"t.obj", "--save", "no/out.tom"},
         nullptr,
         "surface-info: failed to save surface to file no/out.tom" + noFile},
        {"SurfaceThumbnailOntoFolder",
         SURFACE_THUMBNAIL_PROGRAM,
         {"-generate", "t.obj", "view.png"},
         "view.png",
         "surface-thumbnail: failed to save view.png" + isDir},
        {"SurfaceThumbnailIntoMissingFolder",
         SURFACE_THUMBNAIL_PROGRAM,
         {"-generate", "t.obj", "no/view.png"},
         nullptr,
         "surface-thumbnail: failed to save no/view.png" + noFile},
        {"TomInfoCopyOntoFolder",
         TOM_INFO_PROGRAM,
         {"--copy", "in.tom", "out.tom"},
         "out.tom",
         "tom-info: failed to save out.tom" + isDir},
        {"TomInfoReadMissing",
         TOM_INFO_PROGRAM,
         {"missing.tom"},
         nullptr,
         "tom-info: failed to open missing.tom" + noFile},
        {"TomInfoReadFolder",
         TOM_INFO_PROGRAM,
         {"in"},
         "in",
         "tom-info: failed to open in" + isDir},
        {"SampleCaptureDescriptionOntoFolder",
         SAMPLE_CAPTURE_PROGRAM,
         {"--out", "c", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"},
         "c/capture.cptr",
         "make-sample-capture: failed to write c/capture.cptr" + isDir},
        // Beyond a file-size limit a write fails (the tools ignore SIGXFSZ, which would end them
        // with the file cut short): one line with the system's reason. The limit binds what they
        // print too: 4 KiB leaves room for that, not for the files written.
        {"SurfaceInfoSaveBeyondFileSizeLimit",
         SURFACE_INFO_PROGRAM,
         {"torus.stl", "--save", "out.tom"},
         nullptr,
         "surface-info: failed to save surface to file out.tom" + tooLarge,
         4096,
         "out.tom"},
        {"TomInfoCopyBeyondFileSizeLimit",
         TOM_INFO_PROGRAM,
         {"--copy", "torus.tom", "out.tom"},
         nullptr,
         "tom-info: failed to save out.tom" + tooLarge,
         4096,
         "out.tom"},
        {"SampleCaptureRawBeyondFileSizeLimit",
         SAMPLE_CAPTURE_PROGRAM,
         {"--out", "c", "--count", "1", "--width", "96", "--height", "64", "--triangles", "8"},
         nullptr,
         "make-sample-capture: failed to write c/IMG_0001.CR2" + tooLarge,
         4096,
         "c"},  // a new folder is made whole or not at all
        // Standard output that cannot take the summary (a file beyond the limit) is a failure too.
        {"SurfaceInfoSummaryBeyondFileSizeLimit",
         SURFACE_INFO_PROGRAM,
         {"t.obj"},
         nullptr,
         "surface-info: failed to write standard output" + tooLarge,
         128},
    };
    vmtest::ScratchDir made;
    made.put("t.obj", tetrahedron);
    made.put("torus.stl", torusStl(40, 30));
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"t.obj", "t.tom"}, {"torus.stl", "torus.tom"}})
        ASSERT_EQ(
            vmtest::runProgram(SURFACE_INFO_PROGRAM, {from, "--save", to}, made.path()).exitCode,
            0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("t.obj", tetrahedron);
        dir.put("in.tom", made.read("t.tom"));
        dir.put("torus.stl", made.read("torus.stl"));
        dir.put("torus.tom", made.read("torus.tom"));
        if (c.folder)
            fs::create_directories(dir / c.folder);
        const vmtest::RunResult r =
            vmtest::runProgram(c.program, c.args, dir.path(), {}, 60, c.fileSizeLimit);
        EXPECT_EQ(r.exitCode, 1);
        ASSERT_GE(r.err.size(), c.errTail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.errTail.size()), c.errTail) << r.err;
        if (c.folder) {
            EXPECT_TRUE(fs::is_directory(dir / c.folder));
            EXPECT_TRUE(fs::is_empty(dir / c.folder));
        }
        if (c.absent) {
            EXPECT_FALSE(fs::exists(dir / c.absent));
            EXPECT_TRUE(temporaries(fs::path(dir / c.absent).parent_path()).empty());
        }
    }
}

// make-sample-capture stopped by a file-size limit leaves no raw image cut short, so the folder
// is taken again once the limit is gone. The limit leaves room for the 1 KiB shared-memory
// registration clang's OpenMP runtime sizes at start; the raw images are larger.
TEST(ToolFiles, SampleCaptureAfterFileSizeLimit)
{
    vmtest::ScratchDir dir;
    const std::vector<std::string> args = {"--out", "c",        "--count", "2",           "--width",
                                           "22",    "--height", "22",      "--triangles", "8"};
    const vmtest::RunResult limited =
        vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path(), {}, 60, 1024);
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_EQ(vmtest::folderEntries(dir.path()), std::vector<std::string>{});  // no folder made
    const vmtest::RunResult again = vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(fs::exists(dir / "c/IMG_0002.CR2"));
}

}  // namespace
