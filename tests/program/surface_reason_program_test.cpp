// The reason a surface load gives, as viewmint and surface-info quote it, for a TOM file cut
// short at several places: never empty and on one line, however many lines the reader wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;

// The bytes of a small sample capture's subject.tom, made once.
const std::string& sampleSurface()
{
    static const std::string bytes = [] {
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "cap", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"},
            dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.read("cap/subject.tom");
    }();
    return bytes;
}

struct Cut {
    const char* name;
    std::size_t keep;    // bytes kept; 0: two thirds of the file
    std::string reason;  // "" where only its shape is checked
};

const Cut kCuts[] = {
    {"signature only", 8, "problem reading chunk header; problem reading header of Header chunk"},
    {"half a chunk header", 16,
     "problem reading chunk header; problem reading header of Header chunk"},
    {"part of the header", 64,
     "size of Header__ chunk runs past the end of the file; problem reading header of Header "
     "chunk"},
    {"two thirds", 0, ""},
};

// The one line a program writes about the cut surface: its start, a reason that is not empty,
// no line break inside.
void expectOneLine(const vmtest::RunResult& r, const std::string& start, const Cut& cut)
{
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), start.size() + 2) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\"\n") << r.err;
    const std::string reason = r.err.substr(start.size(), r.err.size() - start.size() - 2);
    EXPECT_FALSE(reason.empty());
    if (!cut.reason.empty()) {
        EXPECT_EQ(reason, cut.reason);
    }
}

TEST(SurfaceReason, OneLineForATomFileCutShort)
{
    const std::string& whole = sampleSurface();
    ASSERT_GT(whole.size(), 100u);
    for (const Cut& cut : kCuts) {
        SCOPED_TRACE(cut.name);
        vmtest::ScratchDir dir;
        const std::size_t keep = cut.keep != 0 ? cut.keep : whole.size() * 2 / 3;
        // The surface's folder is the capture folder.
        dir.put("cap/cut.tom", whole.substr(0, keep));
        dir.put("cap/capture.cptr", "Taken 2017-05-01T10:00:00Z\n");
        dir.put("cap/context", "White\n");
        dir.put("cap/x.CR2", "raw");
        expectOneLine(vmtest::runProgram(VIEWMINT_PROGRAM, {"-3d", "cap/cut.tom"}, dir.path()),
                      "viewmint: failed to load surface from file cap/cut.tom; reason given was \"",
                      cut);
        expectOneLine(vmtest::runProgram(SURFACE_INFO_PROGRAM, {"cap/cut.tom"}, dir.path()),
                      "surface-info: failed to load surface from file cap/cut.tom; reason given "
                      "was \"",
                      cut);
    }
}

}  // namespace
