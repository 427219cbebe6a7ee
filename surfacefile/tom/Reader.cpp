#include "surfacefile/tom/Reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/PrintableBytes.h"

namespace TOM {

namespace {

const std::string kNone;

// The size of the file behind f, its position left as it was; INT32_MAX when it cannot be told,
// the most a TOM file can hold.
std::int64_t fileSizeOf(std::FILE* f)
{
    const long start = std::ftell(f);
    if (start < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return INT32_MAX;
    const long end = std::ftell(f);
    std::fseek(f, start, SEEK_SET);
    return end < 0 ? INT32_MAX : std::min<std::int64_t>(end, INT32_MAX);
}

}  // namespace

Reader::Reader(std::FILE* file) : stream(std::make_unique<InputFileStream>(file))
{
    fileSize_ = fileSizeOf(file);
    inflateBudget_ = inflateAllowance();
    unsigned char signature[8];
    if (!stream->read(signature, 8)) {
        addError("could not read file signature");
        return;
    }
    if (std::memcmp(signature, kSignature, 8) != 0) {
        addError("Not a TOM file (invalid signature)");
        return;
    }
    if (!readChunkHeader()) {
        addError("problem reading header of Header chunk");
        return;
    }
    if (!currentIs("Header__")) {
        addError("First chunk is not Header");
        return;
    }
    stream->read(&header, sizeof header);
    readCRC();
    if (current.dataSize != sizeof header)
        addError("Size of header chunk does not tally");
}

Reader::~Reader() = default;

bool Reader::good() const
{
    return stream->good();
}

bool Reader::addError(const std::string& message)
{
    failed = true;
    if (!errors.empty())
        errors += "\n";
    errors += message;
    return false;
}

std::string Reader::shownId() const
{
    return printableBytes(current.idText());
}

bool Reader::currentIs(const char* id) const
{
    return usable_ && std::memcmp(current.id, id, 8) == 0;
}

bool Reader::readChunkHeader()
{
    ChunkHeader next;
    if (!stream->read(&next, sizeof next)) {
        // Nothing follows a chunk header that is not there: the order closes, so that the
        // readers after this one find nothing rather than each report the end of the file again.
        usable_ = false;
        order.position = ChunkOrder::kSlots;
        return addError("problem reading chunk header");
    }
    current = next;
    loaded_ = false;
    const std::int64_t start = stream->tell();
    // The data and the 4-byte trailer must lie inside the file; checked before anything is
    // allocated for the chunk or skipped over it.
    const std::int64_t room = fileSize_ - start - 4;
    if (start < 0 || room < 0 || current.dataSize > static_cast<std::uint64_t>(room)) {
        usable_ = false;
        order.position = ChunkOrder::kSlots;
        return addError("size of " + shownId() + " chunk runs past the end of the file");
    }
    dataEnd = start + static_cast<std::int64_t>(current.dataSize);
    if (!order.advance(current.idText())) {
        usable_ = false;
        return addError("Chunk is out of sequence : " + shownId());
    }
    usable_ = true;
    data.clear();
    cursor = 0;
    return true;
}

bool Reader::readCRC()
{
    if (stream->tell() != dataEnd)
        return addError("readCRC() called at wrong point");
    unsigned char crc[4];
    if (!stream->read(crc, 4))
        return addError("problem reading CRC");
    if (crc[0] != 0 || crc[1] != 0 || crc[2] != 0 || crc[3] != 0)
        return addError("Unexpected non-zero CRC found at end of " + shownId() + " chunk.");
    return true;
}

bool Reader::nextChunk()
{
    if (stream->tell() <= dataEnd) {
        stream->seek(static_cast<std::int32_t>(dataEnd));
        readCRC();
    }
    if (stream->tell() == dataEnd + 4)
        return readChunkHeader();
    return addError("chunk misalignment encountered");
}

bool Reader::findChunk(const std::string& id, const std::string& alt1, const std::string& alt2)
{
    for (;;) {
        if (!order.isAllowed(id))
            return false;
        if (!nextChunk())
            return false;
        if (current.hasId(id) || current.hasId(alt1) || current.hasId(alt2))
            return true;
    }
}

std::uint32_t Reader::decompressedSize() const
{
    std::uint32_t n = 5u * static_cast<std::uint32_t>(current.dataSize);
    n = std::max(n, 24u * header.vertexCount);
    n = std::max(n, 16u * header.texVertexCount);
    n = std::max(n, 24u * header.normalCount);
    n = std::max(n, 36u * header.triangleCount);
    return n;
}

std::uint64_t Reader::recordBytesLimit() const
{
    const std::uint64_t cornerBytes =
        4 * (1 + (hasFlag(current.flags, 't') ? 1 : 0) + (hasFlag(current.flags, 'n') ? 1 : 0));
    const struct {
        const char* id;
        std::uint64_t perRecord;
        std::uint32_t count;
    } counted[] = {{"VertxIds", 4, header.vertexCount},
                   {"Vertices", 12, header.vertexCount},
                   {"TexVerts", 8, header.texVertexCount},
                   {"Normals_", 12, header.normalCount},
                   {"TriIds__", 4, header.triangleCount},
                   {"Tris____", 3 * cornerBytes, header.triangleCount},
                   {"SlctTris", 4, header.selectedTriangleCount}};
    for (const auto& c : counted)
        if (c.count != 0 && std::memcmp(current.id, c.id, 8) == 0)
            return c.perRecord * c.count;
    return UINT64_MAX;
}

bool Reader::loadChunk(bool inflate)
{
    // A rejected header's size was never checked against the file: nothing of it is loaded.
    if (!usable_ || loaded_ ||
        stream->tell() + static_cast<std::int64_t>(current.dataSize) != dataEnd)
        return addError("loadChunk() called at wrong point");
    data.resize(current.dataSize);
    if (!data.empty() && !stream->read(data.data(), data.size()))
        data.clear();  // a short read: the position check below reports it
    loaded_ = true;
    cursor = 0;
    const bool r = readCRC();
    if (!hasFlag(current.flags, 'z') || !inflate)
        return r;
    // A chunk inflates to no more than its records can need, and all chunks together to no more
    // than the file's budget: a small file cannot ask for gigabytes.
    const std::uint64_t records = recordBytesLimit();
    const std::uint64_t limit = std::min(records, inflateBudget_);
    const Inflated outcome = inflateData(limit);
    if (outcome == Inflated::whole) {
        inflateBudget_ -= data.size();
        return r;
    }
    loaded_ = false;  // data holds the compressed bytes, which are no records
    if (outcome == Inflated::corrupt)
        return addError("failed to decompress " + shownId() +
                        " chunk - is decompression buffer too small?");
    if (records <= inflateBudget_)
        return addError(shownId() + " chunk inflates to more than the " + std::to_string(records) +
                        " bytes its records can need");
    // The budget is the whole file's: once other chunks took their share, the line names what
    // is left and the file's total, so that the chunk is not taken for one too large alone.
    const std::uint64_t total = inflateAllowance();
    return addError(shownId() + " chunk inflates to more than the " +
                    std::to_string(inflateBudget_) + " bytes " +
                    (inflateBudget_ < total ? "left of the " + std::to_string(total) + " " : "") +
                    "a file of its size can need");
}

// Inflates data into a buffer that grows as the stream needs, never beyond limit; when whole,
// the inflated bytes become data, else data keeps the compressed bytes.
Reader::Inflated Reader::inflateData(std::uint64_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Inflated::corrupt;
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    inflated_.clear();
    // One byte beyond the limit tells a stream of exactly limit bytes from a longer one. A limit
    // the header's counts give is the size of a sound chunk: one buffer of it serves.
    const std::uint64_t end = limit + 1;
    std::uint64_t size =
        limit <= 8 * std::max<std::uint64_t>(data.size(), 4096)
            ? end
            : std::min<std::uint64_t>(end, std::max<std::uint64_t>(4 * data.size(), 4096));
    std::uint64_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        inflated_.resize(size);
        const std::uint64_t room = std::min<std::uint64_t>(size - produced, UINT_MAX);
        z.next_out = reinterpret_cast<Bytef*>(inflated_.data() + produced);
        z.avail_out = static_cast<uInt>(room);
        rc = ::inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR))
            break;
        if (z.avail_out != 0 && z.avail_in == 0) {
            rc = Z_DATA_ERROR;  // the stream stops short of its end
            break;
        }
        if (produced == size) {
            if (size == end)
                break;  // the stream goes on beyond the limit
            size = std::min(end, 2 * size);
        }
    }
    inflateEnd(&z);
    if (produced > limit) {
        inflated_.clear();
        return Inflated::tooLarge;
    }
    if (rc != Z_STREAM_END)
        return Inflated::corrupt;
    inflated_.resize(produced);
    data.swap(inflated_);
    return Inflated::whole;
}

bool Reader::enterChunk(const std::string& id, const std::string& alt1, const std::string& alt2)
{
    if (failed)
        return false;
    const bool here = usable_ && (current.hasId(id) || current.hasId(alt1) || current.hasId(alt2));
    if (!here && !findChunk(id, alt1, alt2))
        return false;
    if (loaded_)
        return false;
    return loadChunk(true);
}

bool Reader::readBytes(void* destination, std::size_t n)
{
    if (cursor > data.size() || !remaining(n))
        return false;
    std::memcpy(destination, data.data() + cursor, n);
    cursor += n;
    return true;
}

// Steps forward to a chunk of id. Within an atlas or loop-set group the next group's opener
// (an unread TexAtlas or LoopName) stops the search, so that a group missing its last
// chunks never takes the next group's records.
bool Reader::moveTo(const char* id, const char* groupOpener)
{
    if (!groupOpener)
        return currentIs(id) || findChunk(std::string(id, 8), kNone, kNone);
    while (!currentIs(id)) {
        if (currentIs(groupOpener) && !loaded_)
            return false;
        if (!order.isAllowed(id) || !nextChunk())
            return false;
    }
    return true;
}

bool Reader::prepareChunk(const char* id, const char* groupOpener)
{
    if (!moveTo(id, groupOpener))
        return false;
    return loaded_ || loadChunk(true);
}

bool Reader::readRecord(const char* id, void* out, std::size_t size, RecordTexts texts,
                        const char* groupOpener)
{
    if (!prepareChunk(id, groupOpener))
        return false;
    if (texts.tooMany) {
        if (cursor == data.size())
            return false;
        if (cursor > data.size())
            return addError(texts.tooMany);
    }
    if (cursor <= data.size() && remaining(size)) {
        std::memcpy(out, data.data() + cursor, size);
        cursor += size;
        return true;
    }
    if (cursor != data.size())
        addError(texts.leftOver);
    return false;
}

bool Reader::readVertxIds(std::uint32_t& id)
{
    return readRecord("VertxIds", &id, 4, {"some bytes left over in vertex ids chunk?", nullptr});
}

bool Reader::readVertices(Vector3& position)
{
    if (!readRecord("Vertices", position.data(), 12,
                    {"some bytes left over in vertices chunk?", nullptr}))
        return false;
    // A vertex at a NaN or an infinity has no place on a surface: its bounds, volume and views
    // would all follow it.
    for (const float v : position)
        if (!std::isfinite(v))
            return addError("value that is not finite in vertices chunk, vertex " +
                            std::to_string(cursor / 12 - 1));
    return true;
}

bool Reader::readTexVerts(TexCoord& uv)
{
    return readRecord("TexVerts", uv.data(), 8,
                      {"some bytes left over in texture vertices chunk?", nullptr});
}

bool Reader::readNormals(Vector3& normal)
{
    return readRecord("Normals_", normal.data(), 12,
                      {"some bytes left over in normals chunk?", nullptr});
}

bool Reader::readTriIds(std::uint32_t& id)
{
    return readRecord("TriIds__", &id, 4, {"some bytes left over in triangle ids chunk?", nullptr});
}

bool Reader::readTris(TriangleRecord& triangle)
{
    if (!prepareChunk("Tris____", nullptr) || failed)
        return false;
    const bool tex = hasFlag(current.flags, 't');
    const bool normals = hasFlag(current.flags, 'n');
    const std::size_t corner = 4 * (1 + (tex ? 1 : 0) + (normals ? 1 : 0));
    if (cursor > data.size() || !remaining(3 * corner)) {
        if (cursor != data.size())
            addError("some bytes left over in triangles chunk?");
        return false;
    }
    const char* record = data.data() + cursor;
    cursor += 3 * corner;
    if (tex && normals) {  // the stored layout is the record's
        std::memcpy(triangle.data(), record, 36);
        return true;
    }
    for (int c = 0; c < 3; ++c) {
        std::uint32_t* slot = triangle.data() + 3 * c;
        std::memcpy(slot, record, 4);
        record += 4;
        slot[1] = slot[2] = kNoIndex;
        if (tex) {
            std::memcpy(slot + 1, record, 4);
            record += 4;
        }
        if (normals) {
            std::memcpy(slot + 2, record, 4);
            record += 4;
        }
    }
    return true;
}

bool Reader::readAtlasIms(std::uint32_t& image)
{
    return readRecord("AtlasIms", &image, 4,
                      {"some bytes left over in atlas images chunk?", nullptr}, "TexAtlas");
}

bool Reader::readTexVertA(AtlasTexVertex& texVertex)
{
    return readRecord("TexVertA", &texVertex, sizeof texVertex,
                      {"some bytes left over in texture vertices chunk?", nullptr}, "TexAtlas");
}

bool Reader::readCnrTexVs(CornerTexVertex& corner)
{
    return readRecord("CnrTexVs", &corner, sizeof corner,
                      {"some bytes left over in corner-texture-vertex chunk?", nullptr},
                      "TexAtlas");
}

bool Reader::readLndmarks(std::string& name, LandmarkPoint& point)
{
    static const char* const kLeftOver = "some bytes left over in landmarks chunk?";
    if (!prepareChunk("Lndmarks", nullptr))
        return false;
    if (cursor == data.size())
        return false;
    if (cursor > data.size())
        return addError("read too many bytes from landmarks chunk?");
    std::uint32_t length = 0;
    if (!remaining(4))
        return addError(kLeftOver);
    std::memcpy(&length, data.data() + cursor, 4);
    if (data.size() - cursor - 4 < static_cast<std::uint64_t>(length) + sizeof point)
        return addError(kLeftOver);
    cursor += 4;
    name.assign(data.data() + cursor, length);
    cursor += length;
    std::memcpy(&point, data.data() + cursor, sizeof point);
    cursor += sizeof point;
    // A landmark placed from a NaN or an infinity would lie nowhere on its triangle.
    for (const float v : point.point)
        if (!std::isfinite(v))
            return addError("value that is not finite in landmarks chunk, landmark " +
                            quotedBytes(name));
    return true;
}

namespace {
constexpr const char* kLoopVertexTexts[2] = {"some bytes left over in loop vertices chunk?",
                                             "read too many bytes from loop vertices chunk?"};
constexpr const char* kLoopModeTexts[2] = {"some bytes left over in loop vertex modes chunk?",
                                           "read too many bytes from loop vertex modes chunk?"};
constexpr const char* kLoopEdgeTexts[2] = {"some bytes left over in loop edges chunk?",
                                           "read too many bytes from loop edges chunk?"};
}  // namespace

bool Reader::readLoopVrts(PackedLoopVertex& vertex)
{
    return readRecord("LoopVrts", &vertex, sizeof vertex,
                      {kLoopVertexTexts[0], kLoopVertexTexts[1]});
}

bool Reader::readLVModes(std::int32_t& mode)
{
    return readRecord("LVModes_", &mode, 4, {kLoopModeTexts[0], kLoopModeTexts[1]});
}

bool Reader::readLoopEdgs(PackedLoopEdge& edge)
{
    return readRecord("LoopEdgs", &edge, sizeof edge, {kLoopEdgeTexts[0], kLoopEdgeTexts[1]});
}

bool Reader::readNLoopVts(PackedLoopVertex& vertex)
{
    return readRecord("NLoopVts", &vertex, sizeof vertex,
                      {kLoopVertexTexts[0], kLoopVertexTexts[1]}, "LoopName");
}

bool Reader::readNLVModes(std::int32_t& mode)
{
    return readRecord("NLVModes", &mode, 4, {kLoopModeTexts[0], kLoopModeTexts[1]}, "LoopName");
}

bool Reader::readNLoopEgs(PackedLoopEdge& edge)
{
    return readRecord("NLoopEgs", &edge, sizeof edge, {kLoopEdgeTexts[0], kLoopEdgeTexts[1]},
                      "LoopName");
}

bool Reader::readNLpCnct(PackedLoopLink& link)
{
    return readRecord("NLpCnct_", &link, sizeof link, {kLoopEdgeTexts[0], kLoopEdgeTexts[1]},
                      "LoopName");
}

bool Reader::readTrnsform(Transform& transform)
{
    static const char* const kLeftOver = "some bytes left over in transform chunk?";
    Transform stored;
    if (!readRecord("Trnsform", stored.data(), 48, {kLeftOver, nullptr}))
        return false;
    // The chunk holds one transform: a second one in it would be dropped without a word.
    if (cursor != data.size())
        return addError(kLeftOver);
    // A NaN or infinity would pass through every use of the transform (orientation, thumbnails)
    // without a sign of trouble.
    for (const float v : stored)
        if (!std::isfinite(v))
            return addError("value that is not finite in transform chunk");
    if (!passRest())
        return false;
    transform = stored;
    return true;
}

// The transform is the last chunk the readers take, so nothing else would step past it: the
// chunks after it are looked at up to EndTOM__, and one out of its place there (a second
// Trnsform) is refused as anywhere else. A file that ends after a whole chunk ends there.
bool Reader::passRest()
{
    while (!currentIs("EndTOM__")) {
        if (dataEnd + 4 == fileSize_) {
            // The file's last chunk: its trailer is checked (and a bad one recorded) as a step
            // past it would check it.
            if (stream->tell() <= dataEnd && stream->seek(static_cast<std::int32_t>(dataEnd)))
                readCRC();
            return true;
        }
        if (!nextChunk())
            return false;
    }
    return true;
}

bool Reader::readMetadata(Metadata& metadata)
{
    if (!moveTo("Metadata", nullptr) || loaded_ || !loadChunk(true))
        return false;
    const auto truncated = [this] { return addError("metadata chunk is truncated"); };
    std::uint32_t count = 0;
    if (!readBytes(&count, 4))
        return truncated();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text[2];
        for (std::string& t : text) {
            std::uint32_t length = 0;
            if (!readBytes(&length, 4) || !remaining(length))
                return truncated();
            t.assign(data.data() + cursor, length);
            cursor += length;
        }
        metadata.insert_or_assign(std::move(text[0]), std::move(text[1]));
    }
    return true;
}

// TexAtlas and LoopName: the chunk's bytes are the name. Each is read once per chunk: the group
// readers after it move on, so a second call on the same chunk is a caller's mistake, which
// loadChunk reports, rather than a silent skip to the next group.
bool Reader::readNamedChunk(const char* id, std::string& name)
{
    if (!currentIs(id) && !findChunk(std::string(id, 8), kNone, kNone))
        return false;
    if (!loadChunk(true))
        return false;
    name.assign(data.begin(), data.end());
    return true;
}

bool Reader::readTexAtlas(std::string& name)
{
    return readNamedChunk("TexAtlas", name);
}

bool Reader::readLoopName(std::string& name)
{
    return readNamedChunk("LoopName", name);
}

bool Reader::readSlctTris(std::set<std::uint32_t>& selection)
{
    if (!moveTo("SlctTris", nullptr))
        return false;
    if (loaded_)
        return addError("attempt to read triangle selection at wrong point");
    if (!loadChunk(true))
        return false;
    if (data.size() != 4 * static_cast<std::uint64_t>(header.selectedTriangleCount))
        return addError("size of triangle selection chunk does not match header");
    selection.clear();
    std::uint32_t value = 0;
    while (readBytes(&value, 4))
        if (!selection.insert(value).second)
            return addError("list of selected triangles contains duplicates");
    return true;
}

}  // namespace TOM
