/*
 * Writes TOM files chunk by chunk. Record methods append bytes to one pending chunk, which is
 * written when the next chunk begins: a header with dataSize, the data (zlib-compressed when its
 * flags hold 'z'), then a zero trailer. close ends the file with EndTOM__ and rewrites Header__
 * with the counts gathered along the way. BuiltChunk lets a chunk be filled and compressed apart
 * from the writer, either whole by pack or block by block through packBlock and finishPacking,
 * before writeBuilt places it. Image chunks skip the buffer: beginStreamedChunk writes a
 * placeholder header, and endStreamedChunk measures what went to the stream since then and patches
 * the size in.
 */
#include "surfacefile/tom/Writer.h"

#include <zlib.h>

#include <algorithm>

namespace TOM {

namespace {
// zlib's one-shot compression of data into packed (n + n / 100 + 128 bytes for n, the file
// format's bound); false when zlib fails.
bool compressInto(const ByteBuffer& data, ByteBuffer& packed, int level)
{
    const std::size_t size = data.size();
    packed.resize(size + size / 100 + 128);
    // packedSize goes in as the room available and comes back as the compressed length, which the
    // final resize keeps.
    uLongf packedSize = packed.size();
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(data.data()), size, level) != Z_OK)
        return false;
    packed.resize(packedSize);
    return true;
}
}  // namespace

BuiltChunk::BuiltChunk(const std::string& id, const char* flags)
{
    header.setId(id);
    header.setFlags(flags);
}

struct BuiltChunk::Deflater {
    z_stream z{};
    ~Deflater() { deflateEnd(&z); }
};

BuiltChunk::~BuiltChunk() = default;

bool BuiltChunk::deflateBlock(const char* bytes, std::size_t n, bool last)
{
    // Feeds n bytes to the chunk's open deflate stream and appends its output to packed_; with
    // last it finishes the stream and returns true only on Z_STREAM_END.
    z_stream& z = deflater_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
        // Room for the block as the one-shot bound gives it, more when that runs out.
        const std::size_t used = packed_.size();
        // next_out is set again after each resize because growing packed_ can move its storage;
        // each pass adds n + n/100 + 128 bytes, e.g. 128 for the final call with n = 0.
        packed_.resize(used + n + n / 100 + 128);
        z.next_out = reinterpret_cast<Bytef*>(packed_.data() + used);
        z.avail_out = static_cast<uInt>(packed_.size() - used);
        const int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        // Drops the room deflate left unused, so packed_ always ends at the last compressed byte.
        packed_.resize(packed_.size() - z.avail_out);
        if (r == Z_STREAM_END)
            return true;
        // Z_BUF_ERROR only means no progress could be made for lack of output room, so the loop
        // retries with more.
        if (r != Z_OK && r != Z_BUF_ERROR)
            return false;
        // Without last, all input taken ends the block; output that zlib still holds comes out on
        // later calls or at finish.
        if (!last && z.avail_in == 0)
            return true;
    }
}

bool BuiltChunk::packBlock(const ByteBuffer& block, std::uint64_t blockRecords, int level)
{
    // Records are counted even when the chunk is already lost or this call fails.
    records += blockRecords;
    if (lost)
        return false;
    // The stream is opened on the first block, so its level comes from that call; levels passed
    // later are ignored.
    if (!deflater_) {
        deflater_ = std::make_unique<Deflater>();
        if (deflateInit(&deflater_->z, level) != Z_OK) {
            lost = true;
            return false;
        }
    }
    // zlib counts input in 32-bit words: a larger block goes in slices.
    constexpr std::size_t kPart = std::size_t(1) << 30;
    // Example: a 3 GiB block goes in as three 1 GiB slices.
    for (std::size_t at = 0; at < block.size(); at += kPart)
        if (!deflateBlock(block.data() + at, std::min(kPart, block.size() - at), false)) {
            lost = true;
            return false;
        }
    return true;
}

bool BuiltChunk::finishPacking()
{
    // A chunk with no blocks still gets an opened stream at the default level, so finishing yields
    // a complete empty zlib stream.
    if (!deflater_)
        packBlock(ByteBuffer(), 0);
    if (lost || !deflateBlock(nullptr, 0, true)) {
        lost = true;
        return false;
    }
    // Ending the stream frees zlib's state; isPacked_ makes pack do nothing, so writeBuilt writes
    // packed_ as it is.
    deflater_.reset();
    isPacked_ = true;
    return true;
}

bool BuiltChunk::pack(int level)
{
    // Without 'z', or once packed or lost, nothing is compressed and the result says whether the
    // chunk is still usable.
    if (!hasFlag(header.flags, 'z') || isPacked_ || lost)
        return !lost;
    if (!compressInto(data, packed_, level)) {
        lost = true;
        return false;
    }
    isPacked_ = true;
    // Swapping with an empty buffer releases the records' memory, not just their length.
    ByteBuffer().swap(data);
    return true;
}

Writer::Writer(std::FILE* file, bool writeHeader) : stream(std::make_unique<OutputFileStream>(file))
{
    if (!writeHeader)
        return;
    // headerWritten makes close come back and overwrite this Header__ chunk with the final counts;
    // here it is a placeholder written with whatever header holds so far.
    headerWritten = true;
    stream->write(kSignature, sizeof kSignature);
    beginChunk("Header__", kNoFlags);
    append(&header, sizeof header);
    writeChunk();
}

Writer::~Writer() = default;

bool Writer::beginChunk(const std::string& id, const char* flags)
{
    // An open chunk is written first, so at most one chunk is ever pending; a compression failure
    // there still shows in close through chunkLost_.
    if (chunkOpen)
        writeChunk();
    pending = ChunkHeader();
    pending.setId(id);
    pending.setFlags(flags);
    chunkOpen = true;
    return true;
}

bool Writer::append(const void* bytes, std::size_t count)
{
    data.append(bytes, count);
    return true;
}

bool Writer::writeTrailer()
{
    static const char kTrailer[4] = {0, 0, 0, 0};
    stream->write(kTrailer, 4);
    stream->flush();
    // Clearing data and chunkOpen here ends the chunk for both buffered and streamed writes.
    data.clear();
    chunkOpen = false;
    return stream->good();
}

bool Writer::writeWhole(const char* bytes, std::size_t size)
{
    // dataSize is the stored size, that is the compressed size for a compressed chunk.
    pending.dataSize = size;
    stream->write(&pending, sizeof pending);
    if (size != 0)
        stream->write(bytes, size);
    return writeTrailer();
}

bool Writer::writeChunk()
{
    // stream is null only after close, so a closed writer writes nothing.
    if (!stream)
        return false;  // closed
    if (!hasFlag(pending.flags, 'z'))
        return writeWhole(data.data(), data.size());
    if (!compressInto(data, packed_, compressionLevel_)) {
        // Dropped whole: its records must not reach the next chunk, and close reports it.
        data.clear();
        chunkOpen = false;
        chunkLost_ = true;
        return false;
    }
    return writeWhole(packed_.data(), packed_.size());
}

bool Writer::writeBuilt(BuiltChunk& chunk)
{
    if (!stream)
        return false;
    if (chunkOpen)
        writeChunk();
    pending = chunk.header;
    // The record count is cut to 32 bits and added to the header field for the chunk's id; ids not
    // listed add nothing.
    const std::uint32_t n = static_cast<std::uint32_t>(chunk.records);
    if (pending.hasId("Vertices"))
        header.vertexCount += n;
    else if (pending.hasId("Tris____"))
        header.triangleCount += n;
    else if (pending.hasId("TexVerts"))
        header.texVertexCount += n;
    else if (pending.hasId("Normals_"))
        header.normalCount += n;
    else if (pending.hasId("Lndmarks"))
        header.landmarkCount += n;
    if (!hasFlag(pending.flags, 'z'))
        return writeWhole(chunk.data.data(), chunk.data.size());
    // A chunk already finished by finishPacking counts as packed, so pack leaves its stream as it
    // is.
    if (!chunk.pack(compressionLevel_)) {
        chunkLost_ = true;
        return false;
    }
    return writeWhole(chunk.packed_.data(), chunk.packed_.size());
}

bool Writer::beginStreamedChunk(const std::string& id, const char* flags)
{
    if (!stream)
        return false;
    if (chunkOpen)
        writeChunk();
    pending = ChunkHeader();
    pending.setId(id);
    pending.setFlags(flags);
    chunkOpen = true;
    streaming = true;
    // streamStart remembers where the placeholder header goes, so endStreamedChunk can come back
    // to it.
    streamStart = stream->tell();
    stream->write(&pending, sizeof pending);
    // Image kind codes go into the header (1 PNG, 2 JPEG, 3 TIFF texture); other ids leave them as
    // they were.
    if (id == "ThumbPNG")
        header.thumbnailType = 1;
    else if (id == "ThumbJPG")
        header.thumbnailType = 2;
    else if (id == "TxtrPNG_")
        header.textureType = 1;
    else if (id == "TxtrJPG_")
        header.textureType = 2;
    else if (id == "TxtrTIF_")
        header.textureType = 3;
    return stream->good();
}

bool Writer::endStreamedChunk()
{
    if (!stream || !streaming)
        return false;
    // end is the stream position after the image data.
    const std::int32_t end = stream->tell();
    stream->seek(streamStart);
    if (!stream->good())
        return false;
    // Example: a header placed at 100 and an end at 1124 give a dataSize of 1000.
    pending.dataSize = static_cast<std::uint64_t>(end - streamStart - 24);
    stream->write(&pending, sizeof pending);
    // Going back to end puts the trailer after the data, not over it.
    stream->seek(end);
    if (!stream->good())
        return false;
    streaming = false;
    return writeTrailer();
}

bool Writer::close()
{
    if (!stream)
        return false;
    if (chunkOpen)
        writeChunk();
    // EndTOM__ is an empty chunk written after whatever was pending.
    beginChunk("EndTOM__", kNoFlags);
    writeChunk();
    // The result is fixed before the header rewrite: a lost chunk makes close return false even
    // though the file is completed.
    const bool r = stream->good() && !chunkLost_;
    if (!stream->good())
        return false;
    if (headerWritten) {
        // Header__ is rewritten at offset 8 with the final counts; it is uncompressed and of fixed
        // size, so it takes the same bytes as the placeholder and leaves what follows untouched.
        stream->seek(8);
        if (!stream->good())
            return false;
        beginChunk("Header__", kNoFlags);
        append(&header, sizeof header);
        writeChunk();
    }
    // Dropping the stream marks the writer closed: every later write and close returns false.
    stream.reset();
    return r;
}

bool Writer::closeWithHeader(const Header& h)
{
    // The caller's header replaces every count the writer gathered.
    header = h;
    headerWritten = true;
    return close();
}

void Writer::continueChunk(const std::string& id, const char* flags)
{
    // Consecutive records of one id share a chunk, and a different id in between starts a new one:
    // vertex, normal, vertex make three chunks. flags only matter when a chunk starts.
    if (!chunkOpen || !pending.hasId(id))
        beginChunk(id, flags);
}

bool Writer::appendRecord(const std::string& id, const char* flags, const void* bytes,
                          std::size_t count)
{
    continueChunk(id, flags);
    return append(bytes, count);
}

bool Writer::writeVertxIds(std::uint32_t id)
{
    return appendRecord("VertxIds", kNoFlags, &id, 4);
}

bool Writer::writeVertices(const Vector3& position)
{
    // Record operations count into the header at once, before their chunk is written.
    ++header.vertexCount;
    return appendRecord("Vertices", kNoFlags, position.data(), 12);
}

bool Writer::writeTexVerts(const TexCoord& uv)
{
    ++header.texVertexCount;
    return appendRecord("TexVerts", kCompressedFlags, uv.data(), 8);
}

bool Writer::writeNormals(const Vector3& normal)
{
    ++header.normalCount;
    return appendRecord("Normals_", kNoFlags, normal.data(), 12);
}

bool Writer::writeTriIds(std::uint32_t id)
{
    return appendRecord("TriIds__", kNoFlags, &id, 4);
}

std::size_t Writer::trisRecord(const TriangleRecord& triangle, const char* flags,
                               std::uint32_t out[9])
{
    // Example: under "tz......" a triangle gives six words, the vertex and texture index of each
    // corner; under "tzn....." it gives nine.
    const bool tex = hasFlag(flags, 't');
    const bool normals = hasFlag(flags, 'n');
    std::size_t n = 0;
    for (int c = 0; c < 3; ++c) {
        out[n++] = triangle[3 * c];
        if (tex)
            out[n++] = triangle[3 * c + 1];
        if (normals)
            out[n++] = triangle[3 * c + 2];
    }
    return n;
}

bool Writer::writeTris(const TriangleRecord& triangle)
{
    // The flags are chosen only when this starts a new chunk; later triangles reuse pending.flags,
    // so normals written after the first triangle add no normal indices.
    continueChunk("Tris____", trisFlags(header.normalCount != 0));
    ++header.triangleCount;
    std::uint32_t record[9];
    const std::size_t n = trisRecord(triangle, pending.flags, record);
    return append(record, 4 * n);
}

bool Writer::writeAtlasIms(std::uint32_t image)
{
    return appendRecord("AtlasIms", kNoFlags, &image, 4);
}

bool Writer::writeTexVertA(const AtlasTexVertex& texVertex)
{
    return appendRecord("TexVertA", kCompressedFlags, &texVertex, sizeof texVertex);
}

bool Writer::writeCnrTexVs(const CornerTexVertex& corner)
{
    return appendRecord("CnrTexVs", kCompressedFlags, &corner, sizeof corner);
}

bool Writer::writeLndmarks(const std::string& name, const LandmarkPoint& point)
{
    continueChunk("Lndmarks", kNoFlags);
    ++header.landmarkCount;
    // Each landmark is a 32-bit name length, the name's bytes without a terminator, then the
    // point.
    const std::uint32_t length = static_cast<std::uint32_t>(name.size());
    append(&length, 4);
    append(name.data(), name.size());
    return append(&point, sizeof point);
}

bool Writer::writeLoopVrts(const PackedLoopVertex& vertex)
{
    return appendRecord("LoopVrts", kNoFlags, &vertex, sizeof vertex);
}

bool Writer::writeLVModes(std::int32_t mode)
{
    return appendRecord("LVModes_", kNoFlags, &mode, 4);
}

bool Writer::writeLoopEdgs(const PackedLoopEdge& edge)
{
    return appendRecord("LoopEdgs", kNoFlags, &edge, sizeof edge);
}

bool Writer::writeNLoopVts(const PackedLoopVertex& vertex)
{
    return appendRecord("NLoopVts", kNoFlags, &vertex, sizeof vertex);
}

bool Writer::writeNLVModes(std::int32_t mode)
{
    return appendRecord("NLVModes", kNoFlags, &mode, 4);
}

bool Writer::writeNLoopEgs(const PackedLoopEdge& edge)
{
    return appendRecord("NLoopEgs", kNoFlags, &edge, sizeof edge);
}

bool Writer::writeNLpCnct(const PackedLoopLink& link)
{
    return appendRecord("NLpCnct_", kNoFlags, &link, sizeof link);
}

bool Writer::writeMetadata(const Metadata& metadata)
{
    // Returns false while a Metadata chunk is pending, so two calls in a row never merge into one
    // chunk.
    if (chunkOpen && pending.hasId("Metadata"))
        return false;
    beginChunk("Metadata", kNoFlags);
    // Layout: the pair count, then for each pair the key and the value, each as a 32-bit length
    // followed by its bytes.
    const std::uint32_t count = static_cast<std::uint32_t>(metadata.size());
    append(&count, 4);
    for (const auto& [key, value] : metadata) {
        for (const std::string* text : {&key, &value}) {
            const std::uint32_t length = static_cast<std::uint32_t>(text->size());
            append(&length, 4);
            append(text->data(), text->size());
        }
    }
    return true;
}

bool Writer::writeSlctTris(const std::set<std::uint32_t>& selection)
{
    if (chunkOpen && pending.hasId("SlctTris"))
        return false;
    beginChunk("SlctTris", kNoFlags);
    // selectedTriangleCount is set, not added to; the set yields indices in ascending order and
    // without duplicates.
    header.selectedTriangleCount = static_cast<std::uint32_t>(selection.size());
    for (const std::uint32_t t : selection)
        append(&t, 4);
    return true;
}

bool Writer::writeTrnsform(const Transform& transform)
{
    // A single 48-byte record; a second call while that chunk is pending returns false.
    if (chunkOpen && pending.hasId("Trnsform"))
        return false;
    beginChunk("Trnsform", kNoFlags);
    return append(transform.data(), 48);
}

bool Writer::writeTexAtlas(const std::string& name)
{
    // Each name always starts its own chunk, even right after another of the same id; the name has
    // no length prefix or terminator, so its length is the chunk's dataSize.
    beginChunk("TexAtlas", kNoFlags);
    return append(name.data(), name.size());
}

bool Writer::writeLoopName(const std::string& name)
{
    beginChunk("LoopName", kNoFlags);
    return append(name.data(), name.size());
}

}  // namespace TOM
