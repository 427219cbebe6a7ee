// The view of zbuffer_bench (the benchmark sphere, pinhole camera, 5472 x 3648, one thread)
// made three ways: zBuffer<double>::setView; Embree 3 (BVH build of the triangles, then one
// ray per pixel centre with rtcIntersect1, the hit's triangle index stored per pixel); Mesa's
// llvmpipe through headless EGL with one rasteriser thread (triangle ids as colours, depth
// test, the picture read back with glReadPixels). After the runs it prints the ratios and how
// many pixels' ids differ between the three.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anchor_collector.h"
#include "view/zBuffer.h"
#include "zbuffer_scene.h"

namespace {

using benchz::height;
using benchz::width;
constexpr unsigned none = 0xFFFFFFFFu;

struct Scene {
    benchz::Mesh mesh = benchz::sphereMesh();
    Vorn::Surface<double> surface;
    Vorn::CameraModel<double> cam = benchz::camera(0);
    std::vector<float> xyz;  // single-precision corners for Embree and GL
    std::vector<unsigned> ours, embree, gl;

    Scene()
    {
        benchz::buildSurface(mesh, surface);
        xyz.assign(mesh.xyz.begin(), mesh.xyz.end());
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_zBuffer(benchmark::State& state)
{
    Scene& s = scene();
    Vorn::zBuffer<double> z;
    z.surface = &s.surface;
    z.nullTriangle = s.surface.trisEnd();
    z.acceptBackFaces = true;
    for (auto _ : state) {
        z.setView(s.cam);
        benchmark::DoNotOptimize(z.ids.pixels());
    }
    // Rows from the bottom up, as the other two give them.
    s.ours.clear();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.ours.push_back(z.ids.pixel(x, y));
}

void BM_Embree(benchmark::State& state)
{
    Scene& s = scene();
    const auto& c = s.cam;
    const double fx = c.f / c.pixSize[0], fy = c.f / c.pixSize[1];
    RTCDevice device = rtcNewDevice("threads=1");
    std::vector<unsigned> ids(std::size_t(width) * height);
    for (auto _ : state) {
        RTCScene rs = rtcNewScene(device);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, s.xyz.data(), 0,
                                   3 * sizeof(float), s.xyz.size() / 3);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, s.mesh.tri.data(),
                                   0, 3 * sizeof(unsigned), s.mesh.tri.size() / 3);
        rtcCommitGeometry(g);
        rtcAttachGeometry(rs, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(rs);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        std::size_t k = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, ++k) {
                // Direction R^T (u, v, f) of the pinhole; the camera has no skew or lens.
                const double u = (x - c.pp[0]) / fx, v = (y - c.pp[1]) / fy;
                RTCRayHit rh;
                rh.ray.org_x = float(c.pos[0]);
                rh.ray.org_y = float(c.pos[1]);
                rh.ray.org_z = float(c.pos[2]);
                rh.ray.dir_x = float(u * c.R[0] + v * c.R[3] + c.R[6]);
                rh.ray.dir_y = float(u * c.R[1] + v * c.R[4] + c.R[7]);
                rh.ray.dir_z = float(u * c.R[2] + v * c.R[5] + c.R[8]);
                rh.ray.tnear = 0;
                rh.ray.tfar = std::numeric_limits<float>::infinity();
                rh.ray.time = 0;
                rh.ray.mask = ~0u;
                rh.ray.id = 0;
                rh.ray.flags = 0;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(rs, &context, &rh);
                ids[k] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? none : rh.hit.primID;
            }
        rtcReleaseScene(rs);
        benchmark::DoNotOptimize(ids.data());
    }
    rtcReleaseDevice(device);
    s.embree = ids;
}

// ---- llvmpipe ----

struct GLView {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, colour = 0, depth = 0, vbo = 0, ibo = 0, vao = 0, program = 0;
    std::string error;

    bool fail(const std::string& what)
    {
        error = what;
        return false;
    }

    static GLuint shader(GLenum kind, const char* text)
    {
        const GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        GLint ok = 0;
        glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        return ok ? sh : 0;
    }

    bool open(const Scene& s)
    {
        auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay)
            return fail("no eglGetPlatformDisplayEXT");
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
            return fail("no surfaceless EGL display");
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count == 0)
            return fail("no EGL config");
        eglBindAPI(EGL_OPENGL_API);
        const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
        if (context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return fail("no OpenGL 3.3 context");
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::printf("GL renderer: %s\n", renderer ? renderer : "?");

        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return fail("framebuffer incomplete");

        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s.xyz.size() * sizeof(float)), s.xyz.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(0);
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(s.mesh.tri.size() * sizeof(unsigned)),
                     s.mesh.tri.data(), GL_STATIC_DRAW);

        const GLuint vs = shader(GL_VERTEX_SHADER, R"(#version 330 core
layout(location = 0) in vec3 p;
uniform mat4 m;
void main() { gl_Position = m * vec4(p, 1.0); })");
        const GLuint fs = shader(GL_FRAGMENT_SHADER, R"(#version 330 core
out vec4 colour;
void main()
{
    uint id = uint(gl_PrimitiveID);
    colour = vec4(uvec4(id & 255u, (id >> 8) & 255u, (id >> 16) & 255u, id >> 24)) / 255.0;
})");
        if (!vs || !fs)
            return fail("shader does not compile");
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked)
            return fail("program does not link");
        glUseProgram(program);

        // Clip coordinates of the pinhole: pixel centre (x, y) at window (x + 0.5, y + 0.5).
        const auto& c = s.cam;
        const double fx = c.f / c.pixSize[0], fy = c.f / c.pixSize[1];
        const double n = 100, f = 2000;
        const double rows[4][4] = {{2 * fx / width, 0, 2 * (c.pp[0] + 0.5) / width - 1, 0},
                                   {0, 2 * fy / height, 2 * (c.pp[1] + 0.5) / height - 1, 0},
                                   {0, 0, (f + n) / (f - n), -2 * f * n / (f - n)},
                                   {0, 0, 1, 0}};
        // Camera coordinates: R (p - pos).
        double view[4][4] = {};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                view[i][j] = c.R[3 * i + j];
            view[i][3] =
                -(c.R[3 * i] * c.pos[0] + c.R[3 * i + 1] * c.pos[1] + c.R[3 * i + 2] * c.pos[2]);
        }
        view[3][3] = 1;
        float m[16];  // column-major
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += rows[i][k] * view[k][j];
                m[4 * j + i] = float(sum);
            }
        glUniformMatrix4fv(glGetUniformLocation(program, "m"), 1, GL_FALSE, m);
        glViewport(0, 0, width, height);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearColor(1, 1, 1, 1);  // reads back as the id 0xFFFFFFFF
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        return glGetError() == GL_NO_ERROR || fail("GL error while setting up");
    }

    void close()
    {
        if (display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        eglTerminate(display);
    }
};

void BM_llvmpipe(benchmark::State& state)
{
    Scene& s = scene();
    GLView gl;
    if (!gl.open(s)) {
        state.SkipWithError(gl.error.c_str());
        gl.close();
        return;
    }
    std::vector<unsigned> ids(std::size_t(width) * height);
    const GLsizei count = GLsizei(s.mesh.tri.size());
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, ids.data());
        benchmark::DoNotOptimize(ids.data());
    }
    gl.close();
    s.gl = ids;
}

BENCHMARK(BM_zBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Embree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_llvmpipe)->Unit(benchmark::kMillisecond)->Iterations(3);

std::size_t differing(const std::vector<unsigned>& a, const std::vector<unsigned>& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<std::size_t>::max();
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    // One rasteriser thread, and no hardware driver even where one exists.
    setenv("LP_NUM_THREADS", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchanchor::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const auto& t = collector.seconds;
    if (t.count("BM_zBuffer") && t.count("BM_Embree"))
        std::printf("Embree / zBuffer: %.2f (goal >= 3)\n", t.at("BM_Embree") / t.at("BM_zBuffer"));
    if (t.count("BM_zBuffer") && t.count("BM_llvmpipe"))
        std::printf("zBuffer / llvmpipe: %.2f (goal <= 3)\n",
                    t.at("BM_zBuffer") / t.at("BM_llvmpipe"));
    const Scene& s = scene();
    std::printf("pixels whose id differs: zBuffer vs Embree %zu, zBuffer vs llvmpipe %zu of %zu\n",
                differing(s.ours, s.embree), differing(s.ours, s.gl), s.ours.size());
    return 0;
}
