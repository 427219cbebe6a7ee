#pragma once
// Writer of a TOM file over a caller-owned FILE opened "wb": one pending chunk at a time, built
// in memory and written when the next chunk starts, compressed when its flags hold 'z'; image
// chunks are streamed straight into the FILE. Counts and image kinds go into the header, which
// close rewrites in place. The caller keeps to the canonical order; the writer does not check it.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "surfacefile/metadata/Metadata.h"
#include "surfacefile/tom/ByteBuffer.h"
#include "surfacefile/tom/ByteStream.h"
#include "surfacefile/tom/Format.h"

namespace TOM {

// The flags of the compressed record chunks other than Tris____.
inline constexpr char kCompressedFlags[9] = "z.......";

// The records of one chunk built apart from the writer, on any thread, and compressed there when
// its flags hold 'z', for Writer::writeBuilt to write whole in its place in the file: the large
// chunks of a save are built and compressed side by side while the writer streams the others.
class BuiltChunk {
public:
    BuiltChunk(const std::string& id, const char* flags);
    BuiltChunk(const BuiltChunk&) = delete;
    BuiltChunk& operator=(const BuiltChunk&) = delete;

    // Appends one record of count bytes.
    void appendRecord(const void* bytes, std::size_t count)
    {
        data.append(bytes, count);
        ++records;
    }
    // Compresses the records as the writer does (false, and the chunk is lost, when zlib fails)
    // and frees them; nothing to do without 'z'.
    bool pack(int level = 6);
    // Compression fed with the records block by block, in order (zlib gives the same stream as
    // pack of all of them at once), so that a chunk is compressed while its later records are
    // still being built: packBlock for each block, counting its records, then finishPacking.
    bool packBlock(const ByteBuffer& block, std::uint64_t blockRecords, int level = 6);
    bool finishPacking();

    ChunkHeader header;  // id and flags; dataSize is set when written
    ByteBuffer data;     // the records, uncompressed until pack
    std::uint64_t records = 0;
    bool lost = false;  // compression failed

    ~BuiltChunk();

private:
    friend class Writer;
    struct Deflater;
    bool deflateBlock(const char* bytes, std::size_t n, bool last);

    ByteBuffer packed_;
    bool isPacked_ = false;
    std::unique_ptr<Deflater> deflater_;
};

class Writer {
public:
    // With writeHeader, writes the signature and a placeholder Header__ chunk at once.
    Writer(std::FILE* file, bool writeHeader);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    bool beginChunk(const std::string& id, const char* flags);
    bool append(const void* bytes, std::size_t count);
    // Writes the pending chunk. A chunk whose compression fails is dropped (never mixed into the
    // next one) and makes close report failure.
    bool writeChunk();
    bool beginStreamedChunk(const std::string& id, const char* flags);
    bool endStreamedChunk();
    // Writes the pending chunk and EndTOM__, rewrites the header; true when all went to the file.
    bool close();
    bool closeWithHeader(const Header& h);
    // Writes the pending chunk, then the built chunk, counting its records into the header as the
    // record operations of its id do. A chunk whose compression failed is dropped as writeChunk
    // drops one (false, and close reports failure).
    bool writeBuilt(BuiltChunk& chunk);

    // Compression level of 'z' chunks: 6 for the file format; a level zlib refuses makes
    // compression fail.
    void setCompressionLevel(int level) { compressionLevel_ = level; }

    bool writeVertxIds(std::uint32_t id);
    bool writeVertices(const Vector3& position);
    bool writeTexVerts(const TexCoord& uv);
    bool writeNormals(const Vector3& normal);
    bool writeTriIds(std::uint32_t id);
    // The normal indices are kept only when normals were written before the chunk started.
    bool writeTris(const TriangleRecord& triangle);
    // The flags a Tris____ chunk starts with, given whether normals were written before it.
    static const char* trisFlags(bool normals) { return normals ? "tzn....." : "tz......"; }
    // The Tris____ record of triangle under flags into out (per corner the vertex index, then the
    // texture-vertex index with 't', then the normal index with 'n'); its length in words.
    static std::size_t trisRecord(const TriangleRecord& triangle, const char* flags,
                                  std::uint32_t out[9]);
    bool writeAtlasIms(std::uint32_t image);
    bool writeTexVertA(const AtlasTexVertex& texVertex);
    bool writeCnrTexVs(const CornerTexVertex& corner);
    bool writeLndmarks(const std::string& name, const LandmarkPoint& point);
    bool writeLoopVrts(const PackedLoopVertex& vertex);
    bool writeLVModes(std::int32_t mode);
    bool writeLoopEdgs(const PackedLoopEdge& edge);
    bool writeNLoopVts(const PackedLoopVertex& vertex);
    bool writeNLVModes(std::int32_t mode);
    bool writeNLoopEgs(const PackedLoopEdge& edge);
    bool writeNLpCnct(const PackedLoopLink& link);

    bool writeMetadata(const Metadata& metadata);
    bool writeSlctTris(const std::set<std::uint32_t>& selection);
    bool writeTrnsform(const Transform& transform);
    bool writeTexAtlas(const std::string& name);
    bool writeLoopName(const std::string& name);

    Header header;
    ChunkOrder order;
    bool chunkOpen = false;
    ByteBuffer data;  // the pending chunk's data, uncompressed
    ChunkHeader pending;
    std::unique_ptr<OutputStream> stream;
    bool streaming = false;
    std::int32_t streamStart = 0;
    bool headerWritten = false;

private:
    // Makes the pending chunk one of id, started with flags unless it already is.
    void continueChunk(const std::string& id, const char* flags);
    bool appendRecord(const std::string& id, const char* flags, const void* bytes,
                      std::size_t count);
    bool writeTrailer();
    // The pending header with dataSize = size, the bytes and the trailer.
    bool writeWhole(const char* bytes, std::size_t size);

    ByteBuffer packed_;
    int compressionLevel_ = 6;
    bool chunkLost_ = false;
};

}  // namespace TOM
