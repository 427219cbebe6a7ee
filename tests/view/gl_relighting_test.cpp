// Relighting: the fan comparison with an undeformed reference, the arrays spread over the array
// slots and uploaded (read back through GL), and a shader lighting with them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "GLFixture.h"
#include "camera/ViewableSurface.h"
#include "view/GLExtensions.h"
#include "view/Relighting.h"

namespace {

using Surf = Vorn::Surface<float>;

// A 3 x 3 grid of vertices (ids 0..8, row by row) over [-1, 1]^2 in z = 0, eight triangles,
// a normal per vertex.
template <class S>
void buildGrid(S& s, float z, float tilt)
{
    // Ids run row by row, so vertex id sits at x = id % 3 - 1 and y = id / 3 - 1. For example, id
    // 5 lands at (1, 0, z) and id 4 is the centre.
    for (unsigned id = 0; id < 9; ++id)
        s.addVertex(Vorn::Vertex<float>(float(id % 3) - 1, float(id / 3) - 1, z), id);
    for (unsigned r = 0; r < 2; ++r)
        for (unsigned c = 0; c < 2; ++c) {
            // The cell's corners are a (lower left), a + 1 (right), a + 3 (above) and a + 4
            // (diagonal). Each of the four cells gets two triangles sharing the diagonal, giving 8
            // triangles and 24 corners.
            const unsigned a = 3 * r + c;
            s.addTriangle(s.findVertex(a), s.findVertex(a + 1), s.findVertex(a + 4));
            s.addTriangle(s.findVertex(a), s.findVertex(a + 4), s.findVertex(a + 3));
        }
    for (unsigned id = 0; id < 9; ++id) {
        // The normal leans by tilt in a direction that turns with the id, so each vertex gets its
        // own normal. With tilt 0 every normal would be (0, 0, 1).
        const float n[3] = {tilt * std::sin(float(id)), tilt * std::cos(float(id)), 1};
        // For example, tilt 0.5 and id 0 give n = (0, 0.5, 1), len ≈ 1.118, and a unit normal of
        // about (0, 0.447, 0.894).
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const float unit[3] = {n[0] / len, n[1] / len, n[2] / len};
        s.setVertexNormal(s.findVertex(id), unit, false);
    }
}

std::array<float, 3> position(const Surf& s, unsigned id)
{
    // The id must exist, since the iterator from findVertex is dereferenced without a check.
    const auto& v = s.findVertex(id)->second;
    return {v.x, v.y, v.z};
}

std::array<float, 3> normal(const Surf& s, unsigned id)
{
    // The normal is reached through the vertex's half-edge, so the vertex must lie on a triangle
    // and have its normal set.
    const auto& n = s.findVertex(id)->second.halfEdge->normal->second;
    return {n.nx, n.ny, n.nz};
}

// Each case edits only the reference. The vertices listed in mismatched are the ones whose stored
// undeformed position is expected to be pushed 15 units along the reference normal.
TEST(Relighting, FanMismatchTable)
{
    struct Case {
        const char* what;
        std::function<void(Surf&)> change;
        std::vector<unsigned> mismatched;
    };
    const Case cases[] = {
        {"equal", [](Surf&) {}, {}},
        {"one more face at two boundary vertices",
         [](Surf& r) {
             // The extra vertex (id 20, below the grid) and the new triangle on the bottom edge
             // change the fans of boundary vertices 0 and 1 only.
             const auto extra = r.addVertex(Vorn::Vertex<float>(0, -2, 0), 20);
             r.addTriangle(r.findVertex(1), r.findVertex(0), extra);
         },
         {0, 1}},
        {"interior fan starting elsewhere",
         [](Surf& r) {
             // The centre vertex keeps the same triangles, but its half-edge now points at another
             // edge of its fan, so the fan is walked from a different start. The case expects that
             // to count as a mismatch for id 4.
             const auto v = r.findVertex(4);
             r.setVertexHalfEdge(v, v->second.halfEdge->twin->next);
         },
         {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::ViewableSurface<float> s;
        buildGrid(s, 0, 0.5f);
        // operator[] creates the texture arrays at key 7, so setUndeformedLighting has an entry
        // whose shadow manager and lights are checked below.
        s.textureArrays[7];
        Surf reference;
        // The reference sits at z = 2 with tilt 0.3, unlike the surface (z = 0, tilt 0.5). Any
        // stored value therefore shows where it was taken from.
        buildGrid(reference, 2, 0.3f);
        c.change(reference);

        // Both streams are captured. stdout always carries the cached-shadows note, and stderr
        // carries the mismatch count only when there is one.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        s.setUndeformedLighting(reference);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "setUndeformedLightingSurface : Killing cached shadows ...\n");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.mismatched.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err, "[ERR] SurfaceView::setUndeformedLighting, Vertex ID mismatch count = " +
                               std::to_string(c.mismatched.size()) + "\n");
        // The counts follow the reference. In the equal case that is 9 positions, 9 normals and 24
        // corners. The extra-face case gives 10 vertices and 27 corners.
        EXPECT_EQ(s.undeformedPositionCount(), reference.numVertices());
        EXPECT_EQ(s.undeformedNormalCount(), reference.numVertices());
        EXPECT_EQ(s.undeformedCornerCount(), 3 * reference.numTriangles());
        for (unsigned id = 0; id < 9; ++id) {
            // For a mismatched vertex the expected position is the reference position plus 15
            // times its normal. Vertex 4, for instance, goes from (0, 0, 2) to (15 nx, 15 ny, 2 +
            // 15 nz).
            const bool moved = std::count(c.mismatched.begin(), c.mismatched.end(), id) > 0;
            const auto n = normal(reference, id);
            auto p = position(reference, id);
            if (moved)
                for (int k = 0; k < 3; ++k)
                    p[k] += 15 * n[k];
            EXPECT_EQ(s.undeformedNormals.at(id), n) << id;
            EXPECT_EQ(s.undeformedPositions.at(id), p) << id;
        }
        // After relighting, entry 7 must have shadow manager 1 invalidated and shadow light 3
        // present.
        const auto& arrays = s.textureArrays.at(7);
        EXPECT_FALSE(arrays.shadowManagers[1]->valid);
        ASSERT_TRUE(arrays.shadowLights[3]);

        // Clearing must empty all three undeformed stores together.
        s.clearUndeformedLighting();
        EXPECT_EQ(
            s.undeformedCornerCount() + s.undeformedNormalCount() + s.undeformedPositionCount(),
            0u);
    }
}

// Neither vertex in the reference has a triangle, so no half-edge leads to a normal. Id 6 exists
// only in the reference, yet still gets an entry.
TEST(Relighting, AVertexWithoutHalfEdgeOrNormalGetsZeroNormal)
{
    Vorn::ViewableSurface<double> s;
    s.addVertex(Vorn::Vertex<double>(1, 2, 3), 5);
    Vorn::Surface<double> reference;
    reference.addVertex(Vorn::Vertex<double>(4, 5, 6), 5);
    reference.addVertex(Vorn::Vertex<double>(7, 8, 9), 6);
    s.setUndeformedLighting(reference);
    EXPECT_EQ(s.undeformedNormals.at(5), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(s.undeformedNormals.at(6), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(s.undeformedPositions.at(6), (std::array<float, 3>{7, 8, 9}));
}

using GLRelighting = GLFixture;

// The whole buffer is read back as floats. The buffer is left bound to GL_ARRAY_BUFFER afterwards.
std::vector<float> readBuffer(GLuint name)
{
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    // At 4 bytes per float, 288 bytes give the 72 floats of 24 slots.
    std::vector<float> values(std::size_t(bytes) / 4);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, values.data());
    return values;
}

// Every corner of every triangle is one slot, in triangle id order.
template <class S>
std::vector<unsigned> cornerSlots(S& s, Vorn::TextureArrays<float>& arrays)
{
    std::vector<unsigned> vertexOfSlot;
    // Slots are numbered in triangle iteration order. vertexSlots records every slot a vertex
    // fills, and vertexOfSlot maps each slot back to its vertex id; the grid ends with 24 slots.
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned i = 0; i < 3; ++i) {
            const auto v = t->second.halfEdge(i)->vertex;
            arrays.vertexSlots[v].push_back(unsigned(vertexOfSlot.size()));
            vertexOfSlot.push_back(v->first);
        }
    // Three floats per slot, so 72 for the grid.
    arrays.buffer1.size = int(3 * vertexOfSlot.size());
    return vertexOfSlot;
}

// The grid lit with the normals and positions of a reference grid (normals tilted by tilt),
// every triangle corner one array slot, the arrays uploaded.
struct RelitGrid {
    // Slots must exist before setUndeformedLighting and the upload run. The stdout note is
    // captured and thrown away, while the upload's stderr is kept for the tests to check.
    explicit RelitGrid(float tilt)
    {
        buildGrid(s, 0, 0.5f);
        buildGrid(reference, 2, tilt);
        vertexOfSlot = cornerSlots(s, arrays);
        testing::internal::CaptureStdout();
        s.setUndeformedLighting(reference);
        testing::internal::GetCapturedStdout();
        testing::internal::CaptureStderr();
        uploadRelightingArrays(s, arrays);
        uploadMessages = testing::internal::GetCapturedStderr();
    }

    Vorn::ViewableSurface<float> s;
    Surf reference;
    // Members are built in declaration order, so s exists before this reference into its texture
    // arrays (key 0, created here by operator[]) is bound.
    Vorn::TextureArrays<float>& arrays = s.textureArrays[0];
    std::vector<unsigned> vertexOfSlot;
    std::string uploadMessages;
};

TEST_F(GLRelighting, UploadedArraysReadBack)
{
    RelitGrid grid(0.3f);
    // The five members are bound in declaration order.
    auto& [s, reference, arrays, vertexOfSlot, messages] = grid;
    EXPECT_EQ(messages, "");

    ASSERT_TRUE(arrays.undeformedNormalArray.uploaded);
    // 24 slots × 3 floats = 72.
    EXPECT_EQ(arrays.undeformedNormalArray.size, 72);
    // Once uploaded, no host copy of the data is kept in the array.
    EXPECT_TRUE(arrays.undeformedNormalArray.data.empty());
    const std::vector<float> normals = readBuffer(arrays.undeformedNormalArray.bufferId);
    const std::vector<float> positions = readBuffer(arrays.undeformedPositionArray.bufferId);
    const std::vector<float> corners = readBuffer(arrays.undeformedCornerArray.bufferId);
    ASSERT_EQ(normals.size(), 72u);
    ASSERT_EQ(positions.size(), 72u);
    ASSERT_EQ(corners.size(), 72u);
    // Slot j holds floats 3j to 3j + 2, taken from the reference vertex that fills that slot on
    // the surface.
    for (std::size_t j = 0; j < vertexOfSlot.size(); ++j) {
        const auto n = normal(reference, vertexOfSlot[j]);
        const auto p = position(reference, vertexOfSlot[j]);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(normals[3 * j + k], n[k]);
            EXPECT_EQ(positions[3 * j + k], p[k]);
            EXPECT_EQ(corners[3 * j + k], p[k]);  // same triangle order in the reference
        }
    }

    // A reference with fewer vertices than the surface: the warning, and the surface's own
    // position and normal for the vertex the reference lacks.
    Surf smaller;
    // The smaller reference has 8 vertices (ids 0 to 7) all at z = 5 and no triangles, so id 8 is
    // missing.
    for (unsigned id = 0; id < 8; ++id)
        smaller.addVertex(Vorn::Vertex<float>(0, 0, 5), id);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // What setUndeformedLighting prints is captured and discarded; only the upload's stderr is
    // checked.
    s.setUndeformedLighting(smaller);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    uploadRelightingArrays(s, arrays);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Relighting being done with mismatching counts of attributes for pre and "
              "post\n");
    const std::vector<float> again = readBuffer(arrays.undeformedPositionArray.bufferId);
    for (std::size_t j = 0; j < vertexOfSlot.size(); ++j) {
        // Vertex 8 is absent from the smaller reference, so it keeps the surface's z = 0; every
        // other vertex takes z = 5.
        const float expected = vertexOfSlot[j] == 8 ? 0.0f : 5.0f;  // the surface's own z
        EXPECT_EQ(again[3 * j + 2], expected) << vertexOfSlot[j];
    }
}

// Positions pass through untransformed, so the grid's [-1, 1]² in z = 0 already lies in clip
// space. The undeformed normal goes on to the fragment stage.
const char* vertexShader = R"(#version 120
attribute vec3 undeformedNormal;
varying vec3 n;
void main() { n = undeformedNormal; gl_Position = gl_Vertex; })";
const char* fragmentShader = R"(#version 120
varying vec3 n;
void main() {
  float d = max(dot(normalize(n), normalize(vec3(0.3, 0.4, 0.866))), 0.0);
  gl_FragColor = vec4(d, d, d, 1.0);
})";

// A failed compile is reported through EXPECT_TRUE, and the shader name is returned either way.
GLuint compile(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_TRUE(ok);
    return shader;
}

TEST_F(GLRelighting, ShaderLightsWithTheUndeformedNormals)
{
    // A larger tilt than the read-back test spreads the normals further, so the shading varies
    // across the image.
    RelitGrid grid(0.8f);
    auto& [s, reference, arrays, vertexOfSlot, messages] = grid;

    std::vector<float> deformed;
    // Positions are laid out per slot, matching the order of the uploaded normal buffer, and taken
    // from the surface itself (z = 0).
    for (unsigned id : vertexOfSlot) {
        const auto p = position(s, id);
        deformed.insert(deformed.end(), p.begin(), p.end());
    }

    constexpr int size = 64;
    vmtest::GLTarget target(size, size);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertexShader));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragmentShader));
    // The attribute's location has to be bound before glLinkProgram for it to take effect.
    glBindAttribLocation(program, 1, "undeformedNormal");
    glLinkProgram(program);
    glUseProgram(program);
    // Attribute 1 reads the uploaded normal buffer from offset 0, 3 floats per slot.
    glBindBuffer(GL_ARRAY_BUFFER, arrays.undeformedNormalArray.bufferId);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(1);
    // Unbinding GL_ARRAY_BUFFER makes glVertexPointer below take a client memory pointer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, deformed.data());
    // One vertex per slot: 24 vertices, 8 triangles.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertexOfSlot.size()));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableVertexAttribArray(1);
    glUseProgram(0);
    const std::vector<unsigned char> pixels = target.readPixels();

    // CPU: the normals interpolated at each pixel centre inside a triangle, normalised.
    const float light[3] = {0.3f, 0.4f, 0.866f};
    // Since 0.866² ≈ 0.75, the length is about 1.0.
    const float lightLength = std::sqrt(0.09f + 0.16f + 0.866f * 0.866f);
    int compared = 0;
    int worst = 0;
    for (std::size_t t = 0; t < vertexOfSlot.size(); t += 3) {
        const auto a = position(s, vertexOfSlot[t]), b = position(s, vertexOfSlot[t + 1]),
                   c = position(s, vertexOfSlot[t + 2]);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // This is the pixel centre in normalised device coordinates. With size 64, x = 0
                // gives 0.5 / 64 × 2 - 1 ≈ -0.984.
                const float px = (x + 0.5f) / size * 2 - 1;
                const float py = (y + 0.5f) / size * 2 - 1;
                // These are barycentric weights by Cramer's rule; det is twice the signed area of
                // the triangle.
                const float det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
                const float wb = ((px - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (py - a[1])) / det;
                const float wc = ((b[0] - a[0]) * (py - a[1]) - (px - a[0]) * (b[1] - a[1])) / det;
                const float wa = 1 - wb - wc;
                // Pixels within 0.02 of an edge are skipped, because which triangle covers them,
                // and what it interpolates there, can differ from the CPU.
                if (wa < 0.02f || wb < 0.02f || wc < 0.02f)
                    continue;  // well inside only
                float n[3];
                // With w = 1 everywhere, perspective-correct interpolation of the varying reduces
                // to this linear blend.
                for (int k = 0; k < 3; ++k)
                    n[k] = wa * normal(reference, vertexOfSlot[t])[k] +
                           wb * normal(reference, vertexOfSlot[t + 1])[k] +
                           wc * normal(reference, vertexOfSlot[t + 2])[k];
                const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // Dividing by both lengths matches normalising n and the light, as the shader
                // does.
                const float d = std::max(
                    (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / (len * lightLength),
                    0.0f);
                const int expected = int(std::lround(d * 255));
                // This reads the first byte of the 4-byte pixel at (x, y), as readPixels lays it
                // out.
                const int got = pixels[4 * (std::size_t(y) * size + x)];
                worst = std::max(worst, std::abs(got - expected));
                ++compared;
            }
    }
    // The grid fills the whole viewport, so more than half the pixels should pass the interior
    // test.
    EXPECT_GT(compared, size * size / 2);
    // Two levels out of 255 allow for rounding and float differences between GPU and CPU.
    EXPECT_LE(worst, 2);
}

}  // namespace
