// A mesh file whose one line or name is long costs what reading that line costs, whatever the line
// holds, and reading a line costs the line: surface-info and surface-stats as processes on files
// with one line of 32 MiB, each run's peak resident memory bounded by that of a run on a comment
// line of the same length, plus what the surface needs of the line (a material's name, kept once
// to be matched); the comment line's run by that of a file of four short lines, plus the line.
// Before, a face of millions of corners kept every corner before it was skipped (3.7 times the
// line on top of reading it), a texture name was copied about eight times and printed whole, the
// tools' reader kept a list of every word of a line (17 times the line), and reading a line held
// it twice while its buffer grew.
//
// The files are written piece by piece: a child's peak counts this process's peak before it was
// started, which must stay far below a line.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"

namespace {

const std::string kSurfaceInfo = SURFACE_INFO_PROGRAM;
const std::string kSurfaceStats = SURFACE_STATS_PROGRAM;

constexpr std::size_t kLine = std::size_t(32) << 20;
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Text written count times in a row.
struct Piece {
    std::string text;
    std::size_t count = 1;
};
// A file: its name and its pieces in order.
using File = std::pair<std::string, std::vector<Piece>>;

// The pieces written one block at a time.
void writeFile(const vmtest::ScratchDir& dir, const File& file)
{
    std::ofstream out(dir / file.first, std::ios::binary);
    for (const Piece& piece : file.second) {
        const std::size_t perBlock = std::max<std::size_t>(1, 65536 / piece.text.size());
        std::string block;
        for (std::size_t k = 0; k < perBlock; ++k)
            block += piece.text;
        for (std::size_t left = piece.count; left > 0;) {
            const std::size_t now = std::min(left, perBlock);
            out.write(block.data(), std::streamsize(now * piece.text.size()));
            left -= now;
        }
    }
    ASSERT_TRUE(out.good()) << file.first;
}

// A name of kLine bytes, and a run of words filling kLine bytes.
const Piece kName = {"n", kLine};
const Piece kOnes = {"1 ", kLine / 2};

struct LongLineCase {
    const char* name;
    const std::string* program;
    std::vector<File> files;
    int exitCode;
    // The start of standard error (all of it is short: a name is cut in messages).
    std::string errStart;
    // What the surface keeps of the line, in lines: beyond reading it, the run may hold this
    // much more (and a quarter of a line for the program's other needs).
    double kept;
};

std::vector<LongLineCase> longLineCases()
{
    return {
        {"face of 16 million corners, skipped",
         &kSurfaceInfo,
         {{"a.obj", {{kTriangle + "f "}, kOnes, {"\n"}}}},
         0,
         "Warning : more than four vertices in face is unsupported at line 5 in file a.obj\n",
         0},
        {"texture name",
         &kSurfaceInfo,
         {{"a.obj", {{"mtllib a.mtl\n" + kTriangle}}},
          {"a.mtl", {{"newmtl skin\nmap_Kd "}, kName, {"\n"}}}},
         1,
         "surface-info: failed to load surface from file a.obj; reason given was \"failed to read "
         "nnnnnnnn",
         0},
        {"material name, with its image",
         &kSurfaceInfo,
         {{"a.obj", {{"mtllib a.mtl\n" + kTriangle}}},
          {"a.mtl", {{"newmtl "}, kName, {"\nmap_Kd t.ppm\n"}}},
          {"t.ppm", {{"P6\n1 1\n255\n\x80\x80\x80"}}}},
         0,
         "",
         1},
        {"material name of usemtl",
         &kSurfaceInfo,
         {{"a.obj", {{kTriangle + "usemtl "}, kName, {"\n"}}}},
         0,
         "ignoring OBJ usemtl statement - nnnnnnnn",
         0},
        {"material library name",
         &kSurfaceInfo,
         {{"a.obj", {{"mtllib "}, kName, {"\n" + kTriangle}}}},
         1,
         "surface-info: failed to load surface from file a.obj; reason given was \"could not "
         "open ./nnnnnnnn",
         0},
        {"solid name",
         &kSurfaceInfo,
         {{"a.stl",
           {{"solid "},
            kName,
            {"\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
             "endloop\nendfacet\nendsolid\n"}}}},
         0,
         "",
         0},
        {"vertex of 16 million numbers, the first three read",
         &kSurfaceStats,
         {{"a.obj", {{"v 0 0 0 "}, kOnes, {"\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}}}},
         0,
         "",
         0},
    };
}

// What the program costs at its peak on a file of four short lines.
long smallFileCostKiB(const std::string& program)
{
    vmtest::ScratchDir dir;
    writeFile(dir, {"c.obj", {{kTriangle}}});
    const vmtest::RunResult r = vmtest::runProgram(program, {"c.obj"}, dir.path(), {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 400);
    return r.maxRssKiB;
}

// What the program costs at its peak reading a comment line of kLine bytes (measured once).
long readingCostKiB(const std::string& program)
{
    static std::map<std::string, long> measured;
    if (const auto known = measured.find(program); known != measured.end())
        return known->second;
    vmtest::ScratchDir dir;
    writeFile(dir, {"c.obj", {{"# "}, kName, {"\n" + kTriangle}}});
    const vmtest::RunResult r = vmtest::runProgram(program, {"c.obj"}, dir.path(), {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 400);
    return measured[program] = r.maxRssKiB;
}

TEST(MeshLongLine, ReadingALineCostsTheLine)
{
    const long lineKiB = long(kLine >> 10);
    for (const std::string* program : {&kSurfaceInfo, &kSurfaceStats}) {
        SCOPED_TRACE(*program);
        const long small = smallFileCostKiB(*program), reading = readingCostKiB(*program);
        // The sanitizer's heap keeps freed blocks a while: those the buffer had while it was
        // small (up to a few megabytes) stay in memory.
        const long kept = VMTEST_ADDRESS_SANITIZER ? lineKiB / 2 : 0;
        EXPECT_LE(reading, small + lineKiB + lineKiB / 4 + kept)
            << "a file of four lines " << small << " KiB, with a comment line of " << lineKiB
            << " KiB " << reading << " KiB";
    }
}

class MeshLongLine : public ::testing::TestWithParam<int> {};

TEST_P(MeshLongLine, CostsWhatReadingTheLineCosts)
{
    const LongLineCase c = longLineCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    for (const File& file : c.files)
        writeFile(dir, file);
    const vmtest::RunResult r =
        vmtest::runProgram(*c.program, {c.files.front().first}, dir.path(), {}, 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err.substr(0, 400);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
    const long lineKiB = long(kLine >> 10);
    const long reading = readingCostKiB(*c.program);
    const long bound = reading + long((c.kept + 0.25) * double(lineKiB));
    EXPECT_LE(r.maxRssKiB, bound) << "peak resident memory " << r.maxRssKiB
                                  << " KiB, reading a line " << reading << " KiB, the line "
                                  << lineKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshLongLine, ::testing::Range(0, int(longLineCases().size())));

}  // namespace
