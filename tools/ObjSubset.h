#pragma once
// The small subset of Wavefront OBJ that surface-stats and the surface tests read: "v" lines
// (x y z) and "f" lines (1-based or negative vertex indices; anything after a '/' in a corner is
// ignored; polygons are split into triangles fanned from their first corner). Other lines are
// skipped. A file saved as UTF-16 is named, not read. A file is read line by line, a line's words
// one at a time: it costs the mesh it holds and its longest line, not its whole size.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vmtools {

struct ObjMesh {
    std::vector<std::array<double, 3>> vertices;
    // The line of each vertex, for messages about it (OBJ only: empty for STL).
    std::vector<std::size_t> vertexLines;
    // Corners as 0-based vertex indices, in the file's winding.
    std::vector<std::array<unsigned, 3>> triangles;
};

// Reads path into mesh. On failure returns false with a one-line reason in error, naming the
// line for a bad line (a coordinate that is no finite number, "nan" or "inf", among them).
bool readObjSubset(const std::string& path, ObjMesh& mesh, std::string& error);

// The same for text already in memory.
bool parseObjSubset(const std::string& text, ObjMesh& mesh, std::string& error);

// STL, binary or ASCII ("facet ... vertex x y z ..."): corners at exactly equal positions become
// one vertex, in order of first appearance; facets with two equal corners are dropped.
bool readStlSubset(const std::string& path, ObjMesh& mesh, std::string& error);
bool parseStlSubset(const std::string& bytes, ObjMesh& mesh, std::string& error);

// readStlSubset for names ending in ".stl" (any case), readObjSubset otherwise.
bool readMeshSubset(const std::string& path, ObjMesh& mesh, std::string& error);

}  // namespace vmtools
