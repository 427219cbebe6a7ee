#pragma once
// The TOM file layout: signature, header record, 24-byte chunk header with its flag letters, the
// canonical chunk order, and the plain records that several chunks hold. All integers and floats
// are little-endian in the file; the records below are copied byte for byte on this
// little-endian platform.

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "TOM records are little-endian");

namespace TOM {

inline constexpr unsigned char kSignature[8] = {0xE8, 0x54, 0x4F, 0x4D, 0x0D, 0x0A, 0x20, 0x0A};
inline constexpr char kNoFlags[9] = "........";

// The 36 data bytes of the Header__ chunk.
struct Header {
    std::int32_t version = 1;
    std::int32_t thumbnailType = 0;  // 0 none, 1 PNG, 2 JPEG
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
    std::uint32_t texVertexCount = 0;
    std::uint32_t normalCount = 0;
    std::int32_t textureType = 0;  // 0 none, 1 PNG, 2 JPEG, 3 TIFF: the first texture image
    std::uint32_t landmarkCount = 0;
    std::uint32_t selectedTriangleCount = 0;
};
static_assert(sizeof(Header) == 36);

// True when letter stands among the flag letters, which end at the first '.' of the 8 places.
bool hasFlag(const char* flags, char letter);
// Puts letter into the first '.' place; false, nothing changed, when all eight hold letters.
bool addFlag(char* flags, char letter);

// The 24 bytes ahead of every chunk's data.
struct ChunkHeader {
    std::uint64_t dataSize = 0;  // stored bytes (after compression for compressed chunks)
    char id[8] = {'_', '_', '_', '_', '_', '_', '_', '_'};
    char flags[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};

    // 1 for 'd', else 3 for 'i', else 2 for 's', else 0.
    int kindCode() const;
    bool isValid() const { return true; }
    std::string idText() const { return std::string(id, 8); }
    bool hasId(const std::string& name) const { return name.size() == 8 && idText() == name; }
    void setId(const std::string& name);
    void setFlags(const char* letters);
};
static_assert(sizeof(ChunkHeader) == 24);

// The canonical chunk ids in slot order; a slot's alternate ids (ThumbJPG beside ThumbPNG, ...)
// are ChunkOrder's alternates.
inline constexpr const char* kChunkIds[] = {
    "Header__", "ThumbPNG", "Metadata", "VertxIds", "Vertices", "TexVerts", "Normals_",
    "Strips__", "TriIds__", "Tris____", "TxtrPNG_", "TxtrPNGA", "TexAtlas", "AtlasIms",
    "TexVertA", "CnrTexVs", "Lndmarks", "SlctTris", "LoopVrts", "LVModes_", "LoopEdgs",
    "LoopName", "NLoopVts", "NLVModes", "NLoopEgs", "NLpCnct_", "Trnsform", "EndTOM__"};

// The canonical order of chunk ids, with the repetitions that texture images, atlas groups and
// loop-set groups may make.
class ChunkOrder {
public:
    static constexpr unsigned kSlots = std::size(kChunkIds);

    ChunkOrder();

    bool matches(const std::string& id, unsigned slot) const;
    // The 0-based slot of id, kSlots for an id that has none (unknown).
    unsigned indexOf(const std::string& id) const;
    // May a chunk with this id come next?
    bool isAllowed(const std::string& id) const;
    // Accepts or rejects the next chunk's id; a rejected known id closes the order.
    bool advance(const std::string& id);

    std::vector<std::string> ids;
    std::map<std::string, std::vector<std::string>> alternates;
    std::uint32_t position = 0;  // slots passed
};

// Records of the Tris____ chunk: per corner vertex, texture-vertex and normal index.
using TriangleRecord = std::array<std::uint32_t, 9>;
using Vector3 = std::array<float, 3>;
using TexCoord = std::array<float, 2>;
using Transform = std::array<float, 12>;  // row-major 3x3 rotation, then translation
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// TexVertA: one texture vertex of an atlas.
struct AtlasTexVertex {
    float u = 0;
    float v = 0;
    std::uint32_t image = 0;
};
static_assert(sizeof(AtlasTexVertex) == 12);

// CnrTexVs: the texture vertex of one triangle corner.
struct CornerTexVertex {
    std::uint32_t triangle = 0;
    std::uint32_t corner = 0;
    std::uint32_t texVertex = 0;
};
static_assert(sizeof(CornerTexVertex) == 12);

// The fixed-size head of a Lndmarks record (after the name).
struct LandmarkPoint {
    std::uint32_t triangle = 0;
    float point[3] = {0, 0, 0};
};
static_assert(sizeof(LandmarkPoint) == 16);

}  // namespace TOM

// One loop vertex in file form (float weights): triangle and its first corner vertex (positions
// in a file, ids in memory), and the barycentric weights of the point in that triangle.
struct PackedLoopVertex {
    std::int32_t triangle = 0;
    std::int32_t vertex = 0;
    float weights[3] = {0, 0, 0};
};
static_assert(sizeof(PackedLoopVertex) == 20);

// One loop edge: start and end positions in the packed vertex list.
struct PackedLoopEdge {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};
static_assert(sizeof(PackedLoopEdge) == 8);

// The connectivity of one packed edge: for each of its two half-edges the index of the edge
// whose half-edge follows in the loop (bits 0-30), bit 31 set when that is the second half-edge.
struct PackedLoopLink {
    std::int32_t first = 0;
    std::int32_t second = 0;
};
static_assert(sizeof(PackedLoopLink) == 8);
