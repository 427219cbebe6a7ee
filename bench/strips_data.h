#pragma once
// The meshes of the strip benchmarks, shared with their anchor: the 1M-triangle grid of the
// surface benchmarks and a real mesh of ../shared/realdata/mesh as triangle lists.

#include <string>
#include <vector>

#include "ObjSubset.h"
#include "RealdataDir.h"
#include "surface_grid.h"

namespace benchstrips {

struct Mesh {
    std::string name;
    vmtools::ObjMesh mesh;
};

inline std::vector<Mesh> meshes()
{
    vmtest::requireRealFiles("strips", {"mesh/trimesh/capsule.obj"});
    std::vector<Mesh> out;
    Mesh grid{"grid708", {}};
    const benchsurf::Grid& g = benchsurf::grid();
    grid.mesh.vertices = g.points;
    grid.mesh.triangles = g.faces;
    out.push_back(std::move(grid));
    Mesh real{"capsule.obj", {}};
    std::string error;
    if (vmtools::readMeshSubset((vmtest::realdataDir() / "mesh/trimesh/capsule.obj").string(),
                                real.mesh, error))
        out.push_back(std::move(real));
    return out;
}

}  // namespace benchstrips
