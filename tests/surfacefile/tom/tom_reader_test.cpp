// The TOM reader on the independent fixture files, and on hand-made files for single rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "TomFixtures.h"
#include "TomTestUtil.h"
#include "surfacefile/tom/Contents.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

using vmtest::fileBytes;
using vmtest::fileWith;
using vmtest::TomFixture;

class TomFixtureFile : public testing::TestWithParam<TomFixture> {};

// The reader gives the generator's error lines (none for a valid file); a file as the writer
// writes it comes back byte for byte when its contents go through the writer.
TEST_P(TomFixtureFile, ReadsAndWritesBack)
{
    const TomFixture& c = GetParam();
    vmtest::FilePtr in = fileWith(c.tom);
    TOM::Reader reader(in.get());
    TOM::Contents contents;
    if (!reader.failed)
        TOM::readContents(reader, in.get(), contents);
    EXPECT_EQ(reader.failed, c.kind == "corrupt");
    EXPECT_EQ(reader.failed ? reader.errors + "\n" : std::string(), c.err);
    if (c.kind != "same")
        return;
    vmtest::FilePtr out(std::tmpfile());
    TOM::Writer writer(out.get(), true);
    EXPECT_TRUE(TOM::writeContents(writer, out.get(), contents));
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(fileBytes(out.get()), c.tom);
}

INSTANTIATE_TEST_SUITE_P(Generated, TomFixtureFile, testing::ValuesIn(vmtest::tomFixtures()),
                         [](const auto& info) { return info.param.name; });

const std::string kSignature = "\xE8TOM\r\n \n";

std::string u32(std::uint32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string chunk(const std::string& id, const std::string& data, const char* flags = "........")
{
    const std::uint64_t size = data.size();
    return std::string(reinterpret_cast<const char*>(&size), 8) + id + flags + data +
           std::string(4, '\0');
}

std::string headerChunk(const TOM::Header& h = TOM::Header())
{
    return chunk("Header__", std::string(reinterpret_cast<const char*>(&h), sizeof h));
}

std::string zlibOf(const std::string& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9);
    out.resize(size);
    return out;
}

TEST(TomReader, AbsentChunkLeavesTheLookAheadForTheNextStep)
{
    TOM::Header h;
    h.vertexCount = 1;
    const std::string vertex(12, '\1');
    vmtest::FilePtr f =
        fileWith(kSignature + headerChunk(h) + chunk("Vertices", vertex) + chunk("EndTOM__", ""));
    TOM::Reader reader(f.get());
    ASSERT_FALSE(reader.failed) << reader.errors;
    std::uint32_t id = 0;
    EXPECT_FALSE(reader.readVertxIds(id));
    EXPECT_FALSE(reader.failed);
    TOM::Vector3 v;
    EXPECT_TRUE(reader.readVertices(v));
    EXPECT_FALSE(reader.readVertices(v));
    EXPECT_FALSE(reader.failed);
}

TEST(TomReader, SelectionWithDuplicatesKeepsTheValuesBefore)
{
    TOM::Header h;
    h.selectedTriangleCount = 3;
    vmtest::FilePtr f =
        fileWith(kSignature + headerChunk(h) + chunk("SlctTris", u32(3) + u32(1) + u32(3)) +
                 chunk("EndTOM__", ""));
    TOM::Reader reader(f.get());
    std::set<std::uint32_t> selection{7};
    EXPECT_FALSE(reader.readSlctTris(selection));
    EXPECT_EQ(selection, (std::set<std::uint32_t>{1, 3}));
    EXPECT_EQ(reader.errors, "list of selected triangles contains duplicates");
}

// A compressed chunk inflates to the bytes of the records its header count allows: 512 texture
// vertices read; counted as 511, the chunk fails at once, and a second try reports the position,
// never records of compressed bytes.
TEST(TomReader, InflateLimitIsTheCountedRecords)
{
    for (const std::uint32_t counted : {512u, 511u}) {
        vmtest::FilePtr f(std::tmpfile());
        {
            TOM::Writer writer(f.get(), true);
            for (int i = 0; i < 512; ++i)
                writer.writeTexVerts({0.5f, 0.25f});
            TOM::Header h = writer.header;
            h.texVertexCount = counted;
            ASSERT_TRUE(writer.closeWithHeader(h));
        }
        vmtest::FilePtr in = fileWith(fileBytes(f.get()));
        TOM::Reader reader(in.get());
        TOM::TexCoord uv;
        int count = 0;
        while (reader.readTexVerts(uv))
            ++count;
        EXPECT_EQ(count, counted == 512 ? 512 : 0);
        EXPECT_EQ(reader.failed, counted == 511);
        if (counted == 511) {
            EXPECT_FALSE(reader.readTexVerts(uv));
            EXPECT_EQ(reader.errors,
                      "TexVerts chunk inflates to more than the 4088 bytes its records can need\n"
                      "loadChunk() called at wrong point");
        }
    }
}

// Chunks the header counts nothing for share the file's budget: together they inflate to at most
// 64 times the file's size (1 MiB for a small file), so many small chunks of zeros cannot add up
// to gigabytes either. The second loop set's vertices pass the budget.
TEST(TomReader, CompressedChunksShareTheFileBudget)
{
    const std::string zeros = zlibOf(std::string(600 * 1000, '\0'));
    std::string set = chunk("LoopName", "a") + chunk("NLoopVts", zeros, "z.......");
    vmtest::FilePtr f = fileWith(kSignature + headerChunk() + set + set + chunk("EndTOM__", ""));
    TOM::Reader reader(f.get());
    std::string name;
    PackedLoopVertex v;
    int read = 0;
    while (reader.readLoopName(name))
        while (reader.readNLoopVts(v))
            ++read;
    EXPECT_EQ(read, 30000);
    EXPECT_EQ(reader.errors,
              "NLoopVts chunk inflates to more than the 448576 bytes left of the 1048576 a file "
              "of its size can need");
}

TEST(TomReader, ChunkLevelOperations)
{
    TOM::Header h;
    h.vertexCount = 2;
    h.triangleCount = 0x40000000;  // 36 x count wraps to 0 in 32 bits
    vmtest::FilePtr f =
        fileWith(kSignature + headerChunk(h) + chunk("Vertices", std::string(24, '\2')) +
                 chunk("TexAtlas", "name") + chunk("EndTOM__", ""));
    TOM::Reader reader(f.get());
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(reader.enterChunk("Vertices", "", ""));
    EXPECT_EQ(reader.decompressedSize(), 120u);  // 5 x 24; the wrapped product is 0
    char bytes[16];
    EXPECT_TRUE(reader.readBytes(bytes, 16));
    EXPECT_FALSE(reader.readBytes(bytes, 16));  // 8 left
    EXPECT_EQ(reader.cursor, 16u);
    EXPECT_FALSE(reader.enterChunk("Vertices", "", ""));  // already loaded
    std::string name;
    EXPECT_TRUE(reader.readTexAtlas(name));
    EXPECT_EQ(name, "name");
    EXPECT_FALSE(reader.failed) << reader.errors;
    EXPECT_FALSE(reader.addError("one"));
    EXPECT_FALSE(reader.addError("two"));
    EXPECT_EQ(reader.errors, "one\ntwo");
    EXPECT_TRUE(reader.failed);
}

// TexAtlas and LoopName are read once per chunk: a second call on the chunk just read is a
// misplaced load, never a silent step to the next chunk of the id (whose group would then be
// read without its name).
TEST(TomReader, NamedChunkIsReadOncePerChunk)
{
    struct Case {
        const char* id;
        bool (TOM::Reader::*read)(std::string&);
    };
    for (const Case& c : {Case{"TexAtlas", &TOM::Reader::readTexAtlas},
                          Case{"LoopName", &TOM::Reader::readLoopName}}) {
        SCOPED_TRACE(c.id);
        vmtest::FilePtr f = fileWith(kSignature + headerChunk() + chunk(c.id, "first") +
                                     chunk(c.id, "second") + chunk("EndTOM__", ""));
        TOM::Reader reader(f.get());
        std::string name;
        EXPECT_TRUE((reader.*c.read)(name));
        EXPECT_EQ(name, "first");
        EXPECT_FALSE((reader.*c.read)(name));
        EXPECT_EQ(name, "first");
        EXPECT_EQ(reader.errors, "loadChunk() called at wrong point");
    }
}

std::string floats(const std::vector<float>& values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), 4 * values.size());
}

// A stored transform holding a value that is not finite is a problem of the record, wherever
// the value stands; finite values of any size are read as they are.
TEST(TomReader, TransformMustBeFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case {
        int index;
        float value;
        bool read;
    };
    for (const Case& c : {Case{0, nan, false}, Case{4, -inf, false}, Case{11, inf, false},
                          Case{9, -nan, false}, Case{10, big, true}}) {
        SCOPED_TRACE(c.index);
        std::vector<float> values{1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7};
        values[c.index] = c.value;
        vmtest::FilePtr f = fileWith(kSignature + headerChunk() +
                                     chunk("Trnsform", floats(values)) + chunk("EndTOM__", ""));
        TOM::Reader reader(f.get());
        TOM::Transform t;
        t.fill(-1);
        EXPECT_EQ(reader.readTrnsform(t), c.read);
        if (c.read) {
            EXPECT_EQ(std::vector<float>(t.begin(), t.end()), values);
            EXPECT_FALSE(reader.failed);
        } else {
            EXPECT_EQ(t[0], -1);  // left as it was
            EXPECT_EQ(reader.errors, "value that is not finite in transform chunk");
        }
    }
}

std::string landmark(const std::string& name, std::uint32_t triangle, const std::vector<float>& at)
{
    const auto length = static_cast<std::uint32_t>(name.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + name +
           std::string(reinterpret_cast<const char*>(&triangle), 4) + floats(at);
}

// A landmark whose position is not finite is a problem of its record, named in the message;
// the landmarks before it are read as they are.
TEST(TomReader, LandmarkPositionMustBeFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        std::vector<float> bad{0.25f, 0.5f, 0.75f};
        bad[index] = index == 1 ? -inf : nan;
        vmtest::FilePtr f =
            fileWith(kSignature + headerChunk() +
                     chunk("Lndmarks", landmark("tip", 0, {1, 2, 3}) + landmark("chin", 1, bad)) +
                     chunk("EndTOM__", ""));
        TOM::Reader reader(f.get());
        std::string name;
        TOM::LandmarkPoint point;
        ASSERT_TRUE(reader.readLndmarks(name, point));
        EXPECT_EQ(name, "tip");
        EXPECT_EQ(point.point[2], 3);
        EXPECT_FALSE(reader.readLndmarks(name, point));
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(reader.errors, "value that is not finite in landmarks chunk, landmark \"chin\"");
    }
}

// A vertex whose position is not finite is a problem of its record, named by its position in
// the chunk; the vertices before it are read as they are.
TEST(TomReader, VertexPositionMustBeFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        std::vector<float> bad{0.25f, 0.5f, 0.75f};
        bad[index] = index == 1 ? -inf : index == 2 ? inf : nan;
        vmtest::FilePtr f =
            fileWith(kSignature + headerChunk() +
                     chunk("Vertices", floats({1, 2, 3}) + floats({4, 5, 6}) + floats(bad)) +
                     chunk("EndTOM__", ""));
        TOM::Reader reader(f.get());
        TOM::Vector3 p;
        ASSERT_TRUE(reader.readVertices(p));
        ASSERT_TRUE(reader.readVertices(p));
        EXPECT_EQ(p[2], 6);
        EXPECT_FALSE(reader.readVertices(p));
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(reader.errors, "value that is not finite in vertices chunk, vertex 2");
    }
}

}  // namespace
