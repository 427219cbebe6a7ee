// Shadow lights on a real headless context: the depth map against a CPU rasterisation with the
// light's saved matrices, the lit pass against a ray test, the fitted frusta, shared copies.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "GLFixture.h"
#include "GLRecorder.h"
#include "camera/ViewState.h"
#include "view/GLExtensions.h"
#include "view/ShadowLight.h"

namespace {

using GLShadow = GLFixture;

// Axis-aligned squares parallel to z = 0: the ground and an occluder above it.
struct Square {
    // Each square is given by its centre (cx, cy), half its side, and the plane z it lies in.
    double cx, cy, half, z;
    bool contains(double x, double y) const
    {
        return std::abs(x - cx) <= half && std::abs(y - cy) <= half;
    }
};
// The ground is a 2 × 2 square at z = 0. The occluder is 0.5 wide, centred at (0.25, 0.25), at z =
// 0.5. The ray test below puts the light at (0, 0, lightZ).
constexpr Square ground{0, 0, 1, 0};
constexpr Square occluder{0.25, 0.25, 0.25, 0.5};
constexpr double lightZ = 3;

void drawSquare(const Square& s, bool objectTexCoords)
{
    // The corners go counter-clockwise as seen from +z.
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        const double x = s.cx + c[0] * s.half;
        const double y = s.cy + c[1] * s.half;
        // In the lit pass each corner's object position is also given as its texture coordinate
        // (x, y, z, 1).
        if (objectTexCoords)
            glTexCoord4d(x, y, s.z, 1);
        glVertex3d(x, y, s.z);
    }
    glEnd();
}

void renderDepth(Vorn::ShadowLight& light)
{
    light.setLight(0, 0, float(lightZ), 0, 0, -1, 0, 1, 0, 1);
    // The box is the min corner then the max corner, enclosing both squares.
    const double box[6] = {-1, -1, 0, 1, 1, 0.5};
    light.setBoundingBox(box, false);
    // Both squares are drawn between the begin and end of the depth pass.
    beginDepthPass(light, true);
    drawSquare(ground, false);
    drawSquare(occluder, false);
    endDepthPass(light);
}

using Mat4 = std::array<double, 16>;  // column order, as GL keeps it

// Column order means element (r, c) sits at 4c + r. The result is a · b.
Mat4 multiply(const double* a, const double* b)
{
    Mat4 m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return m;
}

// Window depth of the square seen through texel centre (nx, ny) in normalised device
// coordinates, or a negative value when the square is not hit.
double depthOn(const Mat4& pm, const Square& s, double nx, double ny)
{
    // Row r of the clip coordinates is a_r x + b_r y + c_r with z = s.z, w = 1.
    auto row = [&](int r) {
        return std::array<double, 3>{pm[r], pm[4 + r], pm[8 + r] * s.z + pm[12 + r]};
    };
    // With z fixed at s.z, each clip coordinate is an affine function of x and y.
    const auto X = row(0), Y = row(1), Z = row(2), W = row(3);
    // X - nx W = 0 and Y - ny W = 0, solved for x and y.
    const double a = X[0] - nx * W[0], b = X[1] - nx * W[1], c = -(X[2] - nx * W[2]);
    const double d = Y[0] - ny * W[0], e = Y[1] - ny * W[1], f = -(Y[2] - ny * W[2]);
    const double det = a * e - b * d;
    // Cramer's rule on a x + b y = c and d x + e y = f.
    const double x = (c * e - b * f) / det;
    const double y = (a * f - c * d) / det;
    // A miss returns -1, which the caller reads as not hit.
    if (!s.contains(x, y))
        return -1;
    const double w = W[0] * x + W[1] * y + W[2];
    // Normalised device z in [-1, 1] maps to window depth in [0, 1].
    return ((Z[0] * x + Z[1] * y + Z[2]) / w + 1) / 2;
}

TEST_F(GLShadow, DepthMapMatchesACPURasterisation)
{
    vmtest::GLTarget screen(16, 16);
    Vorn::ShadowLight light;
    renderDepth(light);
    GLint binding = 0;
    // After the pass the screen's framebuffer must be bound again, and light.state is expected to
    // equal that binding.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(GLuint(binding), screen.name());
    EXPECT_EQ(light.state, binding);

    constexpr int n = Vorn::ShadowLight::depthMapSize;
    std::vector<float> depth(std::size_t(n) * n);
    glBindTexture(GL_TEXTURE_2D, light.depthTexture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // pm takes object coordinates to the light's clip coordinates.
    const Mat4 pm = multiply(light.projection, light.modelview);
    std::vector<double> cpu(depth.size());
    std::vector<int> label(depth.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double nx = (i + 0.5) / n * 2 - 1;
            const double ny = (j + 0.5) / n * 2 - 1;
            const double g = depthOn(pm, ground, nx, ny);
            const double o = depthOn(pm, occluder, nx, ny);
            const std::size_t k = std::size_t(j) * n + i;
            // The occluder lies above the ground, so it wins where both are hit. Where neither is
            // hit, the cleared depth 1.0 stands. Labels are 2 for the occluder, 1 for the ground,
            // 0 for nothing.
            cpu[k] = o >= 0 ? o : g >= 0 ? g : 1.0;
            label[k] = o >= 0 ? 2 : g >= 0 ? 1 : 0;
        }
    // The polygon offset: factor 2 times the depth slope plus 4 units of depth resolution.
    double slope = 0;
    // The largest change between horizontal neighbours on the same surface stands in for the depth
    // slope per texel.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const std::size_t k = std::size_t(j) * n + i;
            if (label[k] == label[k + 1] && label[k] != 0)
                slope = std::max(slope, std::abs(cpu[k + 1] - cpu[k]));
        }
    const double tolerance = 1e-3 + 2 * slope + 4.0 / 65536;

    int compared = 0;
    int differing = 0;
    // A 2-texel border is left out so the 5 × 5 neighbourhood stays inside the map.
    for (int j = 2; j < n - 2; ++j)
        for (int i = 2; i < n - 2; ++i) {
            const std::size_t k = std::size_t(j) * n + i;
            bool silhouette = false;
            // Texels with any other label within 2 texels count as silhouette and are skipped,
            // since coverage along edges need not match the CPU.
            for (int dj = -2; dj <= 2 && !silhouette; ++dj)
                for (int di = -2; di <= 2; ++di)
                    if (label[std::size_t(j + dj) * n + i + di] != label[k])
                        silhouette = true;
            if (silhouette)
                continue;
            ++compared;
            if (std::abs(depth[k] - cpu[k]) > tolerance)
                ++differing;
        }
    EXPECT_GT(compared, n * n / 2);
    EXPECT_EQ(differing, 0) << "tolerance " << tolerance;
    // Both squares and the cleared background appear.
    EXPECT_GT(std::count(label.begin(), label.end(), 2), 10000);
    EXPECT_GT(std::count(label.begin(), label.end(), 0), 10000);
}

TEST_F(GLShadow, LitPassMatchesARayTestToTheLight)
{
    constexpr int size = 256;
    vmtest::GLTarget screen(size, size);
    Vorn::ShadowLight light;
    renderDepth(light);

    // Depth test is off and only the ground is drawn, with object positions as texture
    // coordinates. In GL_REPLACE mode the colour is the shadow texture result, and the ortho box
    // maps each pixel straight to ground x and y.
    screen.bind();
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    bindShadowTexture(light, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawSquare(ground, true);
    const std::vector<unsigned char> pixels = screen.readPixels();

    int agree = 0;
    int lit = 0;
    int shadowed = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double wx = (x + 0.5) / size * 2 - 1;
            const double wy = (y + 0.5) / size * 2 - 1;
            // The segment to the light crosses the occluder's plane at 1/6 of its way.
            const double t = occluder.z / lightZ;
            const bool inShadow = occluder.contains(wx * (1 - t), wy * (1 - t));
            // A bright pixel (first byte ≥ 128) means lit, so GL agrees with the ray test exactly
            // when bright differs from inShadow.
            const bool gl = pixels[4 * (std::size_t(y) * size + x)] >= 128;
            agree += gl != inShadow;
            (inShadow ? shadowed : lit) += 1;
        }
    EXPECT_GT(shadowed, 2000);
    // 1% of pixels may disagree, mostly along the shadow's edge.
    EXPECT_GE(agree, 0.99 * size * size) << lit << " lit, " << shadowed << " shadowed";
}

struct Frustum {
    double nearPlane, farPlane, height;
};

// The pops below assume setShadowView pushed one matrix on each stack; popping restores both. Its
// stderr is returned through message.
Frustum fittedFrustum(Vorn::ShadowLight& light, const double box[6], std::string& message)
{
    light.setLight(0, 0, 0, 0, 0, -1, 0, 1, 0, 1);
    light.setBoundingBox(box, true);
    glMatrixMode(GL_MODELVIEW);
    testing::internal::CaptureStderr();
    setShadowView(light);
    message = testing::internal::GetCapturedStderr();
    double p[16];
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    for (double v : p)
        EXPECT_TRUE(std::isfinite(v));
    // glFrustum: p[10] = -(f + n) / (f - n), p[14] = -2 f n / (f - n), p[5] = 2 n / (t - b).
    const double n = p[14] / (p[10] - 1);
    return {n, p[14] / (p[10] + 1), 2 * n / p[5]};
}

TEST_F(GLShadow, ShadowViewTable)
{
    struct Case {
        const char* what;
        double box[6];
        double nearPlane, farPlane, height;
        bool message;
    };
    const Case cases[] = {
        {"wider than high", {-2, -1, -5, 2, 1, -3}, 2.7, 5.05, 4, false},
        {"flat in y", {-2, 0, -5, 2, 0, -3}, 2.7, 5.05, 4, false},
        {"flat in x and z", {0, -1, -4, 0, 2, -4}, 2.7, 4.04, 3, false},
        {"a single point", {1, 1, -4, 1, 1, -4}, 2.7, 4.04, 2, true},
        {"behind the light", {-1, -1, 3, 1, 1, 5}, 0.0001, 0.0002, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::ShadowLight light;
        std::string message;
        const Frustum f = fittedFrustum(light, c.box, message);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(message, c.message ? "setShadowView: Failed to compute view extents\n" : "");
        // The absolute 1e-9 keeps the tolerance usable for the tiny planes of the behind-the-light
        // case.
        EXPECT_NEAR(f.nearPlane, c.nearPlane, 1e-6 * c.nearPlane + 1e-9);
        EXPECT_NEAR(f.farPlane, c.farPlane, 1e-5 * c.farPlane);
        EXPECT_FLOAT_EQ(light.frustumHeight, float(c.height));
        // The matrix read back from GL holds floats, so a relative tolerance is used rather than
        // exact equality.
        EXPECT_NEAR(f.height, c.height, 1e-6 * c.height);  // GL keeps floats
    }
}

TEST_F(GLShadow, CopiesShareTheDepthMap)
{
    auto source = std::make_unique<Vorn::ShadowLight>();
    source->setLight(0, 0, 3, 0, 0, -1, 0, 1, 0, 1);
    clearDepth(*source);
    const GLuint texture = source->depthTexture;
    const GLuint framebuffer = source->framebuffer;
    ASSERT_TRUE(glIsTexture(texture));
    {
        // The copy, the assignment and the self-assignment must all keep the source's depth
        // texture and framebuffer.
        Vorn::ShadowLight copied(*source);
        Vorn::ShadowLight assigned;
        assigned = *source;
        const Vorn::ShadowLight& same = *source;
        *source = same;  // self-assignment changes nothing
        EXPECT_EQ(assigned.depthTexture, texture);
    }
    // The copies are destroyed at the end of the scope, and the texture must survive because the
    // source still holds it.
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_EQ(source->depthTexture, texture);
    EXPECT_EQ(source->framebuffer, framebuffer);

    Vorn::ShadowLight copy;
    copy = *source;
    // Dropping the source must leave the objects alive for copy, which can still bind them.
    source.reset();  // the copy outlives its source
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsFramebuffer(framebuffer));
    bindShadowTexture(copy, 0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture);
    // release on the only remaining holder deletes both GL objects and puts copy in
    // stateNoObjects.
    copy.release();  // the last holder frees them
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
    EXPECT_EQ(copy.state, Vorn::ShadowLight::stateNoObjects);
}

TEST_F(GLShadow, PassesOnALightNeverSetDoNothing)
{
    // The recorder catches every GL call, so an empty record shows that none of the four passes
    // touched GL on a light that was never set.
    vmtest::RecordingGL fake;
    Vorn::ShadowLight light;
    bindShadowTexture(light, 1);
    clearDepth(light);
    beginDepthPass(light, true);
    endDepthPass(light);
    EXPECT_TRUE(vmtest::glCalls().empty());
    EXPECT_EQ(light.state, Vorn::ShadowLight::stateUnset);
}

}  // namespace
