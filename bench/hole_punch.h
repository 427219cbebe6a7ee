#pragma once
// Holes punched into a closed triangle list, shared by the hole-filling benchmark and its anchor:
// the faces with a corner within rings - 1 edge steps of a seed vertex are dropped.

#include <array>
#include <set>
#include <string>
#include <vector>

#include "ObjSubset.h"
#include "RealdataDir.h"

namespace benchholes {

inline const char* const kMeshes[] = {"trimesh/ico4uv.obj", "trimesh/fuze.obj",
                                      "trimesh/busted.STL", "trimesh/round.stl"};

struct Case {
    std::string name;
    vmtools::ObjMesh mesh;  // faces of the punched mesh
    int holes = 0;
};

inline vmtools::ObjMesh punch(const vmtools::ObjMesh& in, const std::vector<unsigned>& seeds,
                              int rings)
{
    std::vector<std::set<unsigned>> nbr(in.vertices.size());
    for (const auto& f : in.triangles)
        for (int k = 0; k < 3; ++k) {
            nbr[f[k]].insert(f[(k + 1) % 3]);
            nbr[f[k]].insert(f[(k + 2) % 3]);
        }
    std::set<unsigned> inner(seeds.begin(), seeds.end());
    for (int r = 1; r < rings; ++r) {
        std::set<unsigned> grown = inner;
        for (unsigned v : inner)
            grown.insert(nbr[v].begin(), nbr[v].end());
        inner = grown;
    }
    vmtools::ObjMesh out;
    out.vertices = in.vertices;
    for (const auto& f : in.triangles)
        if (!inner.count(f[0]) && !inner.count(f[1]) && !inner.count(f[2]))
            out.triangles.push_back(f);
    return out;
}

// Per mesh and ring size 1 to 3: five holes around seeds spread over the vertex list.
inline std::vector<Case> cases()
{
    std::vector<std::string> real;
    for (const char* name : kMeshes)
        real.push_back(std::string("mesh/") + name);
    vmtest::requireRealFiles("hole_filling", real);
    std::vector<Case> out;
    for (const char* name : kMeshes) {
        vmtools::ObjMesh mesh;
        std::string error;
        if (!vmtools::readMeshSubset((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
            continue;
        for (int rings = 1; rings <= 3; ++rings) {
            std::vector<unsigned> seeds;
            for (unsigned k = 0; k < 5; ++k)
                seeds.push_back(unsigned((2 * k + 1) * mesh.vertices.size() / 11));
            out.push_back({std::string(name) + " " + std::to_string(rings) + "-ring",
                           punch(mesh, seeds, rings), 5});
        }
    }
    return out;
}

}  // namespace benchholes
