/*
 * Gives the rest of the renderer its OpenGL access: gl() fills a core GL and GLU table once from
 * the linked library, and loadGLExtensions fills the extension table by name through a replaceable
 * lookup, EGL's eglGetProcAddress by default. Process-wide state holds that lookup, a cached
 * answer about buffer objects and a queue of GL error messages. checkGLError adds to the queue and
 * popGLError drains it oldest first. Framebuffer and error reports go to standard error, and
 * drawCylinder draws an arrow in immediate mode through the core table. gl() must have run, and a
 * context must be current, before any table entry is called.
 */
#include "view/GLExtensions.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

const GLCoreTable& gl()
{
    GLCoreTable& t = glCoreTable();
    // A table installed earlier, such as a recording fake, is returned as it is and never
    // overwritten.
    if (t.installed)
        return t;
    t.glBegin = ::glBegin;
    t.glBindTexture = ::glBindTexture;
    t.glClear = ::glClear;
    t.glClearColor = ::glClearColor;
    t.glDeleteLists = ::glDeleteLists;
    t.glDeleteTextures = ::glDeleteTextures;
    t.glDepthFunc = ::glDepthFunc;
    t.glDepthMask = ::glDepthMask;
    t.glDisable = ::glDisable;
    t.glDrawBuffer = ::glDrawBuffer;
    t.glEnable = ::glEnable;
    t.glEnd = ::glEnd;
    t.glFrustum = ::glFrustum;
    t.glGenTextures = ::glGenTextures;
    t.glGetDoublev = ::glGetDoublev;
    t.glGetError = ::glGetError;
    t.glGetIntegerv = ::glGetIntegerv;
    t.glGetString = ::glGetString;
    t.glHint = ::glHint;
    t.glLoadIdentity = ::glLoadIdentity;
    t.glLoadMatrixd = ::glLoadMatrixd;
    t.glMatrixMode = ::glMatrixMode;
    t.glMultMatrixd = ::glMultMatrixd;
    t.glNormal3dv = ::glNormal3dv;
    t.glPolygonOffset = ::glPolygonOffset;
    t.glPopAttrib = ::glPopAttrib;
    t.glPopMatrix = ::glPopMatrix;
    t.glPushAttrib = ::glPushAttrib;
    t.glPushMatrix = ::glPushMatrix;
    t.glReadBuffer = ::glReadBuffer;
    t.glTexCoord2f = ::glTexCoord2f;
    t.glTexEnvf = ::glTexEnvf;
    t.glTexEnvi = ::glTexEnvi;
    t.glTexImage2D = ::glTexImage2D;
    t.glTexParameterf = ::glTexParameterf;
    t.glTexParameteri = ::glTexParameteri;
    t.glVertex2f = ::glVertex2f;
    t.glVertex3dv = ::glVertex3dv;
    t.glViewport = ::glViewport;
    t.gluErrorString = ::gluErrorString;
    t.gluLookAt = ::gluLookAt;
    t.gluOrtho2D = ::gluOrtho2D;
    t.installed = true;
    return t;
}

namespace {

void* eglProcAddress(const char* name)
{
    using EglGetProcAddress = void* (*)(const char*);
    // Resolved once, at the first call. The symbol is looked up first among those already loaded
    // in the process, then in libEGL. If both fail, every lookup answers null.
    static const EglGetProcAddress egl = []() -> EglGetProcAddress {
        void* f = dlsym(RTLD_DEFAULT, "eglGetProcAddress");
        if (!f) {
            // The handle stays open for the life of the process.
            if (void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL))
                f = dlsym(lib, "eglGetProcAddress");
        }
        return reinterpret_cast<EglGetProcAddress>(f);
    }();
    return egl ? egl(name) : nullptr;
}

// The lookup that getGLProcAddress forwards to; setGLProcAddressFunction replaces it.
GLProcAddressFunction procAddressFunction = eglProcAddress;

// Pending until checkVBOSupport runs; resetVBOSupportCheck makes it pending again.
bool vboCheckPending = true;
bool vboSupported = false;

// One text per status from 0x8CD6 to 0x8CDD.
constexpr char framebufferStatusReasons[8][20] = {
    "attachment",  "missing attachment", "", "dimensions", "formats", "draw buffer",
    "read buffer", "unsupported format"};

// Messages from checkGLError, oldest at the front.
std::deque<std::string> glErrorLog;

template <class F>
void fetch(F& slot, const char* name)
{
    // A name the lookup cannot resolve leaves the slot null, which loadGLExtensions and
    // checkVBOSupport test for.
    slot = reinterpret_cast<F>(getGLProcAddress(name));
}

}  // namespace

GLProcAddressFunction setGLProcAddressFunction(GLProcAddressFunction f)
{
    const GLProcAddressFunction old = procAddressFunction;
    // The previous function is returned so that a caller can put it back later.
    procAddressFunction = f ? f : eglProcAddress;
    return old;
}

void* getGLProcAddress(const char* name)
{
    return procAddressFunction(name);
}

#define VM_FETCH(entry) fetch(t.entry, #entry)

bool loadGLExtensions()
{
    // Makes sure the core table is installed before any extension is fetched.
    gl();
    GLExtensionTable& t = glExtensionTable();
    VM_FETCH(glCreateShader);
    VM_FETCH(glShaderSource);
    VM_FETCH(glCompileShader);
    VM_FETCH(glCreateProgram);
    VM_FETCH(glDeleteProgram);
    VM_FETCH(glAttachShader);
    VM_FETCH(glLinkProgram);
    VM_FETCH(glUseProgram);
    VM_FETCH(glGetShaderInfoLog);
    VM_FETCH(glGetShaderiv);
    VM_FETCH(glGetAttachedShaders);
    VM_FETCH(glDeleteShader);
    VM_FETCH(glVertexAttribPointer);
    VM_FETCH(glEnableVertexAttribArray);
    VM_FETCH(glDisableVertexAttribArray);
    VM_FETCH(glBindAttribLocation);
    VM_FETCH(glGenBuffers);
    VM_FETCH(glBindBuffer);
    VM_FETCH(glBufferData);
    VM_FETCH(glBufferSubData);
    VM_FETCH(glDeleteBuffers);
    VM_FETCH(glGetUniformLocation);
    VM_FETCH(glUniformMatrix4fv);
    VM_FETCH(glUniform4fv);
    VM_FETCH(glUniform3fv);
    VM_FETCH(glUniform3iv);
    VM_FETCH(glUniform1f);
    VM_FETCH(glUniform1i);
    VM_FETCH(glUniform2f);
    VM_FETCH(glUniform3i);
    VM_FETCH(glUniform3f);
    VM_FETCH(glUniform1iv);
    VM_FETCH(glUniform1fv);
    VM_FETCH(glGetUniformfv);
    VM_FETCH(glGetUniformiv);
    VM_FETCH(glGetProgramiv);
    VM_FETCH(glValidateProgram);
    VM_FETCH(glGetProgramInfoLog);
    VM_FETCH(glActiveTexture);
    VM_FETCH(glClientActiveTexture);
    VM_FETCH(glClampColor);
    VM_FETCH(glGetFramebufferAttachmentParameteriv);
    VM_FETCH(glGenFramebuffersEXT);
    VM_FETCH(glBindFramebufferEXT);
    VM_FETCH(glBlitFramebufferEXT);
    VM_FETCH(glGenRenderbuffersEXT);
    VM_FETCH(glBindRenderbufferEXT);
    VM_FETCH(glRenderbufferStorageEXT);
    VM_FETCH(glFramebufferTexture2DEXT);
    VM_FETCH(glFramebufferRenderbufferEXT);
    VM_FETCH(glCheckFramebufferStatusEXT);
    VM_FETCH(glDeleteFramebuffersEXT);
    VM_FETCH(glDeleteRenderbuffersEXT);
    VM_FETCH(glGenerateMipmap);
    VM_FETCH(glBlendEquation);
    VM_FETCH(glBlendColor);
    // Only the nine shader entry points decide the result. The other slots may stay null, and each
    // caller tests the ones it needs.
    return t.glCreateShader && t.glShaderSource && t.glCompileShader && t.glCreateProgram &&
           t.glAttachShader && t.glLinkProgram && t.glUseProgram && t.glGetShaderInfoLog &&
           t.glGetShaderiv;
}

#undef VM_FETCH

bool hasGLExtension(const std::string& name)
{
    if (name.empty())
        return false;
    const GLubyte* text = gl().glGetString(GL_EXTENSIONS);
    if (!text)
        return false;
    std::istringstream words(reinterpret_cast<const char*>(text));
    std::string word;
    // The string is split at whitespace, so only whole words match. "GL_ARB_vertex_buffer" does
    // not match "GL_ARB_vertex_buffer_object".
    while (words >> word)
        if (word == name)
            return true;
    return false;
}

bool checkVBOSupport()
{
    if (!vboCheckPending)
        return vboSupported;
    const bool ext = hasGLExtension("GL_ARB_vertex_buffer_object");
    // Fetching again refills every slot of the extension table, not only the buffer ones.
    const bool loaded = loadGLExtensions();
    vboSupported = loaded;
    const GLExtensionTable& t = glExtensionTable();
    // Support needs the extension word, the shader entry points and all five buffer entry points.
    // Missing any one of them gives false.
    if (loaded && ext && t.glGenBuffers && t.glBindBuffer && t.glBufferData && t.glBufferSubData &&
        t.glDeleteBuffers) {
        writeConsoleLine(ConsoleStream::err, "System supports VBOs :)");
    } else {
        vboSupported = false;
        writeConsoleLine(ConsoleStream::err, "System does not support VBOs :(");
    }
    vboCheckPending = false;
    return vboSupported;
}

void resetVBOSupportCheck()
{
    vboCheckPending = true;
    vboSupported = false;
}

GLint currentFramebuffer()
{
    // Stays 0 if the query writes nothing.
    GLint binding = 0;
    gl().glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &binding);
    return binding;
}

void bindFramebuffer(GLint name)
{
    callGL(glExtensionTable().glBindFramebufferEXT, GL_FRAMEBUFFER_EXT, static_cast<GLuint>(name));
}

void checkFramebufferStatus()
{
    const GLenum status =
        callGL(glExtensionTable().glCheckFramebufferStatusEXT, GL_FRAMEBUFFER_EXT);
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT)
        return;
    std::string text = "incomplete framebuffer object due to ";
    // Statuses in this range index the text table from 0; for example, 0x8CDA gives index 4,
    // "formats". Any other status is printed in hex, such as 0x0500.
    if (status >= 0x8CD6 && status <= 0x8CDD) {
        text += framebufferStatusReasons[status - 0x8CD6];
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", status);
        text += std::string("unknown status ") + code;
    }
    writeConsoleLine(ConsoleStream::err, text);
}

void checkGLError(const std::string& label, int line, const char* file)
{
    const GLCoreTable& t = gl();
    // glGetError yields one error per call, so each call reports and logs at most one.
    const GLenum err = t.glGetError();
    if (err == GL_NO_ERROR)
        return;
    // The lock is held for both the console line and the log push; the unlocked writer relies on
    // it.
    ConsoleLock lock;
    const GLubyte* text = t.gluErrorString(err);
    // When gluErrorString has no text, the label alone is logged.
    const std::string msg =
        text ? std::string(reinterpret_cast<const char*>(text)) + " : " + label : label;
    // The error log is kept under the console lock too, so both go in one hold.
    writeConsoleLineUnlocked(ConsoleStream::err,
                             consoleText("OpenGL reported error : ", msg, "\nAt line ", line,
                                         " in file ", file ? file : "(unknown)"));
    glErrorLog.push_back(msg);
}

std::string popGLError()
{
    if (glErrorLog.empty())
        return std::string();
    std::string front = glErrorLog.front();
    glErrorLog.pop_front();
    return front;
}

bool hasGLErrors()
{
    return !glErrorLog.empty();
}

namespace {

struct Vec3 {
    double x, y, z;
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double length() const { return std::sqrt(x * x + y * y + z * z); }
    Vec3 normalised() const { return *this * (1.0 / length()); }
    Vec3 cross(const Vec3& o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
};

void vertex(const GLCoreTable& t, const Vec3& p)
{
    const double v[3] = {p.x, p.y, p.z};
    t.glVertex3dv(v);
}

void normal(const GLCoreTable& t, const Vec3& n)
{
    const double v[3] = {n.x, n.y, n.z};
    t.glNormal3dv(v);
}

}  // namespace

void drawCylinder(const double p0in[3], const double p1in[3], double radius, int segments)
{
    const Vec3 p0{p0in[0], p0in[1], p0in[2]};
    const Vec3 p1{p1in[0], p1in[1], p1in[2]};
    Vec3 d = p1 - p0;
    // Normalising a zero vector would divide by zero.
    if (d.length() == 0) {
        writeConsoleLine(ConsoleStream::err, "Warning: zero length cylinder");
        return;
    }
    if (segments == 0) {
        // The step angle is undefined for no segments.
        writeConsoleLine(ConsoleStream::err, "Warning: cylinder with 0 segments");
        return;
    }
    d = d.normalised();
    // Both a and b are perpendicular to the unit d, and the squares of their lengths add up to 1 +
    // d.z², so the longer one is at least sqrt(1/2) long. For d = (1,0,0), b is zero and a =
    // (0,0,-1) is taken.
    const Vec3 a{d.z, 0, -d.x};
    const Vec3 b{0, -d.z, d.y};
    Vec3 u = a.length() > b.length() ? a : b;
    if (u.length() == 0)
        writeConsoleLine(ConsoleStream::err, "Whoops - duff arrow drawing routine");
    u = u.normalised();

    // Each step turns u about d by 2π/segments; the negative angle and the minus sign in step
    // cancel. The cosine and sine are floats, so u drifts by float rounding over the steps.
    const float angle = static_cast<float>(-2.0 * M_PI / segments);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    auto step = [&] { u = u * c - d.cross(u) * s; };

    const GLCoreTable& t = gl();
    const double r = radius;
    t.glBegin(GL_QUAD_STRIP);
    // segments + 1 passes repeat the first edge to close the strip. With 4 segments there are 5
    // pairs, 90° apart.
    for (int i = 0; i <= segments; ++i) {
        normal(t, u);
        // The shaft ends 4r before p1. For r = 1, it runs from p0 to p1 − 4d.
        vertex(t, p1 - d * (4 * r) + u * r);
        vertex(t, p0 + u * r);
        step();
    }
    t.glEnd();

    // The cone has radius R = 4r, and its base lies 4R = 16r behind the tip at p1.
    const double R = 4 * r;
    t.glBegin(GL_TRIANGLE_FAN);
    normal(t, d);
    vertex(t, p1);
    for (int i = 0; i <= segments; ++i) {
        // The side normal is u tilted towards the axis d, so the lighting follows the cone's slant
        // rather than the shaft's.
        normal(t, (d + u * 4).normalised());
        vertex(t, p1 - d * (4 * R) + u * R);
        step();
    }
    t.glEnd();
}

}  // namespace Vorn
