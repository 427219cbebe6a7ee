#pragma once
// The extras of a capture surface in a TOM file, written after its geometry and textures:
// landmarks, the area (its whole triangles as the triangle selection, the loops through its cut
// triangles as packed boundary loops), named loop sets and the transform. Inside the file every
// triangle and vertex is named by its position in the Tris____ and Vertices records, never by
// its id.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "camera/AppSurface.h"

namespace TOM {
class Reader;
class Writer;
}  // namespace TOM

namespace Vorn {

// Id -> position in the records a save wrote; only ids that differ from their position are
// stored, so dense ids cost nothing.
class TomPositionMap {
public:
    void add(unsigned id, std::uint32_t position);
    std::uint32_t operator()(unsigned id) const;

private:
    std::unordered_map<unsigned, std::uint32_t> moved_;
};

// Writes the extras in chunk order: landmarks by name, the area's whole triangles, its boundary
// loops when it has cut triangles, the named loop sets by name and the transform. Left out, each
// with a line on standard error: a landmark on no triangle and loops with a vertex on no
// triangle, which could not be read back. Always true; write failures show in the writer.
bool writeTOMExtras(TOM::Writer& writer, const AppSurface<double>& surface,
                    const TomPositionMap& trianglePosition, const TomPositionMap& vertexPosition);

// The handles the loader made for the file's Tris____ and Vertices records, by position; a
// rejected triangle holds the null triangle handle.
using TomTriangleHandles = std::vector<Surface<double>::TriangleIter>;
using TomVertexHandles = std::vector<Surface<double>::VertexIter>;

// Reads the extras into surface and sets its texture kind from the header. A position past the
// handle lists fails the reader with "landmark triangle position out of range", "selected
// triangle position out of range" or "loop vertex position out of range". Left out, each with a
// line on standard error (naming the file at path, when given): a landmark or selected triangle
// at a rejected triangle, a landmark whose name an earlier one has (the first is kept), loops
// with a vertex there, a loop set that does not read, and boundary loops that do not read or do
// not make an area (the selection is then the area; one line for the whole area). Always true:
// problems show in the reader.
bool readTOMExtras(TOM::Reader& reader, AppSurface<double>& surface,
                   const TomTriangleHandles& triangles, const TomVertexHandles& vertices,
                   const std::string& path = std::string());

}  // namespace Vorn
