#pragma once
// A recording fake of the GL dispatch layer: every slot of both tables appends its name to
// vmtest::glCalls() and returns zero. Installed for one scope; the real tables come back after.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "camera/GLEntryPoints.h"

namespace vmtest {

inline std::vector<std::string>& glCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

template <std::size_t N>
struct SlotName {
    char text[N];
    constexpr SlotName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <SlotName Name, class F>
struct Recorder;

template <SlotName Name, class R, class... A>
struct Recorder<Name, R (*)(A...)> {
    static R call(A...)
    {
        glCalls().push_back(Name.text);
        return R();
    }
};

#define VM_RECORD(table, slot) (table).slot = &Recorder<#slot, decltype((table).slot)>::call

inline void recordAllGLCalls(Vorn::GLCoreTable& core, Vorn::GLExtensionTable& ext)
{
    VM_RECORD(core, glBegin);
    VM_RECORD(core, glBindTexture);
    VM_RECORD(core, glClear);
    VM_RECORD(core, glClearColor);
    VM_RECORD(core, glDeleteLists);
    VM_RECORD(core, glDeleteTextures);
    VM_RECORD(core, glDepthFunc);
    VM_RECORD(core, glDepthMask);
    VM_RECORD(core, glDisable);
    VM_RECORD(core, glDrawBuffer);
    VM_RECORD(core, glEnable);
    VM_RECORD(core, glEnd);
    VM_RECORD(core, glFrustum);
    VM_RECORD(core, glGenTextures);
    VM_RECORD(core, glGetDoublev);
    VM_RECORD(core, glGetError);
    VM_RECORD(core, glGetIntegerv);
    VM_RECORD(core, glGetString);
    VM_RECORD(core, glHint);
    VM_RECORD(core, glLoadIdentity);
    VM_RECORD(core, glLoadMatrixd);
    VM_RECORD(core, glMatrixMode);
    VM_RECORD(core, glMultMatrixd);
    VM_RECORD(core, glNormal3dv);
    VM_RECORD(core, glPolygonOffset);
    VM_RECORD(core, glPopAttrib);
    VM_RECORD(core, glPopMatrix);
    VM_RECORD(core, glPushAttrib);
    VM_RECORD(core, glPushMatrix);
    VM_RECORD(core, glReadBuffer);
    VM_RECORD(core, glTexCoord2f);
    VM_RECORD(core, glTexEnvf);
    VM_RECORD(core, glTexEnvi);
    VM_RECORD(core, glTexImage2D);
    VM_RECORD(core, glTexParameterf);
    VM_RECORD(core, glTexParameteri);
    VM_RECORD(core, glVertex2f);
    VM_RECORD(core, glVertex3dv);
    VM_RECORD(core, glViewport);
    VM_RECORD(core, gluErrorString);
    VM_RECORD(core, gluLookAt);
    VM_RECORD(core, gluOrtho2D);
    VM_RECORD(ext, glCreateShader);
    VM_RECORD(ext, glShaderSource);
    VM_RECORD(ext, glCompileShader);
    VM_RECORD(ext, glCreateProgram);
    VM_RECORD(ext, glDeleteProgram);
    VM_RECORD(ext, glAttachShader);
    VM_RECORD(ext, glLinkProgram);
    VM_RECORD(ext, glUseProgram);
    VM_RECORD(ext, glGetShaderInfoLog);
    VM_RECORD(ext, glGetShaderiv);
    VM_RECORD(ext, glGetAttachedShaders);
    VM_RECORD(ext, glDeleteShader);
    VM_RECORD(ext, glVertexAttribPointer);
    VM_RECORD(ext, glEnableVertexAttribArray);
    VM_RECORD(ext, glDisableVertexAttribArray);
    VM_RECORD(ext, glBindAttribLocation);
    VM_RECORD(ext, glGenBuffers);
    VM_RECORD(ext, glBindBuffer);
    VM_RECORD(ext, glBufferData);
    VM_RECORD(ext, glBufferSubData);
    VM_RECORD(ext, glDeleteBuffers);
    VM_RECORD(ext, glGetUniformLocation);
    VM_RECORD(ext, glUniformMatrix4fv);
    VM_RECORD(ext, glUniform4fv);
    VM_RECORD(ext, glUniform3fv);
    VM_RECORD(ext, glUniform3iv);
    VM_RECORD(ext, glUniform1f);
    VM_RECORD(ext, glUniform1i);
    VM_RECORD(ext, glUniform2f);
    VM_RECORD(ext, glUniform3i);
    VM_RECORD(ext, glUniform3f);
    VM_RECORD(ext, glUniform1iv);
    VM_RECORD(ext, glUniform1fv);
    VM_RECORD(ext, glGetUniformfv);
    VM_RECORD(ext, glGetUniformiv);
    VM_RECORD(ext, glGetProgramiv);
    VM_RECORD(ext, glValidateProgram);
    VM_RECORD(ext, glGetProgramInfoLog);
    VM_RECORD(ext, glActiveTexture);
    VM_RECORD(ext, glClientActiveTexture);
    VM_RECORD(ext, glClampColor);
    VM_RECORD(ext, glGetFramebufferAttachmentParameteriv);
    VM_RECORD(ext, glGenFramebuffersEXT);
    VM_RECORD(ext, glBindFramebufferEXT);
    VM_RECORD(ext, glBlitFramebufferEXT);
    VM_RECORD(ext, glGenRenderbuffersEXT);
    VM_RECORD(ext, glBindRenderbufferEXT);
    VM_RECORD(ext, glRenderbufferStorageEXT);
    VM_RECORD(ext, glFramebufferTexture2DEXT);
    VM_RECORD(ext, glFramebufferRenderbufferEXT);
    VM_RECORD(ext, glCheckFramebufferStatusEXT);
    VM_RECORD(ext, glDeleteFramebuffersEXT);
    VM_RECORD(ext, glDeleteRenderbuffersEXT);
    VM_RECORD(ext, glGenerateMipmap);
    VM_RECORD(ext, glBlendEquation);
    VM_RECORD(ext, glBlendColor);
    core.installed = true;
}

#undef VM_RECORD

// Installs the recording fake for the scope and empties the record.
class RecordingGL {
public:
    RecordingGL() : core_(Vorn::glCoreTable()), ext_(Vorn::glExtensionTable())
    {
        recordAllGLCalls(Vorn::glCoreTable(), Vorn::glExtensionTable());
        glCalls().clear();
    }
    ~RecordingGL()
    {
        Vorn::glCoreTable() = core_;
        Vorn::glExtensionTable() = ext_;
    }
    RecordingGL(const RecordingGL&) = delete;
    RecordingGL& operator=(const RecordingGL&) = delete;

private:
    Vorn::GLCoreTable core_;
    Vorn::GLExtensionTable ext_;
};

}  // namespace vmtest
