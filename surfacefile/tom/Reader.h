#pragma once
// Forward reader of a TOM file over a caller-owned FILE opened "rb": one record per call, in the
// canonical chunk order. Problems never throw: each adds one line to `errors`, sets `failed` and
// makes the operation return false.

#include <algorithm>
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

class Reader {
public:
    // Compressed chunks inflate, all together, to at most this many times the file's size (and
    // always to kInflateFloor bytes): the writer's chunks inflate to 4 - 8 times their size.
    static constexpr std::uint64_t kInflateRatio = 64;
    static constexpr std::uint64_t kInflateFloor = std::uint64_t(1) << 20;

    // Reads the signature and the Header__ chunk; the outcome shows in failed and errors.
    explicit Reader(std::FILE* file);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    bool good() const;

    // Chunk-level moves.
    bool readChunkHeader();
    bool readCRC();
    bool nextChunk();
    // Moves forward to the next chunk with one of the ids (an unused alternate is ""); false as
    // soon as the order says the wanted id can no longer come.
    bool findChunk(const std::string& id, const std::string& alt1, const std::string& alt2);
    // The inflate size the header counts and the stored size would suggest (wrapping 32-bit
    // products); inflating itself is bounded by recordBytesLimit and the file's inflate budget.
    std::uint32_t decompressedSize() const;
    // The bytes the header's counts allow the current chunk's records (Vertices: 12 per vertex,
    // Tris____: 12, 24 or 36 per triangle by its flags, ...); UINT64_MAX for a chunk the header
    // counts nothing for, or counts as 0.
    std::uint64_t recordBytesLimit() const;
    bool loadChunk(bool inflate);
    bool enterChunk(const std::string& id, const std::string& alt1, const std::string& alt2);
    bool readBytes(void* destination, std::size_t n);
    bool addError(const std::string& message);

    // Record operations: true with the next record; false at the end of the chunk's records,
    // when the chunk is absent, or on a problem (then failed is set).
    bool readVertxIds(std::uint32_t& id);
    bool readVertices(Vector3& position);
    bool readTexVerts(TexCoord& uv);
    bool readNormals(Vector3& normal);
    bool readTriIds(std::uint32_t& id);
    bool readTris(TriangleRecord& triangle);
    bool readAtlasIms(std::uint32_t& image);
    bool readTexVertA(AtlasTexVertex& texVertex);
    bool readCnrTexVs(CornerTexVertex& corner);
    bool readLndmarks(std::string& name, LandmarkPoint& point);
    bool readLoopVrts(PackedLoopVertex& vertex);
    bool readLVModes(std::int32_t& mode);
    bool readLoopEdgs(PackedLoopEdge& edge);
    bool readNLoopVts(PackedLoopVertex& vertex);
    bool readNLVModes(std::int32_t& mode);
    bool readNLoopEgs(PackedLoopEdge& edge);
    bool readNLpCnct(PackedLoopLink& link);
    // Also a problem: a value that is not finite, more than one transform in the chunk, or a
    // chunk after it that is out of its place (transform left as it was).
    bool readTrnsform(Transform& transform);

    // Whole-chunk operations: true when the chunk was read completely.
    bool readMetadata(Metadata& metadata);
    // Once per chunk: a second call on the chunk just read fails with "loadChunk() called at
    // wrong point".
    bool readTexAtlas(std::string& name);
    bool readLoopName(std::string& name);
    bool readSlctTris(std::set<std::uint32_t>& selection);

    Header header;
    ByteBuffer data;  // the loaded chunk's bytes (inflated when compressed)
    std::size_t cursor = 0;
    ChunkHeader current;
    std::int64_t dataEnd = 0;  // file offset of the current chunk's trailer
    std::unique_ptr<InputStream> stream;
    bool failed = false;
    std::string errors;
    ChunkOrder order;

private:
    // Texts recorded by a record operation whose chunk is truncated or overrun.
    struct RecordTexts {
        const char* leftOver;
        const char* tooMany;  // null for the plain readers
    };
    // The current chunk's id as a message shows it: the file's bytes, escaped.
    std::string shownId() const;
    // Ids are the 8 characters of a chunk id.
    bool currentIs(const char* id) const;
    bool passRest();
    bool moveTo(const char* id, const char* groupOpener);
    bool prepareChunk(const char* id, const char* groupOpener);
    bool readRecord(const char* id, void* out, std::size_t size, RecordTexts texts,
                    const char* groupOpener = nullptr);
    bool remaining(std::size_t n) const { return data.size() - cursor >= n; }
    bool readNamedChunk(const char* id, std::string& name);
    enum class Inflated { whole, corrupt, tooLarge };
    Inflated inflateData(std::uint64_t limit);

    // What all compressed chunks of the file may inflate to together.
    std::uint64_t inflateAllowance() const
    {
        return std::max(kInflateRatio * static_cast<std::uint64_t>(fileSize_), kInflateFloor);
    }

    std::int64_t fileSize_ = 0;
    std::uint64_t inflateBudget_ = 0;  // what compressed chunks may still inflate to
    bool loaded_ = false;              // the current chunk's data has been loaded
    bool usable_ = true;               // the current chunk header was accepted
    ByteBuffer inflated_;
};

}  // namespace TOM
