#pragma once
// The real OBJ meshes the surface tests build (under realdataDir() / "mesh"): closed, open,
// several components, genus 1.

namespace vmtest {

inline constexpr const char* kRealMeshes[] = {
    "trimesh/ico4uv.obj",
    "trimesh/fuze.obj",
    "trimesh/capsule.obj",
    "trimesh/rabbit.obj",
    "trimesh/groups.obj",
    "tinyobjloader/map-bump.obj",
    "tinyobjloader/catmark_torus_creases0.obj",
};

}  // namespace vmtest
