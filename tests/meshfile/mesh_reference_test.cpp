// The OBJ and STL readers against tinyobjloader and assimp over every real file, and exported
// OBJ files read back by tinyobjloader.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>
#include <assimp/Importer.hpp>

#include "Scratch.h"
#include "meshfile/ObjExport.h"
#include "meshfile/ObjReader.h"
#include "meshfile/StlReader.h"
#include "meshfile/SurfaceVolume.h"
#include "platform/StringUtil.h"
#include "realdata.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> realFiles(const std::string& extension)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(vmtest::realdataDir() / "mesh"))
        if (e.is_regular_file() && endsWithIgnoreCase(e.path().string(), extension))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string relative(const std::string& path)
{
    return fs::relative(path, vmtest::realdataDir() / "mesh").string();
}

// Files that one of the readers refuses: whether we load them and whether tinyobjloader does.
struct Outcome {
    bool ours;
    bool tiny;
};
const std::map<std::string, Outcome> kObjRefused = {
    // Material library names with blanks: each word is a name of its own.
    {"tinyobjloader/mtl filename with whitespace issue46.obj", {false, true}},
    // A material file or a texture image that is not there (tinyobjloader does not load images).
    {"tinyobjloader/colorspace-issue-184.obj", {false, true}},
    {"tinyobjloader/issue-248-texres-texopt.obj", {false, true}},
    {"tinyobjloader/texture-options-issue-85.obj", {false, true}},
    {"tinyobjloader/texture-filename-with-whitespace.obj", {false, true}},
    {"tinyobjloader/issue-244-mtl-searchpaths.obj", {false, true}},
    {"tinyobjloader/mtllib-multiple-files-issue-112.obj", {false, true}},
    {"tinyobjloader/issue-92.obj", {false, true}},
    // Faces with fewer than three corners, references that name nothing, numbers that are not.
    {"tinyobjloader/invalid-face-definition.obj", {false, true}},
    {"tinyobjloader/invalid-relative-vertex-index.obj", {false, true}},
    {"tinyobjloader/invalid-relative-texture-index.obj", {false, true}},
    {"tinyobjloader/issue-140-zero-face-idx.obj", {false, false}},
    {"trimesh/cubevt.obj", {false, true}},
    {"tinyobjloader/test-nan.obj", {false, true}},
};

TEST(ObjReference, EveryRealFileAgreesWithTinyObjLoader)
{
    VM_REQUIRE_REALDATA();
    for (const std::string& path : realFiles(".obj")) {
        const std::string name = relative(path);
        SCOPED_TRACE(name);
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        const bool ours = Vorn::loadOBJ(path, s, error);
        const std::string err = testing::internal::GetCapturedStderr();

        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, terr;
        const bool tiny = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &terr, path.c_str(),
                                           fs::path(path).parent_path().c_str(), false);
        const auto refused = kObjRefused.find(name);
        if (refused != kObjRefused.end()) {
            EXPECT_EQ(ours, refused->second.ours) << error;
            EXPECT_EQ(tiny, refused->second.tiny) << terr;
            continue;
        }
        ASSERT_TRUE(ours) << error;
        ASSERT_TRUE(tiny) << terr;
        ASSERT_EQ(s.numVertices() * 3, attrib.vertices.size());
        std::size_t i = 0;
        for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v, i += 3) {
            const double p[3] = {v->second.x, v->second.y, v->second.z};
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(std::abs(p[k] - attrib.vertices[i + k]),
                          1e-12 * std::abs(attrib.vertices[i + k]))
                    << "vertex " << i / 3;
        }
        std::uint64_t expected = 0;
        for (const auto& shape : shapes)
            for (unsigned char fv : shape.mesh.num_face_vertices)
                expected += fv == 3 ? 1 : fv == 4 ? 2 : 0;
        // One line names the first refused triangle and counts the rest.
        std::uint64_t rejected = 0;
        if (const std::size_t at = err.find(" was rejected."); at != std::string::npos) {
            rejected = 1;
            const std::string more = " was rejected. (and ";
            if (err.compare(at, more.size(), more) == 0)
                rejected += std::stoull(err.substr(at + more.size()));
        }
        EXPECT_EQ(s.numTriangles(), expected - rejected);
        EXPECT_TRUE(s.checkConsistency(false));
    }
}

TEST(ObjReference, Capsule)
{
    VM_REQUIRE_REALDATA();
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        Vorn::loadOBJ((vmtest::realdataDir() / "mesh/trimesh/capsule.obj").string(), s, error))
        << error;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.numVertices(), 5252u);
    EXPECT_EQ(s.numTriangles(), 10200u);
    ASSERT_EQ(s.numAtlases(), 1u);
    auto& atlas = s.atlasesBegin()->second;
    ASSERT_EQ(atlas.images.size(), 1u);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        ASSERT_TRUE(atlas.hasTexture(t));
}

using Corner = std::array<float, 3>;
using Triple = std::array<Corner, 3>;

Triple sorted(Triple t)
{
    std::sort(t.begin(), t.end());
    return t;
}

std::string describe(const std::vector<Triple>& list)
{
    if (list.empty())
        return "none";
    char text[256];
    const Triple& t = list.front();
    std::snprintf(text, sizeof text, "(%.9g %.9g %.9g) (%.9g %.9g %.9g) (%.9g %.9g %.9g)", t[0][0],
                  t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1], t[2][2]);
    return text;
}

// Loads as the surface loader does.
bool loadStl(const std::string& path, Vorn::Surface<double>& s, std::string& error,
             std::string& err)
{
    testing::internal::CaptureStderr();
    const bool ok = Vorn::loadSTL(path, &s, error);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

// Files whose components meet at single points: components never share vertices, so each such
// point exists once more per extra component.
const std::map<std::string, std::size_t> kComponentsTouching = {{"trimesh/teapot.stl", 1}};
// A binary file of no facets, which assimp refuses; we read an empty surface.
const std::set<std::string> kAssimpRefuses = {"trimesh/emptyIO_stl_empty_bin.stl"};
// A binary file whose header starts with "solid": assimp takes it for ASCII and reads no facet.
const std::set<std::string> kAssimpReadsNothing = {"numpy-stl/stl_binary_HalfDonut.stl"};
// Files of which assimp reads fewer facets than they hold: our count, then assimp's.
const std::map<std::string, std::pair<std::size_t, std::size_t>> kAssimpShort = {
    {"numpy-stl/stl_ascii_HalfDonut.stl", {288, 287}},
};

TEST(StlReference, EveryRealFileAgreesWithAssimp)
{
    VM_REQUIRE_REALDATA();
    for (const std::string& path : realFiles(".stl")) {
        const std::string name = relative(path);
        SCOPED_TRACE(name);
        Vorn::Surface<double> s;
        std::string error, err;
        ASSERT_TRUE(loadStl(path, s, error, err)) << error;
        Vorn::Surface<double> probe;
        std::string probeError;
        const bool binary = Vorn::loadBinarySTL(path, &probe, probeError);

        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        if (kAssimpRefuses.count(name)) {
            EXPECT_EQ(scene, nullptr);
            EXPECT_EQ(s.numTriangles(), 0u);
            continue;
        }
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        std::multiset<Triple> theirs;
        std::set<Corner> points;
        // Every solid of a file is read, so all of assimp's meshes are compared.
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[m];
            for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                const aiFace& face = mesh->mFaces[f];
                ASSERT_EQ(face.mNumIndices, 3u);
                Triple t;
                for (int k = 0; k < 3; ++k) {
                    const aiVector3D& p = mesh->mVertices[face.mIndices[k]];
                    t[k] = {p.x, p.y, p.z};
                }
                // Degenerate as our reader sees it: a repeated point, or no winding in float.
                if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
                    continue;
                const float a[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
                const float b[3] = {t[2][0] - t[1][0], t[2][1] - t[1][1], t[2][2] - t[1][2]};
                const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                    a[0] * b[1] - a[1] * b[0]};
                if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) == 0.0f)
                    continue;
                theirs.insert(sorted(t));
                for (const Corner& c : t)
                    points.insert(c);
            }
        }
        std::multiset<Triple> ours;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
            Triple tr;
            for (unsigned k = 0; k < 3; ++k) {
                const auto& v = t->second.vertex(k)->second;
                tr[k] = {float(v.x), float(v.y), float(v.z)};
            }
            ours.insert(sorted(tr));
        }
        if (kAssimpReadsNothing.count(name)) {
            EXPECT_TRUE(theirs.empty());
            EXPECT_GT(ours.size(), 0u);
            continue;
        }
        if (const auto short_ = kAssimpShort.find(name); short_ != kAssimpShort.end()) {
            EXPECT_EQ(ours.size(), short_->second.first);
            EXPECT_EQ(theirs.size(), short_->second.second);
            continue;
        }
        if (!binary) {
            // assimp's text-to-number conversion is not correctly rounded: ASCII files agree
            // to a few units in the last place.
            ASSERT_EQ(ours.size(), theirs.size());
            auto o = ours.begin();
            for (auto t = theirs.begin(); t != theirs.end(); ++t, ++o)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR((*o)[c][k], (*t)[c][k], 1e-6 * (1 + std::abs((*t)[c][k])))
                            << describe({*o}) << " against " << describe({*t});
        } else {
            std::vector<Triple> onlyOurs, onlyTheirs;
            std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                                std::back_inserter(onlyOurs));
            std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                                std::back_inserter(onlyTheirs));
            EXPECT_TRUE(onlyOurs.empty() && onlyTheirs.empty())
                << ours.size() << " facets against " << theirs.size() << "; first of ours alone "
                << describe(onlyOurs) << "; first of theirs alone " << describe(onlyTheirs);
        }
        if (err.find("non-manifold edge") == std::string::npos) {
            const auto touching = kComponentsTouching.find(name);
            EXPECT_EQ(
                s.numVertices(),
                points.size() + (touching != kComponentsTouching.end() ? touching->second : 0));
        }
        EXPECT_TRUE(s.checkConsistency(true));
    }
}

TEST(StlReference, TeapotWithZeroNormalsKeepsItsVolume)
{
    VM_REQUIRE_REALDATA();
    Vorn::Surface<double> s;
    std::string error, err;
    ASSERT_TRUE(
        loadStl((vmtest::realdataDir() / "mesh/trimesh/teapot.stl").string(), s, error, err));
    EXPECT_GT(Vorn::signedVolume(s), 0);
}

TEST(ObjReference, ExportReadByTinyObjLoader)
{
    VM_REQUIRE_REALDATA();
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(
        Vorn::loadOBJ((vmtest::realdataDir() / "mesh/trimesh/capsule.obj").string(), s, error));
    testing::internal::GetCapturedStderr();
    vmtest::ScratchDir dir;
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(Vorn::OBJ_Export(dir.file("out.obj"), s, s.atlasesBegin(), ".jpg", identity, error))
        << error;
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, terr;
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &terr,
                                 dir.file("out.obj").c_str(), dir.path().c_str(), false))
        << terr;
    ASSERT_EQ(attrib.vertices.size(), 3 * s.numVertices());
    std::size_t i = 0;
    // tinyobjloader's own number parser is not correctly rounded: agreement to 1e-12.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v, i += 3) {
        const double p[3] = {v->second.x, v->second.y, v->second.z};
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(attrib.vertices[i + k] - p[k]), 1e-12 * std::abs(p[k]));
    }
    std::size_t faces = 0;
    for (const auto& shape : shapes)
        faces += shape.mesh.num_face_vertices.size();
    EXPECT_EQ(faces, s.numTriangles());
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials[0].diffuse_texname, "out.jpg");
}

}  // namespace
