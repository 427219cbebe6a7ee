#pragma once
// Triangle meshes of the real test files for tests and benchmarks: binary and ASCII STL here,
// OBJ through the OBJ subset reader; vertices with equal coordinates are merged into one.

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ObjSubset.h"

namespace vmtest {

namespace meshfile {

inline std::string lower(std::string s)
{
    for (char& c : s)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Binary STL: an 80-byte header, a 32-bit count, then 50 bytes a facet (normal, three corners
// as little-endian floats, a 16-bit attribute). Only a file of exactly that size is binary.
inline bool parseBinaryStl(const std::string& data, std::vector<std::array<double, 3>>& corners)
{
    if (data.size() < 84)
        return false;
    std::uint32_t count = 0;
    std::memcpy(&count, data.data() + 80, 4);
    if (std::uint64_t(data.size()) != 84 + 50 * std::uint64_t(count))
        return false;
    corners.reserve(std::size_t(count) * 3);
    for (std::uint64_t f = 0; f < count; ++f) {
        const char* p = data.data() + 84 + 50 * f + 12;
        for (int k = 0; k < 3; ++k) {
            float xyz[3];
            std::memcpy(xyz, p + 12 * k, 12);
            corners.push_back({xyz[0], xyz[1], xyz[2]});
        }
    }
    return true;
}

// ASCII STL: every "vertex x y z" line is a corner, three a facet.
inline bool parseAsciiStl(const std::string& data, std::vector<std::array<double, 3>>& corners,
                          std::string& error)
{
    std::istringstream in(data);
    std::string word;
    while (in >> word) {
        if (word != "vertex")
            continue;
        std::array<double, 3> p{};
        if (!(in >> p[0] >> p[1] >> p[2])) {
            error = "bad vertex line";
            return false;
        }
        corners.push_back(p);
    }
    if (corners.size() % 3 != 0) {
        error = "facet with fewer than three vertices";
        return false;
    }
    return true;
}

}  // namespace meshfile

// Merges corners with equal coordinates and lists the triangles by vertex index; a triangle left
// with a repeated vertex is dropped.
inline void mergeCorners(const std::vector<std::array<double, 3>>& corners, vmtools::ObjMesh& mesh)
{
    mesh = vmtools::ObjMesh();
    std::map<std::array<double, 3>, unsigned> index;
    std::vector<unsigned> ids;
    ids.reserve(corners.size());
    for (const auto& c : corners) {
        const auto [it, added] = index.emplace(c, unsigned(mesh.vertices.size()));
        if (added)
            mesh.vertices.push_back(c);
        ids.push_back(it->second);
    }
    for (std::size_t i = 0; i + 2 < ids.size(); i += 3)
        if (ids[i] != ids[i + 1] && ids[i + 1] != ids[i + 2] && ids[i + 2] != ids[i])
            mesh.triangles.push_back({ids[i], ids[i + 1], ids[i + 2]});
}

// Reads an STL or OBJ file (by its extension, any case) into mesh, equal coordinates merged.
inline bool readMeshFile(const std::string& path, vmtools::ObjMesh& mesh, std::string& error)
{
    std::vector<std::array<double, 3>> corners;
    const std::string ext = meshfile::lower(path.substr(path.find_last_of('.') + 1));
    if (ext == "obj") {
        vmtools::ObjMesh obj;
        if (!vmtools::readObjSubset(path, obj, error))
            return false;
        for (const auto& t : obj.triangles)
            for (unsigned i : t)
                corners.push_back(obj.vertices[i]);
    } else if (ext == "stl") {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            error = "cannot read " + path;
            return false;
        }
        const std::string data = text.str();
        if (!meshfile::parseBinaryStl(data, corners)) {
            if (data.compare(0, 5, "solid") != 0) {
                error = "neither binary nor ASCII STL: " + path;
                return false;
            }
            if (!meshfile::parseAsciiStl(data, corners, error))
                return false;
        }
    } else {
        error = "not an STL or OBJ file: " + path;
        return false;
    }
    mergeCorners(corners, mesh);
    return true;
}

}  // namespace vmtest
