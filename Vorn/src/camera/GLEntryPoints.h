#pragma once
// The one dispatch layer every OpenGL and GLU call of the library goes through: the OpenGL 1.x
// and GLU functions in GLCoreTable, the 56 entry points beyond OpenGL 1.1 in GLExtensionTable.
// No GL library is linked here: every slot starts null, a null slot is never called, and the
// view library installs the real functions (a test may install recording fakes instead).

#include <cstddef>
#include <cstdint>

namespace Vorn {

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLdouble = double;
using GLchar = char;
using GLubyte = unsigned char;
using GLvoid = void;
using GLsizeiptr = std::ptrdiff_t;
using GLintptr = std::ptrdiff_t;

// OpenGL 1.x and GLU, each slot named and typed like the function it holds.
struct GLCoreTable {
    bool installed = false;  // set once every slot below holds a function
    void (*glBegin)(GLenum mode) = nullptr;
    void (*glBindTexture)(GLenum target, GLuint texture) = nullptr;
    void (*glClear)(GLbitfield mask) = nullptr;
    void (*glClearColor)(GLfloat r, GLfloat g, GLfloat b, GLfloat a) = nullptr;
    void (*glDeleteLists)(GLuint list, GLsizei range) = nullptr;
    void (*glDeleteTextures)(GLsizei n, const GLuint* textures) = nullptr;
    void (*glDepthFunc)(GLenum func) = nullptr;
    void (*glDepthMask)(GLboolean flag) = nullptr;
    void (*glDisable)(GLenum cap) = nullptr;
    void (*glDrawBuffer)(GLenum mode) = nullptr;
    void (*glEnable)(GLenum cap) = nullptr;
    void (*glEnd)() = nullptr;
    void (*glFrustum)(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n,
                      GLdouble f) = nullptr;
    void (*glGenTextures)(GLsizei n, GLuint* textures) = nullptr;
    void (*glGetDoublev)(GLenum pname, GLdouble* params) = nullptr;
    GLenum (*glGetError)() = nullptr;
    void (*glGetIntegerv)(GLenum pname, GLint* params) = nullptr;
    const GLubyte* (*glGetString)(GLenum name) = nullptr;
    void (*glHint)(GLenum target, GLenum mode) = nullptr;
    void (*glLoadIdentity)() = nullptr;
    void (*glLoadMatrixd)(const GLdouble* m) = nullptr;
    void (*glMatrixMode)(GLenum mode) = nullptr;
    void (*glMultMatrixd)(const GLdouble* m) = nullptr;
    void (*glNormal3dv)(const GLdouble* v) = nullptr;
    void (*glPolygonOffset)(GLfloat factor, GLfloat units) = nullptr;
    void (*glPopAttrib)() = nullptr;
    void (*glPopMatrix)() = nullptr;
    void (*glPushAttrib)(GLbitfield mask) = nullptr;
    void (*glPushMatrix)() = nullptr;
    void (*glReadBuffer)(GLenum mode) = nullptr;
    void (*glTexCoord2f)(GLfloat s, GLfloat t) = nullptr;
    void (*glTexEnvf)(GLenum target, GLenum pname, GLfloat param) = nullptr;
    void (*glTexEnvi)(GLenum target, GLenum pname, GLint param) = nullptr;
    void (*glTexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                         GLsizei height, GLint border, GLenum format, GLenum type,
                         const GLvoid* pixels) = nullptr;
    void (*glTexParameterf)(GLenum target, GLenum pname, GLfloat param) = nullptr;
    void (*glTexParameteri)(GLenum target, GLenum pname, GLint param) = nullptr;
    void (*glVertex2f)(GLfloat x, GLfloat y) = nullptr;
    void (*glVertex3dv)(const GLdouble* v) = nullptr;
    void (*glViewport)(GLint x, GLint y, GLsizei width, GLsizei height) = nullptr;
    const GLubyte* (*gluErrorString)(GLenum error) = nullptr;
    void (*gluLookAt)(GLdouble eyeX, GLdouble eyeY, GLdouble eyeZ, GLdouble centerX,
                      GLdouble centerY, GLdouble centerZ, GLdouble upX, GLdouble upY,
                      GLdouble upZ) = nullptr;
    void (*gluOrtho2D)(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) = nullptr;
};

// The 56 entry points fetched by name; null where the driver does not offer one.
struct GLExtensionTable {
    GLuint (*glCreateShader)(GLenum type) = nullptr;
    void (*glShaderSource)(GLuint shader, GLsizei count, const GLchar* const* string,
                           const GLint* length) = nullptr;
    void (*glCompileShader)(GLuint shader) = nullptr;
    GLuint (*glCreateProgram)() = nullptr;
    void (*glDeleteProgram)(GLuint program) = nullptr;
    void (*glAttachShader)(GLuint program, GLuint shader) = nullptr;
    void (*glLinkProgram)(GLuint program) = nullptr;
    void (*glUseProgram)(GLuint program) = nullptr;
    void (*glGetShaderInfoLog)(GLuint shader, GLsizei bufSize, GLsizei* length,
                               GLchar* infoLog) = nullptr;
    void (*glGetShaderiv)(GLuint shader, GLenum pname, GLint* params) = nullptr;
    void (*glGetAttachedShaders)(GLuint program, GLsizei maxCount, GLsizei* count,
                                 GLuint* shaders) = nullptr;
    void (*glDeleteShader)(GLuint shader) = nullptr;
    void (*glVertexAttribPointer)(GLuint index, GLint size, GLenum type, GLboolean normalized,
                                  GLsizei stride, const void* pointer) = nullptr;
    void (*glEnableVertexAttribArray)(GLuint index) = nullptr;
    void (*glDisableVertexAttribArray)(GLuint index) = nullptr;
    void (*glBindAttribLocation)(GLuint program, GLuint index, const GLchar* name) = nullptr;
    void (*glGenBuffers)(GLsizei n, GLuint* buffers) = nullptr;
    void (*glBindBuffer)(GLenum target, GLuint buffer) = nullptr;
    void (*glBufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage) = nullptr;
    void (*glBufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size,
                            const void* data) = nullptr;
    void (*glDeleteBuffers)(GLsizei n, const GLuint* buffers) = nullptr;
    GLint (*glGetUniformLocation)(GLuint program, const GLchar* name) = nullptr;
    void (*glUniformMatrix4fv)(GLint location, GLsizei count, GLboolean transpose,
                               const GLfloat* value) = nullptr;
    void (*glUniform4fv)(GLint location, GLsizei count, const GLfloat* value) = nullptr;
    void (*glUniform3fv)(GLint location, GLsizei count, const GLfloat* value) = nullptr;
    void (*glUniform3iv)(GLint location, GLsizei count, const GLint* value) = nullptr;
    void (*glUniform1f)(GLint location, GLfloat v0) = nullptr;
    void (*glUniform1i)(GLint location, GLint v0) = nullptr;
    void (*glUniform2f)(GLint location, GLfloat v0, GLfloat v1) = nullptr;
    void (*glUniform3i)(GLint location, GLint v0, GLint v1, GLint v2) = nullptr;
    void (*glUniform3f)(GLint location, GLfloat v0, GLfloat v1, GLfloat v2) = nullptr;
    void (*glUniform1iv)(GLint location, GLsizei count, const GLint* value) = nullptr;
    void (*glUniform1fv)(GLint location, GLsizei count, const GLfloat* value) = nullptr;
    void (*glGetUniformfv)(GLuint program, GLint location, GLfloat* params) = nullptr;
    void (*glGetUniformiv)(GLuint program, GLint location, GLint* params) = nullptr;
    void (*glGetProgramiv)(GLuint program, GLenum pname, GLint* params) = nullptr;
    void (*glValidateProgram)(GLuint program) = nullptr;
    void (*glGetProgramInfoLog)(GLuint program, GLsizei bufSize, GLsizei* length,
                                GLchar* infoLog) = nullptr;
    void (*glActiveTexture)(GLenum texture) = nullptr;
    void (*glClientActiveTexture)(GLenum texture) = nullptr;
    void (*glClampColor)(GLenum target, GLenum clamp) = nullptr;
    void (*glGetFramebufferAttachmentParameteriv)(GLenum target, GLenum attachment, GLenum pname,
                                                  GLint* params) = nullptr;
    void (*glGenFramebuffersEXT)(GLsizei n, GLuint* framebuffers) = nullptr;
    void (*glBindFramebufferEXT)(GLenum target, GLuint framebuffer) = nullptr;
    void (*glBlitFramebufferEXT)(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0,
                                 GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask,
                                 GLenum filter) = nullptr;
    void (*glGenRenderbuffersEXT)(GLsizei n, GLuint* renderbuffers) = nullptr;
    void (*glBindRenderbufferEXT)(GLenum target, GLuint renderbuffer) = nullptr;
    void (*glRenderbufferStorageEXT)(GLenum target, GLenum internalformat, GLsizei width,
                                     GLsizei height) = nullptr;
    void (*glFramebufferTexture2DEXT)(GLenum target, GLenum attachment, GLenum textarget,
                                      GLuint texture, GLint level) = nullptr;
    void (*glFramebufferRenderbufferEXT)(GLenum target, GLenum attachment,
                                         GLenum renderbuffertarget, GLuint renderbuffer) = nullptr;
    GLenum (*glCheckFramebufferStatusEXT)(GLenum target) = nullptr;
    void (*glDeleteFramebuffersEXT)(GLsizei n, const GLuint* framebuffers) = nullptr;
    void (*glDeleteRenderbuffersEXT)(GLsizei n, const GLuint* renderbuffers) = nullptr;
    void (*glGenerateMipmap)(GLenum target) = nullptr;
    void (*glBlendEquation)(GLenum mode) = nullptr;
    void (*glBlendColor)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) = nullptr;
};

// The process-wide tables, meant for the thread that owns the GL context.
GLCoreTable& glCoreTable();
GLExtensionTable& glExtensionTable();

// Calls f with the arguments unless the slot is empty; an empty slot gives a zero result.
template <class R, class... P, class... A>
R callGL(R (*f)(P...), A... args)
{
    if (!f)
        return R();
    return f(args...);
}

// One buffer / display list / texture / framebuffer, each skipped for the name 0.
void deleteGLBuffer(GLuint name);
void deleteGLList(GLuint list);
void deleteGLTexture(GLuint name);
void deleteGLFramebuffer(GLuint name);

}  // namespace Vorn
