// viewmint's driver as its users meet it: every failure of its table, the capture folder it
// chooses and the record file it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"

namespace {

using vmtest::ProgramCase;
using Files = ProgramCase::Files;

const std::string program = VIEWMINT_PROGRAM;
const std::string version = "0.6.1 (2017-04-10) (w.x64.gcc)";
// A file of three bytes is no TOM file: the loader's reason.
const std::string notATomFile = "; reason given was \"could not read file signature\"\n";

// A capture folder with two raw images (one in lower case), files that look like raw images
// but are not at the top level or have another extension, a date and a context.
Files captureIn(const std::string& dir, const std::string& context = "White\n")
{
    return {{dir + "x.cr2", "raw"},
            {dir + "Y.CR2", "raw"},
            {dir + "z.CR2.bak", "raw"},
            {dir + "sub/w.CR2", "raw"},
            {dir + "capture.cptr", "Taken 2017-05-01T10:00:00Z\n"},
            {dir + "context", context}};
}

Files plus(Files a, const Files& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text as UTF-16 little-endian (ASCII only), as some Windows editors save it, with its
// byte-order mark or without.
std::string utf16(const std::string& text, bool mark)
{
    std::string out = mark ? "\xFF\xFE" : "";
    for (const char c : text)
        out += std::string{c, '\0'};
    return out;
}

std::string record(const std::string& cmdLine)
{
    return "version " + version + "\nexpandedCmdLine " + cmdLine + "\nimagesGenerated\n";
}

const std::vector<ProgramCase> cases = {
    // The run gets through; the raw files are no real images, so none is generated and the exit
    // code is 1.
    ProgramCase{"RecordWritten",
                {"-cf", "cap"},
                captureIn("cap/"),
                "",
                "",
                1,
                {{"cap/derived-2d-images", record("-cf cap")}}}
        .reachingImageLoop(),
    ProgramCase{"RecordReplacesExistingFile",
                {"-cf", "cap/"},
                plus(captureIn("cap/"), {{"cap/derived-2d-images", std::string(3000, 'x')}}),
                "",
                "",
                1,
                {{"cap/derived-2d-images", record("-cf cap/")}}}
        .reachingImageLoop(),
    ProgramCase{"LaterFolderReplacesEarlier",
                {"-cf", "nothere", "-cf", "cap"},
                captureIn("cap/"),
                "",
                "",
                1,
                {{"cap/derived-2d-images", record("-cf nothere -cf cap")}}}
        .reachingImageLoop(),
    ProgramCase{"DateNotIsoStillRuns",
                {"-cf", "cap"},
                plus(captureIn("cap/"), {{"cap/capture.cptr", "Taken yesterday\n"}}),
                "",
                "",
                1,
                {{"cap/derived-2d-images", record("-cf cap")}}}
        .reachingImageLoop(),
    ProgramCase{"AnyContextTextRuns",
                {"-cf", "cap"},
                captureIn("cap/", "anything at all"),
                "",
                "",
                1,
                {{"cap/derived-2d-images", record("-cf cap")}}}
        .reachingImageLoop(),

    // Surface path checks.
    {"SurfaceSuffixIsCaseSensitive",
     {"-3d", "cap/s.TOM"},
     plus(captureIn("cap/"), {{"cap/s.TOM", "tom"}}),
     "",
     "the argument to -3d must be a .tom file\n",
     1,
     {},
     {"cap/derived-2d-images"}},
    {"SurfacePathShorterThanSuffix",
     {"-3d", "tom"},
     {},
     "",
     "the argument to -3d must be a .tom file\n",
     1},
    {"SurfaceNamedOnlyBySuffixPassesSuffixTest",
     {"-3d", ".tom"},
     {},
     "",
     "can't find 3d file \".tom\"\n",
     1},
    {"SurfaceMissing",
     {"-3d", "cap/s.tom"},
     captureIn("cap/"),
     "",
     "can't find 3d file \"cap/s.tom\"\n",
     1},
    {"SurfaceWithoutFolderUsesWorkingFolder",
     {"-3d", "s.tom"},
     {{"s.tom", "tom"}},
     "",
     "viewmint: no CR2 files found in \"./\"\n",
     1},
    {"SurfaceFolderReplacesCaptureFolder",
     {"-cf", "other", "-3d", "a/b.tom"},
     plus(captureIn("other/"), {{"a/b.tom", "tom"}}),
     "",
     "viewmint: no CR2 files found in \"a/\"\n",
     1},
    {"SurfaceFolderWinsWhateverTheOrder",
     {"-3d", "a/b.tom", "-cf", "other"},
     plus(captureIn("other/"), {{"a/b.tom", "tom"}}),
     "",
     "viewmint: no CR2 files found in \"a/\"\n",
     1},
    // A later -3d replaces an earlier one as a later -cf does: the earlier file need not exist.
    {"LaterSurfaceReplacesEarlier",
     {"-3d", "nothere/b.tom", "-cf", "other", "-3d", "a/b.tom"},
     plus(captureIn("other/"), {{"a/b.tom", "tom"}}),
     "",
     "viewmint: no CR2 files found in \"a/\"\n",
     1},
    // The folder is the text before the last separator: empty when that is the first character.
    {"SurfaceBehindLeadingSeparatorOnly",
     {"-3d", "\\x.tom"},
     {{"\\x.tom", "tom"}},
     "",
     "must specify -ct or -cf\n",
     1},
    {"SurfaceNotLoaded",
     {"-3d", "cap/s.tom"},
     plus(captureIn("cap/"), {{"cap/s.tom", "tom"}}),
     "",
     "viewmint: failed to load surface from file cap/s.tom" + notATomFile,
     1,
     {},
     {"cap/derived-2d-images"}},
    {"SurfacePathFromArgumentFile",
     {"-f", "cap/opts"},
     plus(captureIn("cap/"), {{"cap/s.tom", "tom"}, {"cap/opts", "-3d <>s.tom"}}),
     "",
     "viewmint: failed to load surface from file cap/s.tom" + notATomFile,
     1},

    // Capture folder checks.
    {"NoFolderGiven", {"-verbose"}, {}, "", "must specify -ct or -cf\n", 1},
    {"FolderMissing",
     {"-cf", "nothere"},
     {},
     "",
     "capture folder \"nothere\" doesn't seem to exist\n",
     1},
    {"FolderIsAFile",
     {"-cf", "cap/context"},
     captureIn("cap/"),
     "",
     "capture folder \"cap/context\" doesn't seem to exist\n",
     1},
    {"NoRawImages",
     {"-cf", "empty"},
     {{"empty/a.CR2.bak", "raw"},
      {"empty/sub/b.CR2", "raw"},
      {"empty/capture.cptr", "x"},
      {"empty/context", "XP"}},
     "",
     "viewmint: no CR2 files found in \"empty/\"\n",
     1,
     {},
     {"empty/derived-2d-images"}},
    {"FolderNamedLikeRawImageIsNoImage",
     {"-cf", "cap"},
     {{"cap/d.CR2/", ""}, {"cap/capture.cptr", "x"}, {"cap/context", "XP"}},
     "",
     "viewmint: no CR2 files found in \"cap/\"\n",
     1},
    {"CaptureDescriptionMissing",
     {"-cf", "cap"},
     {{"cap/a.CR2", "raw"}, {"cap/context", "XP"}},
     "",
     "failed to get capturedate-time, because failed to open \"cap/capture.cptr\"; reason given "
     "was \"No such file or directory\"\n",
     0,
     {},
     {"cap/derived-2d-images"}},
    // UTF-16 text reads as no word of UTF-8: named, rather than an empty date or another
    // sharpening profile taken without a word.
    {"CaptureDescriptionInUtf16",
     {"-cf", "cap"},
     {{"cap/a.CR2", "raw"},
      {"cap/context", "XP"},
      {"cap/capture.cptr", utf16("Taken 2017-05-01T10:00:00Z\r\n", true)}},
     "",
     "failed to get capturedate-time, because \"cap/capture.cptr\" is UTF-16 text (it starts "
     "with a UTF-16 byte-order mark), and only UTF-8 is read\n",
     0,
     {},
     {"cap/derived-2d-images"}},
    {"ContextInUtf16",
     {"-cf", "cap"},
     {{"cap/a.CR2", "raw"}, {"cap/capture.cptr", "x"}, {"cap/context", utf16("XP", false)}},
     "",
     "viewmint: failed to read \"cap/context\": it is UTF-16 text (every other byte of it is NUL), "
     "and only "
     "UTF-8 is read\n",
     1,
     {},
     {"cap/derived-2d-images"}},
    {"ContextMissing",
     {"-cf", "cap"},
     {{"cap/a.CR2", "raw"}, {"cap/capture.cptr", "x"}},
     "",
     "viewmint: failed to read \"cap/context\"; reason given was \"No such file or directory\"\n",
     1,
     {},
     {"cap/derived-2d-images"}},
    // Two raw images that would write the same JPEG: the folder is refused before any image.
    {"RawNamesDifferOnlyInExtensionCase",
     {"-cf", "cap"},
     plus(captureIn("cap/"), {{"cap/Y.cr2", "raw"}}),
     "",
     "viewmint: raw images \"cap/Y.CR2\" and \"cap/Y.cr2\" would both be saved as "
     "\"cap/Y.jpg\"\n",
     1,
     {},
     {"cap/derived-2d-images"}},
    {"RawNamesDifferOnlyInExtensionCaseWithSurface",
     {"-3d", "cap/s.tom"},
     plus(captureIn("cap/"), {{"cap/s.tom", "tom"}, {"cap/x.CR2", "raw"}}),
     "",
     "viewmint: raw images \"cap/x.CR2\" and \"cap/x.cr2\" would both be saved as "
     "\"cap/x.jpg\"\n",
     1,
     {},
     {"cap/derived-2d-images"}},
    ProgramCase{"RecordCannotBeCreated",
                {"-cf", "cap"},
                plus(captureIn("cap/"), {{"cap/derived-2d-images/", ""}}),
                "",
                "viewmint: failed to open cap/derived-2d-images; reason given was \"Is a "
                "directory\"\n",
                2}
        .reachingImageLoop(),
};

class DriverProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(DriverProgram, BehavesAsDocumented)
{
    vmtest::checkProgramCase(program, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverProgram, testing::ValuesIn(cases), vmtest::caseName);

// The record is written through a temporary file and then takes the record's name, as the
// images are: a link standing there (here to a device that takes no bytes) is replaced by the
// whole record; the device is never written. A write that fails keeps the earlier record
// (capture_contents_test).
TEST(DriverRecord, LinkAtTheRecordIsReplacedByTheRecord)
{
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : captureIn("cap/"))
        dir.put(rel, content);
    std::filesystem::create_symlink("/dev/full", dir / "cap/derived-2d-images");
    const vmtest::RunResult r = vmtest::runProgram(program, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);  // the raw files are no images
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "cap/derived-2d-images"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap"));
}

TEST(DriverListing, UnreadableFolderIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold for root";
    vmtest::ScratchDir dir;
    dir.put("locked/");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_exec);
    const vmtest::RunResult r = vmtest::runProgram(program, {"-cf", "locked"}, dir.path());
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, testing::StartsWith("failed to get list of .CR2 files - "));
}

// The program leaves the C heap to the C library: it defines none of its entry points, which
// every library in the process (LibRaw, libjpeg, zlib, OpenMP) would call instead of the C
// library's. A sanitizer's runtime linked into the program defines them, so those builds are
// not asked.
TEST(DriverBinary, DefinesNoHeapFunctions)
{
    const std::string nm = "/usr/bin/nm";
    if (access(nm.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no " << nm;
    vmtest::ScratchDir dir;
    const vmtest::RunResult r =
        vmtest::runProgram(nm, {"-D", "--defined-only", "--format=posix", program}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string lines = "\n" + r.out;
    if (lines.find("\n__asan_init ") != std::string::npos ||
        lines.find("\n__tsan_init ") != std::string::npos)
        GTEST_SKIP() << "the sanitizer's runtime defines the heap functions";
    std::istringstream symbols(r.out);
    std::string name;
    for (std::string line; std::getline(symbols, line);) {
        name = line.substr(0, line.find(' '));
        for (const char* heap : {"malloc", "free", "calloc", "realloc", "memalign",
                                 "posix_memalign", "aligned_alloc", "malloc_usable_size"})
            EXPECT_NE(name, heap) << line;
    }
}

}  // namespace
