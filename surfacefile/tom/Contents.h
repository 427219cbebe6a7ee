#pragma once
// Everything a TOM file holds, read in the canonical calling order and written back through the
// writer in the same order: the form in which a file is checked, listed or copied whole.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "surfacefile/metadata/Metadata.h"
#include "surfacefile/tom/Format.h"

namespace TOM {

class Reader;
class Writer;

struct ImageChunk {
    std::string id;     // ThumbPNG, ThumbJPG, TxtrPNG_, TxtrJPGA, ...
    std::string bytes;  // the image file
};

struct AtlasGroup {
    std::string name;
    std::vector<std::uint32_t> images;
    std::vector<AtlasTexVertex> texVertices;
    std::vector<CornerTexVertex> corners;
};

struct Landmark {
    std::string name;
    LandmarkPoint point;
};

struct LoopSetGroup {
    std::string name;
    std::vector<PackedLoopVertex> vertices;
    std::vector<std::int32_t> modes;
    std::vector<PackedLoopEdge> edges;
    std::vector<PackedLoopLink> links;
};

// An empty vector stands for an absent chunk (record chunks are never written empty).
struct Contents {
    std::optional<ImageChunk> thumbnail;
    bool hasMetadata = false;  // the Metadata chunk was read whole
    Metadata metadata;         // what was read of it
    std::vector<std::uint32_t> vertexIds;
    std::vector<Vector3> vertices;
    std::vector<TexCoord> texVertices;
    std::vector<Vector3> normals;
    std::vector<std::uint32_t> triangleIds;
    std::vector<TriangleRecord> triangles;
    std::vector<ImageChunk> images;
    std::vector<AtlasGroup> atlases;
    std::vector<Landmark> landmarks;
    std::optional<std::set<std::uint32_t>> selection;
    std::vector<PackedLoopVertex> loopVertices;
    std::vector<std::int32_t> loopModes;
    std::vector<PackedLoopEdge> loopEdges;
    std::vector<LoopSetGroup> loopSets;
    std::optional<Transform> transform;
};

// Reads a freshly constructed reader's file through every operation in the canonical order
// (the thumbnail and the texture images found with findChunk, their bytes taken from file).
// Goes on after a problem as far as the reader lets it; the result is reader.failed.
bool readContents(Reader& reader, std::FILE* file, Contents& contents);

// Writes contents through writer in the same order (images as streamed chunks); false when an
// image could not be written. The caller closes the writer.
bool writeContents(Writer& writer, std::FILE* file, const Contents& contents);

}  // namespace TOM
