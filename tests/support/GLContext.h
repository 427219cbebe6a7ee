#pragma once
// A headless OpenGL context for tests: an EGL display on Mesa's surfaceless platform (or else
// the first EGL device), OpenGL bound, and a compatibility-profile context of version 3.0 or
// later made current without a surface (or on a small pbuffer). Tests draw into a GLTarget and
// read its pixels back. Software rendering (llvmpipe) is asked for unless the environment
// already says otherwise.

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vmtest {

class GLContext {
public:
    GLContext()
    {
        setenv("GALLIUM_DRIVER", "llvmpipe", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        openDisplay();
        if (display_ == EGL_NO_DISPLAY)
            return;
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(display_, &major, &minor)) {
            error_ = "eglInitialize failed";
            display_ = EGL_NO_DISPLAY;
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            error_ = "eglBindAPI(EGL_OPENGL_API) failed";
            return;
        }
        makeContext();
    }
    ~GLContext()
    {
        if (display_ == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT)
            eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE)
            eglDestroySurface(display_, surface_);
        eglTerminate(display_);
        eglReleaseThread();
    }
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool displayOpen() const { return display_ != EGL_NO_DISPLAY; }
    bool current() const { return current_; }
    const std::string& error() const { return error_; }

private:
    void openDisplay()
    {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            error_ = "no eglGetPlatformDisplayEXT";
            return;
        }
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ != EGL_NO_DISPLAY)
            return;
        auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        if (queryDevices && queryDevices(1, &device, &count) && count > 0)
            display_ = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (display_ == EGL_NO_DISPLAY)
            error_ = "no EGL display (surfaceless platform or device)";
    }

    void makeContext()
    {
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                            3,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            0,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                            EGL_NONE};
        // Without a config and a surface where the display allows it, else on a pbuffer.
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
        if (context_ != EGL_NO_CONTEXT &&
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            current_ = true;
            pinDriver();
            return;
        }
        if (context_ != EGL_NO_CONTEXT)
            eglDestroyContext(display_, context_);
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count < 1) {
            error_ = "no EGL config with a pbuffer for OpenGL";
            return;
        }
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config, pbufferAttributes);
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
        if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, surface_, surface_, context_))
            error_ = "no OpenGL 3.0 compatibility context could be made current";
        else
            current_ = true;
        pinDriver();
    }

    // Keeps the Mesa driver mapped after eglTerminate, so that LeakSanitizer can still name it
    // in the stacks of the allocations it keeps to the end (and the suppressions apply).
    static void pinDriver()
    {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                const std::string name = info->dlpi_name ? info->dlpi_name : "";
                if (name.find("/dri/") != std::string::npos ||
                    name.find("libgallium") != std::string::npos)
                    dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
    }

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    bool current_ = false;
    std::string error_;
};

// Skips the test when no EGL display opens; a display without a current context fails it.
#define VM_REQUIRE_GL(context)                                       \
    do {                                                             \
        if (!(context).displayOpen())                                \
            GTEST_SKIP() << "no EGL display: " << (context).error(); \
        ASSERT_TRUE((context).current()) << (context).error();       \
    } while (0)

// An offscreen RGBA8 colour target with a depth buffer, bound while drawing.
class GLTarget {
public:
    GLTarget(int width, int height) : width_(width), height_(height)
    {
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(2, renderbuffers_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        bind();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderbuffers_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  renderbuffers_[1]);
        complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~GLTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(2, renderbuffers_);
        glDeleteFramebuffers(1, &framebuffer_);
    }
    GLTarget(const GLTarget&) = delete;
    GLTarget& operator=(const GLTarget&) = delete;

    void bind() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glViewport(0, 0, width_, height_);
    }
    bool complete() const { return complete_; }
    GLuint name() const { return framebuffer_; }
    // RGBA bytes, rows from the bottom up as GL stores them.
    std::vector<unsigned char> readPixels() const
    {
        std::vector<unsigned char> pixels(std::size_t(width_) * height_ * 4);
        bind();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

private:
    int width_;
    int height_;
    GLuint framebuffer_ = 0;
    GLuint renderbuffers_[2] = {0, 0};
    bool complete_ = false;
};

}  // namespace vmtest
