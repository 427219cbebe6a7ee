// Anchor for generate_view: the same triangles drawn by Mesa's llvmpipe on one thread
// (LP_NUM_THREADS=0, headless EGL) from a static VBO with the same texture (GL_LINEAR) into a
// 2048 x 2048 framebuffer and read back, side by side with GenerateView<float> in one run.
// Built only with -DVIEWMINT_ANCHORS=ON; never linked into the product.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "GLContext.h"
#include "generate_view_scene.h"

namespace {

void BM_GenerateView_ours(benchmark::State& state)
{
    auto& s = benchview::scene();
    const auto camera = s.camera();
    for (auto _ : state) {
        Vorn::GenerateView<float> view(&s.surface);
        benchmark::DoNotOptimize(view.generate(s.atlas, camera, false));
    }
}
BENCHMARK(BM_GenerateView_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_llvmpipe_one_thread(benchmark::State& state)
{
    setenv("LP_NUM_THREADS", "0", 1);
    vmtest::GLContext context;
    if (!context.current()) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    auto& s = benchview::scene();
    const auto camera = s.camera();
    const int side = int(benchview::viewSide);
    vmtest::GLTarget target(side, side);

    // Interleaved x, y, z, u, v in one static buffer.
    std::vector<float> vertices;
    const std::size_t corners = s.positions.size() / 3;
    vertices.reserve(corners * 5);
    for (std::size_t k = 0; k < corners; ++k) {
        vertices.insert(vertices.end(), s.positions.begin() + 3 * k,
                        s.positions.begin() + 3 * k + 3);
        vertices.insert(vertices.end(), s.texCoords.begin() + 2 * k,
                        s.texCoords.begin() + 2 * k + 2);
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, benchview::textureSide, benchview::textureSide, 0,
                 GL_RGB, GL_UNSIGNED_BYTE, s.texture->begin());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);

    // The camera's frame: pixel p of the domain at origin + p * step.
    const double step = double(camera.xaxis[0]);
    const double x0 = double(camera.origin[0]) + (-side / 2 - 0.5) * step;
    const double y0 = double(camera.origin[1]) + (-side / 2 - 0.5) * step;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(x0, x0 + side * step, y0, y0 + side * step, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 20, nullptr);
    glTexCoordPointer(2, GL_FLOAT, 20, reinterpret_cast<const void*>(12));

    std::vector<unsigned char> pixels(std::size_t(side) * side * 4);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners));
        glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_llvmpipe_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
