#include "surfacefile/tom/Writer.h"

#include <zlib.h>

namespace TOM {

namespace {
constexpr char kCompressed[9] = "z.......";
}  // namespace

Writer::Writer(std::FILE* file, bool writeHeader) : stream(std::make_unique<OutputFileStream>(file))
{
    if (!writeHeader)
        return;
    headerWritten = true;
    stream->write(kSignature, sizeof kSignature);
    beginChunk("Header__", kNoFlags);
    append(&header, sizeof header);
    writeChunk();
}

Writer::~Writer() = default;

bool Writer::beginChunk(const std::string& id, const char* flags)
{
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
    data.clear();
    chunkOpen = false;
    return stream->good();
}

bool Writer::writeChunk()
{
    if (!stream)
        return false;  // closed
    const char* bytes = data.data();
    std::size_t size = data.size();
    if (hasFlag(pending.flags, 'z')) {
        packed_.resize(size + size / 100 + 128);
        uLongf packedSize = packed_.size();
        if (compress2(reinterpret_cast<Bytef*>(packed_.data()), &packedSize,
                      reinterpret_cast<const Bytef*>(data.data()), size,
                      compressionLevel_) != Z_OK) {
            // Dropped whole: its records must not reach the next chunk, and close reports it.
            data.clear();
            chunkOpen = false;
            chunkLost_ = true;
            return false;
        }
        bytes = packed_.data();
        size = packedSize;
    }
    pending.dataSize = size;
    stream->write(&pending, sizeof pending);
    if (size != 0)
        stream->write(bytes, size);
    return writeTrailer();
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
    streamStart = stream->tell();
    stream->write(&pending, sizeof pending);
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
    const std::int32_t end = stream->tell();
    stream->seek(streamStart);
    if (!stream->good())
        return false;
    pending.dataSize = static_cast<std::uint64_t>(end - streamStart - 24);
    stream->write(&pending, sizeof pending);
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
    beginChunk("EndTOM__", kNoFlags);
    writeChunk();
    const bool r = stream->good() && !chunkLost_;
    if (!stream->good())
        return false;
    if (headerWritten) {
        stream->seek(8);
        if (!stream->good())
            return false;
        beginChunk("Header__", kNoFlags);
        append(&header, sizeof header);
        writeChunk();
    }
    stream.reset();
    return r;
}

bool Writer::closeWithHeader(const Header& h)
{
    header = h;
    headerWritten = true;
    return close();
}

void Writer::continueChunk(const std::string& id, const char* flags)
{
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
    ++header.vertexCount;
    return appendRecord("Vertices", kNoFlags, position.data(), 12);
}

bool Writer::writeTexVerts(const TexCoord& uv)
{
    ++header.texVertexCount;
    return appendRecord("TexVerts", kCompressed, uv.data(), 8);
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

bool Writer::writeTris(const TriangleRecord& triangle)
{
    continueChunk("Tris____", header.normalCount != 0 ? "tzn....." : "tz......");
    ++header.triangleCount;
    const bool tex = hasFlag(pending.flags, 't');
    const bool normals = hasFlag(pending.flags, 'n');
    std::uint32_t record[9];
    std::size_t n = 0;
    for (int c = 0; c < 3; ++c) {
        record[n++] = triangle[3 * c];
        if (tex)
            record[n++] = triangle[3 * c + 1];
        if (normals)
            record[n++] = triangle[3 * c + 2];
    }
    return append(record, 4 * n);
}

bool Writer::writeAtlasIms(std::uint32_t image)
{
    return appendRecord("AtlasIms", kNoFlags, &image, 4);
}

bool Writer::writeTexVertA(const AtlasTexVertex& texVertex)
{
    return appendRecord("TexVertA", kCompressed, &texVertex, sizeof texVertex);
}

bool Writer::writeCnrTexVs(const CornerTexVertex& corner)
{
    return appendRecord("CnrTexVs", kCompressed, &corner, sizeof corner);
}

bool Writer::writeLndmarks(const std::string& name, const LandmarkPoint& point)
{
    continueChunk("Lndmarks", kNoFlags);
    ++header.landmarkCount;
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
    if (chunkOpen && pending.hasId("Metadata"))
        return false;
    beginChunk("Metadata", kNoFlags);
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
    header.selectedTriangleCount = static_cast<std::uint32_t>(selection.size());
    for (const std::uint32_t t : selection)
        append(&t, 4);
    return true;
}

bool Writer::writeTrnsform(const Transform& transform)
{
    if (chunkOpen && pending.hasId("Trnsform"))
        return false;
    beginChunk("Trnsform", kNoFlags);
    return append(transform.data(), 48);
}

bool Writer::writeTexAtlas(const std::string& name)
{
    beginChunk("TexAtlas", kNoFlags);
    return append(name.data(), name.size());
}

bool Writer::writeLoopName(const std::string& name)
{
    beginChunk("LoopName", kNoFlags);
    return append(name.data(), name.size());
}

}  // namespace TOM
