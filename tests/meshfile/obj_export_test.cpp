// OBJ export: files and names, the line forms, numbers that read back exactly, round trips
// through the OBJ reader, and failures that leave nothing under the final names.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/shared_ptr.hpp>

#include "RunAs.h"
#include "Scratch.h"
#include "image/Image.h"
#include "image/PixelTypes.h"
#include "meshfile/ObjExport.h"
#include "meshfile/ObjReader.h"

namespace {

using Pixel = Vorn::RGB<unsigned char>;

// Pairs a surface with the iterator of its texture atlas, because OBJ_Export takes both and build
// fills both.
template <class T>
struct Textured {
    Vorn::Surface<T> s;
    typename Vorn::Surface<T>::AtlasIter atlas;
};

// Every pixel gets red = value, green 0 and blue 255 - value. corners() reads the red of pixel (0,
// 0) to tell images apart after a reread, e.g. 40 for image A and 200 for image B.
boost::shared_ptr<Vorn::ImageA> image(unsigned char value)
{
    auto img = boost::shared_ptr<Vorn::Image<Pixel>>(new Vorn::Image<Pixel>(3, 2));
    for (auto& p : *img)
        p = Pixel(value, 0, 255 - value);
    return img;
}

// Six vertices in two rows, four triangles: two on image A, one on image B, one untextured
// with normals on two corners only; every other corner has a normal.
template <class T>
void build(Textured<T>& m)
{
    auto& s = m.s;
    // The coordinates test how numbers are printed: WithoutAtlasAndNumberForms expects "v 1 0
    // 0.5", "v 0 1 0.1" and "v 1 1 1234567". T(0.1) is not exact in binary, so it also tests exact
    // reading back in float and in double.
    const T pts[6][3] = {{0, 0, 0},      {1, 0, 0.5f},    {2, 0, 0},
                         {0, 1, T(0.1)}, {1, 1, 1234567}, {2.5f, 1, -3}};
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : pts)
        v.push_back(s.addVertex(Vorn::Vertex<T>(p[0], p[1], p[2])));
    m.atlas = s.addTextureAtlas();
    auto& a = m.atlas->second;
    // Index 0 is image A and index 1 is image B; roundTrip expects them written as scan1.png and
    // scan2.png.
    a.images = {image(40), image(200)};
    // Indices into v. Triangles 0 and 1 share edge 0-4, and triangles 2 and 3 share edge 1-5.
    const int tris[4][3] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
    for (int t = 0; t < 4; ++t) {
        const auto tri = s.addTriangle(v[tris[t][0]], v[tris[t][1]], v[tris[t][2]]);
        Vorn::HalfEdge<T>* h = tri->second.halfEdge;
        // Walks the triangle's three half-edges through next, so k counts its corners from the
        // half-edge stored on the triangle.
        for (int k = 0; k < 3; ++k, h = h->next) {
            const Vorn::Vertex<T>& p = h->vertex->second;
            // Triangles 0 and 1 take image A, triangle 2 takes image B, and triangle 3 is left
            // untextured.
            if (t < 3) {
                Vorn::TexVertex<T> tv;
                tv.u = p.x / T(3);
                // Adding t gives a shared vertex different coordinates in each triangle. For
                // example, vertex 4 at (1, 1) gets u = 1/3 with v = 1/7 in triangle 0 and v = 1/7
                // + 1 in triangle 1, so the export must keep texture coordinates per corner.
                tv.v = p.y / T(7) + T(t);
                tv.image = a.images[t < 2 ? 0 : 1].get();
                // Each corner gets a texture vertex of its own; none is shared between corners.
                a.attachTexVertexFirst(h, a.addTexVertex(tv));
            }
            // Triangle 3 gets normals on corners k = 0 and 1 only. Without its third normal, the
            // file writes it as a bare "f 2 6 5".
            if (t < 3 || k < 2) {
                // The normal (x, 1, t/3) depends on the triangle, so one vertex carries a
                // different normal in each triangle.
                const T n[3] = {p.x, T(1), T(t) / T(3)};
                s.setHalfEdgeNormal(h, s.addNormal(n));
            }
        }
    }
}

// t[0..8] is a row-major 3 x 3 matrix and t[9..11] a translation. The translation is left out for
// normals. With roundTrip's transform, (1, 0, 0.5) becomes (0.25, -6, 0.5 + 1e-7).
template <class T>
void apply(const T* t, const T p[3], T out[3], bool translate)
{
    out[0] = t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + (translate ? t[9] : T(0));
    out[1] = t[3] * p[0] + t[4] * p[1] + t[5] * p[2] + (translate ? t[10] : T(0));
    out[2] = t[6] * p[0] + t[7] * p[1] + t[8] * p[2] + (translate ? t[11] : T(0));
}

// Per corner (triangle by its sorted vertex ids, then vertex id): position, normal, texture
// coordinates and the first pixel of its image.
template <class T>
struct CornerData {
    std::array<T, 3> n{};
    bool hasNormal = false;
    T u = 0, v = 0;
    // The red channel identifies the image, because a reread surface holds new image objects that
    // cannot be compared by address.
    int pixel = -1;  // red of the image's pixel, -1 untextured
    // The defaulted comparison checks every member exactly, so comparing two maps of corners
    // tolerates no rounding.
    bool operator==(const CornerData&) const = default;
};

// The key is the triangle's sorted vertex ids plus the corner's own vertex id. This makes the map
// independent of triangle order and of which half-edge a triangle starts at. A non-null transform
// turns only the normals.
template <class T>
std::map<std::pair<std::array<unsigned, 3>, unsigned>, CornerData<T>> corners(Vorn::Surface<T>& s,
                                                                              const T* transform)
{
    std::map<std::pair<std::array<unsigned, 3>, unsigned>, CornerData<T>> out;
    // Only the first atlas is read. With no atlas, every corner stays untextured with pixel -1.
    Vorn::TextureAtlas<T>* atlas = s.numAtlases() ? &s.atlasesBegin()->second : nullptr;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        std::array<unsigned, 3> ids;
        for (unsigned k = 0; k < 3; ++k)
            ids[k] = t->second.vertex(k)->first;
        std::sort(ids.begin(), ids.end());
        const bool textured = atlas && atlas->hasTexture(t);
        Vorn::HalfEdge<T>* h = t->second.halfEdge;
        // The file holds a triangle's normals only when all three corners have one.
        bool allNormals = true;
        // Three steps of next bring h back to the triangle's first half-edge, so the second loop
        // starts where this one did.
        for (int k = 0; k < 3; ++k, h = h->next)
            allNormals = allNormals && h->normal != Vorn::Surface<T>::nullNormal;
        for (int k = 0; k < 3; ++k, h = h->next) {
            CornerData<T> c;
            if (allNormals) {
                c.hasNormal = true;
                const T n[3] = {h->normal->second.nx, h->normal->second.ny, h->normal->second.nz};
                T r[3];
                if (transform)
                    apply(transform, n, r, false);
                else
                    std::copy(n, n + 3, r);
                c.n = {r[0], r[1], r[2]};
            }
            if (textured) {
                // The front of the queue is the texture vertex build attached to this corner.
                const auto& tv = atlas->texVertexQueue(h).front()->second;
                c.u = tv.u;
                c.v = tv.v;
                c.pixel = Vorn::imageCast<Pixel>(tv.image)->pixel(0, 0)[0];
            }
            out[{ids, h->vertex->first}] = c;
        }
    }
    return out;
}

template <class T>
void roundTrip()
{
    Textured<T> m;
    build(m);
    vmtest::ScratchDir dir;
    // This is a quarter turn about z plus the translation (0.25, -7, 1e-7). Adding 1e-7 to z
    // values of 0 or 1234567 checks that enough digits are written for the exact comparisons
    // below.
    const T transform[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, T(0.25), T(-7), T(1e-7)};
    std::string error;
    ASSERT_TRUE(Vorn::OBJ_Export(dir.file("scan.obj"), m.s, m.atlas, ".png", transform, error))
        << error;
    EXPECT_TRUE(dir.exists("scan.mtl"));
    EXPECT_TRUE(dir.exists("scan1.png"));
    EXPECT_TRUE(dir.exists("scan2.png"));
    // material0 has no map_Kd line. Each image then gets a material and a numbered file, starting
    // at 1.
    EXPECT_EQ(dir.read("scan.mtl"),
              "newmtl material0\nnewmtl material1\nmap_Kd scan1.png\nnewmtl material2\n"
              "map_Kd scan2.png\n");

    Vorn::Surface<T> back;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadOBJ(dir.file("scan.obj"), back, error)) << error;
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(back.numVertices(), m.s.numVertices());
    // Vertices are paired in iteration order, and values must match exactly, not merely nearly.
    for (auto v = m.s.vertsBegin(), w = back.vertsBegin(); v != m.s.vertsEnd(); ++v, ++w) {
        const T p[3] = {v->second.x, v->second.y, v->second.z};
        T q[3];
        apply(transform, p, q, true);
        EXPECT_EQ(w->second.x, q[0]);
        EXPECT_EQ(w->second.y, q[1]);
        EXPECT_EQ(w->second.z, q[2]);
    }
    // The reread normals are already turned, so they are compared with the original's normals
    // after applying the transform. The cast lets T be deduced, because a bare nullptr cannot
    // match const T*.
    EXPECT_EQ(corners(back, static_cast<const T*>(nullptr)), corners(m.s, transform));
    EXPECT_EQ(back.atlasesBegin()->second.images.size(), 2u);
}

TEST(ObjExport, RoundTripDouble)
{
    roundTrip<double>();
}

TEST(ObjExport, RoundTripFloat)
{
    roundTrip<float>();
}

// The identity leaves coordinates as stored, so the tests can check the exact text.
const double kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

TEST(ObjExport, WithoutAtlasAndNumberForms)
{
    Textured<double> m;
    build(m);
    vmtest::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(
        Vorn::OBJ_Export(dir.file("plain.obj"), m.s, m.s.atlasesEnd(), ".png", kIdentity, error));
    EXPECT_FALSE(dir.exists("plain.mtl"));
    const std::string text = dir.read("plain.obj");
    EXPECT_EQ(text.find("mtllib"), std::string::npos);
    EXPECT_EQ(text.find("vt "), std::string::npos);
    EXPECT_EQ(text.find("usemtl"), std::string::npos);
    // Exactly 39 characters: integers are printed without a point, and 0.1 in its short form.
    EXPECT_EQ(text.substr(0, 39), "v 0 0 0\nv 1 0 0.5\nv 2 0 0\nv 0 1 0.1\nv 1");
    EXPECT_NE(text.find("v 1 1 1234567\n"), std::string::npos);
    // Triangle 0 (vertices 0, 1, 4) written 1-based, with normals numbered in the order written
    // and an empty texture slot.
    EXPECT_NE(text.find("f 1//1 2//2 5//3\n"), std::string::npos);
    // This is triangle 3 (vertices 1, 5, 4).
    EXPECT_NE(text.find("f 2 6 5\n"), std::string::npos);  // normals on two corners only
}

TEST(ObjExport, SpacesInTheNameBecomeUnderscores)
{
    Textured<double> m;
    build(m);
    vmtest::ScratchDir dir;
    // The trailing slash makes a folder. Its name keeps its blank, while the exported file names
    // do not.
    dir.put("my folder/");
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(
        Vorn::OBJ_Export(dir.file("my folder/a b c.obj"), m.s, m.atlas, ".png", kIdentity, error))
        << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[IFO][OBJ_Export]Replace whitespace with _\n"
              "[IFO][OBJ_Export]Replace whitespace with _\n");
    EXPECT_TRUE(dir.exists("my folder/a_b_c.obj"));
    EXPECT_TRUE(dir.exists("my folder/a_b_c.mtl"));
    EXPECT_TRUE(dir.exists("my folder/a_b_c1.png"));
    // The mtllib line names the material file without its folder.
    EXPECT_EQ(dir.read("my folder/a_b_c.obj").substr(0, 18), "mtllib a_b_c.mtl\nv");
}

TEST(ObjExport, OneImageAndNoTriangles)
{
    vmtest::ScratchDir dir;
    std::string error;
    Vorn::Surface<double> s;
    auto atlas = s.addTextureAtlas();
    s.addVertex(Vorn::Vertex<double>(1, 2, 3));
    // An atlas with no images and a surface with no triangles.
    ASSERT_TRUE(Vorn::OBJ_Export(dir.file("e.obj"), s, atlas, ".png", kIdentity, error));
    EXPECT_EQ(dir.read("e.mtl"), "");
    // Even with no images, the .obj names its material file.
    EXPECT_EQ(dir.read("e.obj"), "mtllib e.mtl\nv 1 2 3\n");

    Textured<double> m;
    build(m);
    // Drops image B. The loop then repoints every texture vertex to image A, so none refers to the
    // dropped image.
    m.atlas->second.images.resize(1);
    auto& a = m.atlas->second;
    for (auto tv = a.texVerticesBegin(); tv != a.texVerticesEnd(); ++tv)
        tv->second.image = a.images[0].get();
    ASSERT_TRUE(Vorn::OBJ_Export(dir.file("one.obj"), m.s, m.atlas, ".png", kIdentity, error));
    // A lone image is written as one.png, with no number.
    EXPECT_EQ(dir.read("one.mtl"), "newmtl material0\nnewmtl material1\nmap_Kd one.png\n");
}

TEST(ObjExport, FailuresLeaveNothingUnderTheFinalNames)
{
    Textured<double> m;
    build(m);
    vmtest::ScratchDir dir;
    dir.put("old.obj", "earlier");
    std::string error;
    EXPECT_FALSE(
        Vorn::OBJ_Export(dir.file("old.obj"), m.s, m.atlas, ".nosuchformat", kIdentity, error));
    EXPECT_EQ(error, "failed to save texture image : old1.nosuchformat");
    EXPECT_EQ(dir.read("old.obj"), "earlier");
    EXPECT_FALSE(dir.exists("old.mtl"));
    std::vector<std::string> left;
    // Lists the folder to show that no temporary or partial files remain.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old.obj"});

    error.clear();
    // The folder "none" does not exist, so the .obj cannot be opened.
    EXPECT_FALSE(Vorn::OBJ_Export(dir.file("none/x.obj"), m.s, m.atlas, ".png", kIdentity, error));
    EXPECT_EQ(error, "could not open " + dir.file("none/x.obj") +
                         " for writing: No such file or directory");
}

// A name of the set that cannot be taken (a folder is in the way) fails the whole export: the
// earlier files of those names stay as they were, and no written file is left behind.
TEST(ObjExport, AllFilesOrNone)
{
    Textured<double> m;
    build(m);
    // In each case a folder takes one of the final names.
    const struct {
        const char* blocked;
        const char* error;  // '@' stands for the folder
    } cases[] = {
        {"old.mtl/", "could not open @/old.mtl for writing"},
        {"old2.png/", "failed to save texture image : old2.png"},
        {"old.obj/", "could not open @/old.obj for writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        vmtest::ScratchDir dir;
        dir.put(c.blocked);
        const std::vector<std::pair<std::string, std::string>> earlier = {
            {"old.obj", "earlier obj"}, {"old.mtl", "earlier mtl"}, {"old1.png", "earlier png"}};
        for (const auto& [name, text] : earlier)
            if (!dir.exists(name))
                dir.put(name, text);
        const std::vector<std::string> before = vmtest::folderEntries(dir.path());
        std::string error;
        EXPECT_FALSE(Vorn::OBJ_Export(dir.file("old.obj"), m.s, m.atlas, ".png", kIdentity, error));
        std::string expected = c.error;
        if (const std::size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, dir.path().string());
        EXPECT_EQ(error, expected);
        EXPECT_EQ(vmtest::folderEntries(dir.path()), before);
        for (const auto& [name, text] : earlier)
            if (std::filesystem::is_regular_file(dir / name)) {
                EXPECT_EQ(dir.read(name), text) << name;
            }
    }
}

// An earlier file of the set that this process may not write fails the whole export, whoever may
// read it: every earlier file stays as it was and nothing is left behind. As root the export runs
// as another user, since root may write any file.
TEST(ObjExport, AFileThisProcessMayNotWriteFailsTheExport)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    Textured<double> m;
    build(m);
    const struct {
        const char* locked;
        const char* error;  // '@' stands for the folder
    } cases[] = {
        {"old.obj", "could not open @/old.obj for writing"},
        {"old.mtl", "could not open @/old.mtl for writing"},
        {"old2.png", "failed to save texture image : old2.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        vmtest::ScratchDir dir;
        const std::vector<std::pair<std::string, std::string>> earlier = {
            {"old.obj", "earlier obj"}, {"old.mtl", "earlier mtl"}, {"old2.png", "earlier png"}};
        for (const auto& [name, text] : earlier) {
            dir.put(name, text);
            // Hands the files to the other user, so only the permission set below stops writing.
            ASSERT_EQ(::chown(dir.file(name).c_str(), user.uid, user.gid), 0);
        }
        // With no permissions, the owner may not write the file either.
        std::filesystem::permissions(dir / c.locked, std::filesystem::perms::none);
        // Lets the other user create files in the scratch folders.
        vmtest::openFoldersToEveryone(dir.path());
        std::string expected = c.error;
        if (const std::size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, dir.path().string());
        // The lambda returns 0 only when the export fails with exactly the expected message.
        const int result = vmtest::runAs(user, [&] {
            std::string error;
            const bool ok =
                Vorn::OBJ_Export(dir.file("old.obj"), m.s, m.atlas, ".png", kIdentity, error);
            return !ok && error == expected ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
        // Gives read permission back so the test can compare the file's content.
        std::filesystem::permissions(dir / c.locked, std::filesystem::perms::owner_read);
        EXPECT_EQ(vmtest::folderEntries(dir.path()),
                  (std::vector<std::string>{"old.mtl", "old.obj", "old2.png"}));
        for (const auto& [name, text] : earlier)
            EXPECT_EQ(dir.read(name), text) << name;
    }
}

// A successful export over earlier files replaces every one of them and leaves nothing else.
TEST(ObjExport, ReplacesEarlierFiles)
{
    Textured<double> m;
    build(m);
    vmtest::ScratchDir dir;
    dir.put("old.obj", "earlier obj");
    dir.put("old1.png", "earlier png");
    std::string error;
    ASSERT_TRUE(Vorn::OBJ_Export(dir.file("old.obj"), m.s, m.atlas, ".png", kIdentity, error))
        << error;
    // No file of the export is left under any other name.
    EXPECT_EQ(vmtest::folderEntries(dir.path()),
              (std::vector<std::string>{"old.mtl", "old.obj", "old1.png", "old2.png"}));
    EXPECT_EQ(dir.read("old.obj").substr(0, 15), "mtllib old.mtl\n");
    // The earlier image under old1.png is overwritten by the exported one.
    EXPECT_NE(dir.read("old1.png"), "earlier png");
}

}  // namespace
