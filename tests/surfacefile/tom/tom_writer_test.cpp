// The TOM writer: the bytes of single operations, chunks built apart (whole or compressed block
// by block) against the record operations, and every record kind read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TomTestUtil.h"
#include "surfacefile/tom/Contents.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

using vmtest::fileBytes;
using vmtest::fileWith;

// One chunk found in written bytes: id, flags, data.
struct Chunk {
    std::string id, flags, data;
};

std::vector<Chunk> chunksOf(const std::string& file)
{
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at + 24 <= file.size()) {
        std::uint64_t size = 0;
        std::memcpy(&size, file.data() + at, 8);
        chunks.push_back(
            {file.substr(at + 8, 8), file.substr(at + 16, 8), file.substr(at + 24, size)});
        at += 24 + size + 4;
    }
    return chunks;
}

std::string idsOf(const std::string& file)
{
    std::string ids;
    for (const Chunk& c : chunksOf(file))
        ids += (ids.empty() ? "" : " ") + c.id;
    return ids;
}

TOM::Header headerOf(const std::string& file)
{
    TOM::Header h;
    std::memcpy(&h, file.data() + 32, sizeof h);
    return h;
}

template <class Build>
std::string written(Build build, bool* closed = nullptr)
{
    vmtest::FilePtr f(std::tmpfile());
    TOM::Writer writer(f.get(), true);
    build(writer, f.get());
    const bool ok = writer.close();
    if (closed)
        *closed = ok;
    return fileBytes(f.get());
}

TEST(TomWriter, EmptyFileIs100Bytes)
{
    bool closed = false;
    const std::string file = written([](TOM::Writer&, std::FILE*) {}, &closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(file.size(), 100u);
    EXPECT_EQ(file.substr(0, 8), "\xE8TOM\r\n \n");
    EXPECT_EQ(idsOf(file), "Header__ EndTOM__");
    EXPECT_EQ(headerOf(file).version, 1);
}

TEST(TomWriter, RecordsOfOneIdShareAChunk)
{
    const std::string file = written([](TOM::Writer& w, std::FILE*) {
        for (int i = 0; i < 3; ++i)
            w.writeVertices({1, 2, 3});
    });
    EXPECT_EQ(idsOf(file), "Header__ Vertices EndTOM__");
    EXPECT_EQ(chunksOf(file)[1].data.size(), 36u);
    EXPECT_EQ(headerOf(file).vertexCount, 3u);
}

TEST(TomWriter, DoesNotCheckTheOrderButTheReaderDoes)
{
    const std::string file = written([](TOM::Writer& w, std::FILE*) {
        w.writeVertices({1, 2, 3});
        w.writeNormals({0, 0, 1});
        w.writeVertices({4, 5, 6});
    });
    EXPECT_EQ(idsOf(file), "Header__ Vertices Normals_ Vertices EndTOM__");
    EXPECT_EQ(headerOf(file).vertexCount, 2u);
    vmtest::FilePtr in = fileWith(file);
    TOM::Reader reader(in.get());
    TOM::Contents contents;
    TOM::readContents(reader, in.get(), contents);
    EXPECT_EQ(contents.vertices.size(), 1u);
    EXPECT_EQ(contents.normals.size(), 1u);
    EXPECT_EQ(reader.errors, "Chunk is out of sequence : Vertices");
}

TEST(TomWriter, TrianglesWithoutNormalsDropTheNormalIndices)
{
    const std::string file = written([](TOM::Writer& w, std::FILE*) {
        w.writeTris({1, 2, 3, 4, 5, 6, 7, 8, 9});
    });
    const Chunk tris = chunksOf(file)[1];
    EXPECT_EQ(tris.flags, "tz......");
    std::string plain(24, '\0');
    uLongf size = plain.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                         reinterpret_cast<const Bytef*>(tris.data.data()), tris.data.size()),
              Z_OK);
    ASSERT_EQ(size, 24u);
    std::uint32_t values[6];
    std::memcpy(values, plain.data(), 24);
    EXPECT_EQ(std::vector<std::uint32_t>(values, values + 6),
              (std::vector<std::uint32_t>{1, 2, 4, 5, 7, 8}));
}

TEST(TomWriter, WholeChunksOnceInARowNamesAlways)
{
    TOM::Metadata m{{"a", "b"}};
    const std::string file = written([&](TOM::Writer& w, std::FILE*) {
        EXPECT_TRUE(w.writeMetadata(m));
        EXPECT_FALSE(w.writeMetadata(m));
        EXPECT_TRUE(w.writeSlctTris({4, 2}));
        EXPECT_FALSE(w.writeSlctTris({1}));
        EXPECT_TRUE(w.writeTexAtlas("x"));
        EXPECT_TRUE(w.writeTexAtlas("y"));
        EXPECT_TRUE(w.writeTrnsform({}));
        EXPECT_FALSE(w.writeTrnsform({}));
    });
    EXPECT_EQ(idsOf(file), "Header__ Metadata SlctTris TexAtlas TexAtlas Trnsform EndTOM__");
    EXPECT_EQ(chunksOf(file)[2].data, std::string("\2\0\0\0\4\0\0\0", 8));
    EXPECT_EQ(headerOf(file).selectedTriangleCount, 2u);
}

TEST(TomWriter, StreamedImages)
{
    const std::string image(1000, 'p');
    const std::string file = written([&](TOM::Writer& w, std::FILE* f) {
        EXPECT_TRUE(w.beginStreamedChunk("TxtrJPG_", "........"));
        std::fwrite(image.data(), image.size(), 1, f);
        EXPECT_TRUE(w.endStreamedChunk());
        EXPECT_TRUE(w.beginStreamedChunk("TxtrPNGA", "........"));
        std::fwrite("q", 1, 1, f);
        EXPECT_TRUE(w.endStreamedChunk());
    });
    const std::vector<Chunk> chunks = chunksOf(file);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].data, image);
    EXPECT_EQ(chunks[2].data, "q");
    EXPECT_EQ(headerOf(file).textureType, 2);  // the further image leaves the kind
}

TEST(TomWriter, CompressedTexVertsReadBack)
{
    const std::string file = written([](TOM::Writer& w, std::FILE*) {
        for (int i = 0; i < 3; ++i)
            w.writeTexVerts({0, 0});
    });
    const Chunk texVerts = chunksOf(file)[1];
    EXPECT_EQ(texVerts.flags, "z.......");
    std::string packed(24 + 128, '\0');
    uLongf size = packed.size();
    const std::string zeros(24, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 6);
    EXPECT_EQ(texVerts.data, packed.substr(0, size));
    vmtest::FilePtr in = fileWith(file);
    TOM::Reader reader(in.get());
    TOM::TexCoord uv;
    int count = 0;
    while (reader.readTexVerts(uv))
        ++count;
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(reader.failed);
}

// A chunk whose compression fails is dropped whole; the next chunk holds only its own records
// and close reports the loss.
TEST(TomWriter, FailedCompressionDropsTheChunk)
{
    bool closed = true;
    const std::string file = written(
        [](TOM::Writer& w, std::FILE*) {
            w.writeVertices({1, 2, 3});
            w.setCompressionLevel(42);
            w.writeTexVerts({1, 1});
            w.writeTexVerts({2, 2});
            EXPECT_FALSE(w.writeChunk());
            w.setCompressionLevel(6);
            w.writeNormals({0, 0, 1});
        },
        &closed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(idsOf(file), "Header__ Vertices Normals_ EndTOM__");
    EXPECT_EQ(chunksOf(file)[2].data.size(), 12u);
}

// Chunks built apart, compressed at once or block by block in uneven blocks, give the bytes and
// header counts of the record operations; one whose compression fails is dropped like a pending
// chunk.
TEST(TomWriter, BuiltChunksWriteTheBytesOfTheRecordOperations)
{
    std::vector<TOM::CornerTexVertex> corners;
    for (std::uint32_t i = 0; i < 200000; ++i)
        corners.push_back({i / 3, i % 3, (i * 7919u) % 100003u});
    const TOM::TriangleRecord triangles[2] = {{0, 9, 1, 2, 9, 0, 1, 9, 2},
                                              {2, 9, 1, 1, 9, 2, 0, 9, 0}};
    const std::string byRecords = written([&](TOM::Writer& w, std::FILE*) {
        w.writeVertices({1, 2, 3});
        w.writeVertices({4, 5, 6});
        w.writeNormals({0, 0, 1});
        for (const auto& t : triangles)
            w.writeTris(t);
        w.writeTexAtlas("a");
        w.writeTexVertA({0.5f, 0.25f, 1});
        for (const auto& c : corners)
            w.writeCnrTexVs(c);
    });
    bool closed = true;
    const std::string byChunks = written(
        [&](TOM::Writer& w, std::FILE*) {
            TOM::BuiltChunk vertices("Vertices", TOM::kNoFlags);
            for (const TOM::Vector3& v : {TOM::Vector3{1, 2, 3}, TOM::Vector3{4, 5, 6}})
                vertices.appendRecord(v.data(), 12);
            EXPECT_TRUE(w.writeBuilt(vertices));
            w.writeNormals({0, 0, 1});
            TOM::BuiltChunk tris("Tris____", TOM::Writer::trisFlags(true));
            for (const auto& t : triangles) {
                std::uint32_t words[9];
                tris.appendRecord(words, 4 * TOM::Writer::trisRecord(t, tris.header.flags, words));
            }
            EXPECT_TRUE(tris.pack());
            EXPECT_TRUE(w.writeBuilt(tris));
            w.writeTexAtlas("a");
            TOM::BuiltChunk texVertices("TexVertA", TOM::kCompressedFlags);
            const TOM::AtlasTexVertex tv{0.5f, 0.25f, 1};
            texVertices.appendRecord(&tv, sizeof tv);
            EXPECT_TRUE(w.writeBuilt(texVertices));  // compressed by the writer
            TOM::BuiltChunk cornerChunk("CnrTexVs", TOM::kCompressedFlags);
            std::size_t at = 0;
            for (const std::size_t n : {std::size_t(1), std::size_t(4999), std::size_t(0),
                                        std::size_t(120000), corners.size()}) {
                TOM::ByteBuffer block;
                const std::size_t end = std::min(corners.size(), at + n);
                for (; at < end; ++at)
                    block.append(&corners[at], sizeof corners[at]);
                EXPECT_TRUE(cornerChunk.packBlock(block, block.size() / 12));
            }
            EXPECT_TRUE(cornerChunk.finishPacking());
            EXPECT_EQ(cornerChunk.records, corners.size());
            EXPECT_TRUE(w.writeBuilt(cornerChunk));
        },
        &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(byChunks, byRecords);
    EXPECT_EQ(headerOf(byChunks).vertexCount, 2u);
    EXPECT_EQ(headerOf(byChunks).triangleCount, 2u);

    const std::string lost = written(
        [](TOM::Writer& w, std::FILE*) {
            TOM::BuiltChunk texVertices("TexVertA", TOM::kCompressedFlags);
            const TOM::AtlasTexVertex tv{0.5f, 0.25f, 1};
            texVertices.appendRecord(&tv, sizeof tv);
            EXPECT_FALSE(texVertices.pack(42));
            EXPECT_FALSE(w.writeBuilt(texVertices));
            w.writeNormals({0, 0, 1});
        },
        &closed);
    EXPECT_FALSE(closed);
    EXPECT_EQ(idsOf(lost), "Header__ Normals_ EndTOM__");
}

TEST(TomWriter, NothingAfterClose)
{
    vmtest::FilePtr f(std::tmpfile());
    TOM::Writer writer(f.get(), true);
    EXPECT_TRUE(writer.close());
    EXPECT_FALSE(writer.close());
    writer.writeVertices({1, 2, 3});
    EXPECT_FALSE(writer.writeChunk());
    EXPECT_FALSE(writer.beginStreamedChunk("TxtrPNG_", "........"));
    EXPECT_FALSE(writer.endStreamedChunk());
    EXPECT_EQ(fileBytes(f.get()).size(), 100u);
}

TEST(TomWriter, EveryRecordKindReadsBack)
{
    TOM::Contents c;
    c.thumbnail = TOM::ImageChunk{"ThumbJPG", "jpeg bytes"};
    c.hasMetadata = true;
    c.metadata = {{"capture system", "x"}, {std::string("n\0l", 3), std::string("\0", 1)}};
    c.vertexIds = {5, 9};
    c.vertices = {{1, 2, 3}, {4, 5, 6}};
    c.texVertices = {{0.5f, 0.25f}};
    c.normals = {{0, 0, 1}};
    c.triangleIds = {77};
    c.triangles = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0}};
    c.images = {{"TxtrTIF_", "tiff"}, {"TxtrPNGA", ""}, {"TxtrJPGA", "j"}};
    c.atlases = {{"a", {0, 2}, {{0.1f, 0.2f, 2}}, {{0, 1, 0}}}, {"", {}, {{1, 1, 0}}, {}}};
    c.landmarks = {{"tip", {0, {1, 2, 3}}}, {"", {1, {0, 0, 0}}}};
    c.selection = std::set<std::uint32_t>{0};
    c.loopVertices = {{0, 1, {0.5f, 0.5f, 0}}};
    c.loopModes = {-3};
    c.loopEdges = {{0, 0}};
    c.loopSets = {{"s", {{1, 2, {1, 0, 0}}}, {1}, {{0, 0}}, {{0, INT32_MIN}}},
                  {"t", {}, {}, {}, {}}};
    c.transform = TOM::Transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 8, 7};
    vmtest::FilePtr f(std::tmpfile());
    TOM::Writer writer(f.get(), true);
    ASSERT_TRUE(TOM::writeContents(writer, f.get(), c));
    ASSERT_TRUE(writer.close());
    const std::string bytes = fileBytes(f.get());

    vmtest::FilePtr in = fileWith(bytes);
    TOM::Reader reader(in.get());
    TOM::Contents r;
    EXPECT_TRUE(TOM::readContents(reader, in.get(), r)) << reader.errors;
    EXPECT_EQ(reader.header.thumbnailType, 2);
    EXPECT_EQ(reader.header.textureType, 3);
    EXPECT_EQ(reader.header.landmarkCount, 2u);
    ASSERT_TRUE(r.thumbnail);
    EXPECT_EQ(r.thumbnail->bytes, "jpeg bytes");
    EXPECT_TRUE(r.hasMetadata);
    EXPECT_EQ(r.metadata, c.metadata);
    using vmtest::sameRecords;
    EXPECT_TRUE(sameRecords(r.vertexIds, c.vertexIds));
    EXPECT_TRUE(sameRecords(r.vertices, c.vertices));
    EXPECT_TRUE(sameRecords(r.texVertices, c.texVertices));
    EXPECT_TRUE(sameRecords(r.normals, c.normals));
    EXPECT_TRUE(sameRecords(r.triangleIds, c.triangleIds));
    EXPECT_TRUE(sameRecords(r.triangles, c.triangles));
    ASSERT_EQ(r.images.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.images[i].id, c.images[i].id);
        EXPECT_EQ(r.images[i].bytes, c.images[i].bytes);
    }
    ASSERT_EQ(r.atlases.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.atlases[i].name, c.atlases[i].name);
        EXPECT_TRUE(sameRecords(r.atlases[i].images, c.atlases[i].images));
        EXPECT_TRUE(sameRecords(r.atlases[i].texVertices, c.atlases[i].texVertices));
        EXPECT_TRUE(sameRecords(r.atlases[i].corners, c.atlases[i].corners));
    }
    ASSERT_EQ(r.landmarks.size(), 2u);
    EXPECT_EQ(r.landmarks[0].name, "tip");
    EXPECT_EQ(r.landmarks[1].point.triangle, 1u);
    EXPECT_EQ(r.selection, c.selection);
    EXPECT_TRUE(sameRecords(r.loopVertices, c.loopVertices));
    EXPECT_TRUE(sameRecords(r.loopModes, c.loopModes));
    EXPECT_TRUE(sameRecords(r.loopEdges, c.loopEdges));
    ASSERT_EQ(r.loopSets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.loopSets[i].name, c.loopSets[i].name);
        EXPECT_TRUE(sameRecords(r.loopSets[i].vertices, c.loopSets[i].vertices));
        EXPECT_TRUE(sameRecords(r.loopSets[i].modes, c.loopSets[i].modes));
        EXPECT_TRUE(sameRecords(r.loopSets[i].edges, c.loopSets[i].edges));
        EXPECT_TRUE(sameRecords(r.loopSets[i].links, c.loopSets[i].links));
    }
    EXPECT_EQ(r.transform, c.transform);
}

}  // namespace
