// The software textured view against GL: the same orthographic, textured surface drawn by
// GenerateView and by OpenGL with GL_LINEAR filtering agrees within one level inside the outline.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "GLContext.h"
#include "view/GenerateView.h"
#include "view/Thumbnail.h"

namespace {

using Pixel = Vorn::RGB<unsigned char>;

TEST(GLGenerateView, AgreesWithGLInsideTheOutline)
{
    vmtest::GLContext context;
    VM_REQUIRE_GL(context);

    // A 48 x 40 texture with every channel varying by a few levels a texel (GL filters with
    // 8-bit weights, so steep texel steps would measure its rounding), and a fan of four triangles
    // around an off-centre vertex over [0, 2] x [0, 1.5], texture coordinates x / 2 and y / 1.5.
    constexpr int tw = 48;
    constexpr int th = 40;
    auto texture = boost::make_shared<Vorn::Image<Pixel>>(tw, th);
    std::vector<Pixel> rows;  // the texels from row 0 up, as GL takes them
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            texture->pixel(x, y) = Pixel(x * 5, y * 6, x * x / 10 + y);
            rows.push_back(texture->pixel(x, y));
        }
    Vorn::Surface<float> s;
    const float xy[5][2] = {{0, 0}, {2, 0}, {2, 1.5f}, {0, 1.5f}, {1.3f, 0.6f}};
    std::vector<Vorn::Surface<float>::VertexIter> v;
    for (const auto& p : xy)
        v.push_back(s.addVertex(Vorn::Vertex<float>(p[0], p[1], 0)));
    for (int i = 0; i < 4; ++i)
        s.addTriangle(v[i], v[(i + 1) % 4], v[4]);
    auto atlas = s.addTextureAtlas();
    atlas->second.images.push_back(texture);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = static_cast<Vorn::HalfEdge<float>*>(t->second.halfEdge(i));
            Vorn::TexVertex<float> tv;
            tv.u = h->vertex->second.x / 2;
            tv.v = h->vertex->second.y / 1.5f;
            tv.image = texture.get();
            atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
        }

    constexpr int W = 160;
    constexpr int H = 130;
    Vorn::OrthoCameraModel<float> camera;
    const std::array<float, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(Vorn::setElevation(s, camera, W, H, identity));
    Vorn::GenerateView<float> view(&s);
    const auto image = view.generate(atlas, camera, false);
    const auto* ours = dynamic_cast<const Vorn::Image<Pixel>*>(image.get());
    ASSERT_NE(ours, nullptr);

    // GL: camera pixel (px, py) is at world (c + p * step); GL pixel (i, j) at px = i - W / 2.
    const float step = std::max(2.0f / (W - 1), 1.5f / (H - 1));
    const double left = 1.0 + (-W / 2 - 0.5) * double(step);
    const double bottom = 0.75 + (-H / 2 - 0.5) * double(step);
    vmtest::GLTarget target(W, H);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, left + W * double(step), bottom, bottom + H * double(step), -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned i = 0; i < 3; ++i) {
            const auto& p = t->second.halfEdge(i)->vertex->second;
            glTexCoord2f(p.x / 2, p.y / 1.5f);
            glVertex2f(p.x, p.y);
        }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &name);
    const std::vector<unsigned char> gl = target.readPixels();

    int compared = 0;
    int worst = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const int px = i - W / 2;
            const int py = j - H / 2;
            const float x = 1.0f + px * step;
            const float y = 0.75f + py * step;
            // Inside the outline by a pixel, and half a texel (plus a margin) from the edge.
            const float u = x / 2 * tw;
            const float w = y / 1.5f * th;
            if (x < step || x > 2 - step || y < step || y > 1.5f - step)
                continue;
            if (u < 0.6f || u > tw - 0.6f || w < 0.6f || w > th - 0.6f)
                continue;
            const Pixel& a = ours->pixel(px, py);
            // Our samples are truncated where GL rounds: compared with the middle of our level.
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(2 * int(gl[4 * (j * W + i) + k]) - 2 * a[k] - 1));
            ++compared;
        }
    EXPECT_GT(compared, W * H / 2);
    EXPECT_LE(worst, 3);  // in half levels: within one level of our level's middle
}

}  // namespace
