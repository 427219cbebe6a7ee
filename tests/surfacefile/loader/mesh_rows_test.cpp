// SurfaceLoader rows of the other mesh formats: each ending reaches its reader in both forms,
// ".stl" falls back to the ASCII reader, and the ".heds" transform moves only the float form.
#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "HedsWriter.h"
#include "Scratch.h"
#include "surfacefile/loader/SurfaceLoader.h"

namespace {

using vmtest::Bytes;

void putFloat(Bytes& b, float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    vmtest::put32(b, bits);
}

Bytes binaryStl()
{
    Bytes b(80, 0);
    vmtest::put32(b, 1);
    for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        putFloat(b, v);
    vmtest::put16(b, 0);
    return b;
}

Bytes tsb()
{
    Bytes b = {'0', '3'};
    vmtest::put32(b, 0);
    vmtest::put32(b, 1);
    b.push_back(3);
    for (unsigned i : {0u, 1u, 2u})
        vmtest::put16(b, i);
    vmtest::put32(b, 0);
    vmtest::put32(b, 0);
    vmtest::put32(b, 3);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        putFloat(b, v);
    b.push_back(1);
    vmtest::put32(b, 0);
    vmtest::put32(b, 0);
    return b;
}

Bytes heds(const std::array<double, 12>& transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30})
{
    Vorn::Surface<double> s;
    auto a = s.addVertex({0, 0, 0}), b = s.addVertex({1, 0, 0}), c = s.addVertex({0, 1, 0});
    s.addTriangle(a, b, c);
    vmtest::HedsFile f = vmtest::HedsFile::from(s, 'F');
    f.addTransform(transform);
    return f.bytes();
}

struct RowCase {
    const char* name;
    Bytes bytes;
    std::uint64_t vertices;
};

std::vector<RowCase> rowCases()
{
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string ascii =
        "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid t\n";
    const std::string aop = "AAOP1 END COMMENTS CYLINDRICAL LEFT 0\n3\n120\n1\n0\n0.5\n1\n1\n1\n";
    return {
        {"a.OBJ", Bytes(obj.begin(), obj.end()), 3},         {"a.stl", binaryStl(), 3},
        {"ascii.STL", Bytes(ascii.begin(), ascii.end()), 3}, {"a.tsb", tsb(), 3},
        {"a.aop", Bytes(aop.begin(), aop.end()), 5},         {"a.heds", heds(), 3},
    };
}

class SurfaceLoaderMeshRow : public ::testing::TestWithParam<int> {};

TEST_P(SurfaceLoaderMeshRow, ReachesTheReader)
{
    const RowCase c = rowCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / c.name, c.bytes);

    Vorn::AppSurface<double> app;
    Vorn::SurfaceLoader<double> ld;
    ld.surface = &app;
    EXPECT_TRUE(ld.load(dir.file(c.name))) << ld.message;
    EXPECT_EQ(app.numVertices(), c.vertices);
    EXPECT_FALSE(ld.haveStoredTransform);

    Vorn::Surface<float> plain;
    Vorn::SurfaceLoader<float> lf;
    lf.surface = &plain;
    EXPECT_TRUE(lf.load(dir.file(c.name))) << lf.message;
    EXPECT_EQ(plain.numVertices(), c.vertices);
    if (std::string(c.name) == "a.heds") {
        EXPECT_EQ(app.transform()[9], 10);
        EXPECT_EQ(app.findVertex(1)->second.x, 1);  // the double form is not moved
        EXPECT_TRUE(lf.haveStoredTransform);
        EXPECT_EQ(plain.findVertex(1)->second.x, 11);
        EXPECT_EQ(plain.findVertex(1)->second.z, 30);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SurfaceLoaderMeshRow, ::testing::Range(0, int(rowCases().size())));

// A stored translation beyond float range is not applied to the float form, which would move
// every vertex to infinity; the surface loads as stored.
TEST(SurfaceLoaderMeshRow, HedsTransformBeyondFloatRangeIsNotApplied)
{
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.heds", heds({1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 1e300, 30}));

    Vorn::Surface<float> plain;
    Vorn::SurfaceLoader<float> lf;
    lf.surface = &plain;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(lf.load(dir.file("a.heds"))) << lf.message;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("value beyond float range"),
              std::string::npos);
    EXPECT_FALSE(lf.haveStoredTransform);
    ASSERT_EQ(plain.numVertices(), 3u);
    EXPECT_EQ(plain.findVertex(1)->second.x, 1);
    EXPECT_EQ(plain.findVertex(1)->second.y, 0);
}

TEST(SurfaceLoaderMeshRow, ReaderMessagesPassThrough)
{
    vmtest::ScratchDir dir;
    dir.put("bad.stl", "not an stl");
    Vorn::AppSurface<double> app;
    Vorn::SurfaceLoader<double> ld;
    ld.surface = &app;
    EXPECT_FALSE(ld.load(dir.file("bad.stl")));
    EXPECT_EQ(ld.message, "1st word of ASCII STL file must be \"solid\"");
    EXPECT_FALSE(ld.load(dir.file("none.obj")));
    EXPECT_EQ(ld.message, "could not open " + dir.file("none.obj") + ": No such file or directory");
}

}  // namespace

// A file's name from a command line or a listing can hold anything: every reader's message shows
// it escaped, so that an escape sequence (ESC), a right-to-left override (U+202E) or a quote in
// it cannot act on the terminal or end the message's quotes early.
TEST(SurfaceLoaderMeshRow, ReaderMessagesShowTheNameEscaped)
{
    vmtest::ScratchDir dir;
    const std::string name = "a\x1b[2J\xe2\x80\xae\"b", shown = "a\\x1b[2J\\xe2\\x80\\xae\"b";
    const std::string path = dir.file(name), shownPath = dir.file(shown);
    const std::string kNoFile = ": No such file or directory";
    const struct {
        std::string ending, message;
    } cases[] = {
        // Every reader gives the system's reason after the name.
        {".tom", "failed to open " + shownPath + ".tom" + kNoFile},
        {".omc", "failed to open " + shownPath + ".omc for reading" + kNoFile},
        {".obj", "could not open " + shownPath + ".obj" + kNoFile},
        {".stl", "failed to open " + shownPath + ".stl for reading" + kNoFile},
        {".tsb", "could not open " + shownPath + ".tsb" + kNoFile},
        {".aop", "failed to open " + shownPath + ".aop for reading" + kNoFile},
        {".heds", "failed to open \"" + dir.file("a\\x1b[2J\\xe2\\x80\\xae\\\"b") +
                      ".heds\" for reading" + kNoFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        Vorn::AppSurface<double> app;
        Vorn::SurfaceLoader<double> ld;
        ld.surface = &app;
        EXPECT_FALSE(ld.load(path + c.ending));
        EXPECT_EQ(ld.message, c.message);
    }
}
