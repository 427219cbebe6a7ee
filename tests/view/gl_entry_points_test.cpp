// The GL entry points and checks on a real headless context (Mesa llvmpipe through EGL), and
// the call streams they make through a recording fake.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "GLContext.h"
#include "GLRecorder.h"
#include "view/GLExtensions.h"

namespace {

using vmtest::glCalls;

// A context per test; the process-wide checks start afresh and the tables are restored.
class GLEntryPoints : public testing::Test {
protected:
    // Resetting the once-only VBO decision lets each test start undecided.
    void SetUp() override
    {
        VM_REQUIRE_GL(context_);
        Vorn::resetVBOSupportCheck();
    }
    // Restores process-wide state for the next test: default proc-address lookup, undecided VBO
    // check, the saved extension table, and an empty queue of logged errors.
    void TearDown() override
    {
        Vorn::setGLProcAddressFunction(nullptr);
        Vorn::resetVBOSupportCheck();
        Vorn::glExtensionTable() = extSaved_;
        while (Vorn::hasGLErrors())
            Vorn::popGLError();
    }

    vmtest::GLContext context_;
    // Initialised at fixture construction, before SetUp, so it holds the table as previous tests
    // left it.
    Vorn::GLExtensionTable extSaved_ = Vorn::glExtensionTable();
};

constexpr std::size_t entryPointCount = 56;
// Ties the count to the layout: the table is exactly 56 function pointers and nothing else.
static_assert(sizeof(Vorn::GLExtensionTable) == entryPointCount * sizeof(void (*)()));

// Copies the table's bytes into a pointer array and counts the unresolved entries.
std::size_t nullSlots()
{
    void (*slots[entryPointCount])();
    std::memcpy(slots, &Vorn::glExtensionTable(), sizeof slots);
    return std::size_t(std::count(std::begin(slots), std::end(slots), nullptr));
}

TEST_F(GLEntryPoints, AllFiftySixResolve)
{
    EXPECT_TRUE(Vorn::loadGLExtensions());
    EXPECT_EQ(nullSlots(), 0u);
    EXPECT_NE(Vorn::getGLProcAddress("glBufferData"), nullptr);
}

const char* withheld = nullptr;
Vorn::GLProcAddressFunction realProcAddress = nullptr;

// Resolves every name through the saved lookup except the one in withheld, which must be set
// before any lookup.
void* withholding(const char* name)
{
    return std::strcmp(name, withheld) == 0 ? nullptr : realProcAddress(name);
}

TEST_F(GLEntryPoints, OnlyTheNineShaderEntryPointsDecideTheLoad)
{
    struct Case {
        const char* name;
        bool loaded;
    };
    // Withholding any of the nine shader entry points fails the load; withholding another, such as
    // glDeleteProgram or glBlendColor, still loads. Each case leaves exactly one null slot.
    const Case cases[] = {
        {"glCreateShader", false},  {"glShaderSource", false},     {"glCompileShader", false},
        {"glCreateProgram", false}, {"glAttachShader", false},     {"glLinkProgram", false},
        {"glUseProgram", false},    {"glGetShaderInfoLog", false}, {"glGetShaderiv", false},
        {"glDeleteProgram", true},  {"glBlendColor", true}};
    // setGLProcAddressFunction returns the previous lookup, which withholding forwards to.
    realProcAddress = Vorn::setGLProcAddressFunction(withholding);
    for (const Case& c : cases) {
        withheld = c.name;
        EXPECT_EQ(Vorn::loadGLExtensions(), c.loaded) << c.name;
        EXPECT_EQ(nullSlots(), 1u) << c.name;
    }
}

TEST_F(GLEntryPoints, VBOSupportIsDecidedOnceAndReportedOnce)
{
    realProcAddress = Vorn::setGLProcAddressFunction(withholding);
    withheld = "glCompileShader";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::checkVBOSupport());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "System does not support VBOs :(\n");

    // Restoring the real lookup does not change the answer: the first decision is cached and
    // nothing more is printed.
    Vorn::setGLProcAddressFunction(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::checkVBOSupport());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Only a reset lets the check run again, now succeeding and reporting once.
    Vorn::resetVBOSupportCheck();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::checkVBOSupport());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "System supports VBOs :)\n");
}

const char* extensionString = nullptr;

// Returns the current test string whatever enum is asked for; a null string is passed through.
const Vorn::GLubyte* fakeGetString(Vorn::GLenum)
{
    return reinterpret_cast<const Vorn::GLubyte*>(extensionString);
}

TEST_F(GLEntryPoints, ExtensionsMatchWholeWordsOnly)
{
    // Runs before the fake is installed, against the context's own string.
    EXPECT_TRUE(Vorn::hasGLExtension("GL_ARB_vertex_buffer_object"));  // the real string

    struct Case {
        const char* extensions;
        const char* name;
        bool found;
    };
    // Matches must be whole, case-sensitive words separated by any whitespace; a name that is a
    // prefix of another word is not found, and an empty name or null string finds nothing.
    const Case cases[] = {
        {"GL_ARB_vertex_buffer_object_extra GL_EXT_a", "GL_ARB_vertex_buffer_object", false},
        {"GL_EXT_a GL_ARB_vertex_buffer_object", "GL_ARB_vertex_buffer_object", true},
        {"  GL_EXT_a\tGL_EXT_b\n", "GL_EXT_b", true},
        {"GL_EXT_a", "GL_EXT", false},
        {"GL_EXT_a", "gl_ext_a", false},
        {"GL_EXT_a", "", false},
        {"", "", false},
        {nullptr, "GL_EXT_a", false},
    };
    vmtest::RecordingGL fake;
    Vorn::glCoreTable().glGetString = fakeGetString;
    for (const Case& c : cases) {
        extensionString = c.extensions;
        EXPECT_EQ(Vorn::hasGLExtension(c.name), c.found)
            << (c.extensions ? c.extensions : "(null)") << " / " << c.name;
    }
}

TEST_F(GLEntryPoints, ARealErrorIsReportedAndLogged)
{
    testing::internal::CaptureStderr();
    // With no pending error nothing is printed or queued.
    Vorn::checkGLError("nothing pending", 1, "a.cpp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(Vorn::hasGLErrors());

    glEnable(0xFFFF);  // not a capability: GL_INVALID_ENUM
    testing::internal::CaptureStderr();
    // Prints the error text, then the given line and file on a second line.
    Vorn::checkGLError("enable", 42, "draw.cpp");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OpenGL reported error : invalid enumerant : enable\nAt line 42 in file draw.cpp\n");
    EXPECT_TRUE(Vorn::hasGLErrors());
    // The queued text omits the stderr prefix; an empty queue pops an empty string.
    EXPECT_EQ(Vorn::popGLError(), "invalid enumerant : enable");
    EXPECT_FALSE(Vorn::hasGLErrors());
    EXPECT_EQ(Vorn::popGLError(), "");
    // Checking consumed GL's own error flag.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

Vorn::GLenum fakeStatus = 0;

Vorn::GLenum returnStatus(Vorn::GLenum)
{
    return fakeStatus;
}

TEST_F(GLEntryPoints, FramebufferStatusTable)
{
    struct Case {
        Vorn::GLenum status;
        const char* text;
    };
    // The complete status prints nothing; every other status prints a reason. Statuses outside the
    // table print "unknown status" with four hex digits, e.g. 0 gives 0x0000.
    const Case cases[] = {
        {0x8CD5, ""},
        {0x8CD6, "incomplete framebuffer object due to attachment\n"},
        {0x8CD7, "incomplete framebuffer object due to missing attachment\n"},
        {0x8CD8, "incomplete framebuffer object due to \n"},
        {0x8CD9, "incomplete framebuffer object due to dimensions\n"},
        {0x8CDA, "incomplete framebuffer object due to formats\n"},
        {0x8CDB, "incomplete framebuffer object due to draw buffer\n"},
        {0x8CDC, "incomplete framebuffer object due to read buffer\n"},
        {0x8CDD, "incomplete framebuffer object due to unsupported format\n"},
        {0, "incomplete framebuffer object due to unknown status 0x0000\n"},
        {0x8CDE, "incomplete framebuffer object due to unknown status 0x8CDE\n"},
        {0x8CD4, "incomplete framebuffer object due to unknown status 0x8CD4\n"},
    };
    {
        vmtest::RecordingGL fake;
        Vorn::glExtensionTable().glCheckFramebufferStatusEXT = returnStatus;
        for (const Case& c : cases) {
            fakeStatus = c.status;
            testing::internal::CaptureStderr();
            Vorn::checkFramebufferStatus();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << std::hex << c.status;
        }
    }

    // A real framebuffer without attachments.
    ASSERT_TRUE(Vorn::loadGLExtensions());
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    testing::internal::CaptureStderr();
    Vorn::checkFramebufferStatus();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "incomplete framebuffer object due to missing attachment\n");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
}

std::vector<std::array<double, 3>> vertices;
std::vector<std::array<double, 3>> normals;

// Records the call name and the vertex for later checks; normals are recorded the same way.
void recordVertex(const Vorn::GLdouble* v)
{
    glCalls().push_back("glVertex3dv");
    vertices.push_back({v[0], v[1], v[2]});
}

void recordNormal(const Vorn::GLdouble* v)
{
    glCalls().push_back("glNormal3dv");
    normals.push_back({v[0], v[1], v[2]});
}

double distanceToAxis(const std::array<double, 3>& p)
{
    return std::hypot(p[1], p[2]);  // the arrow lies on the x axis
}

TEST_F(GLEntryPoints, CylinderCallStream)
{
    vmtest::RecordingGL fake;
    Vorn::glCoreTable().glVertex3dv = recordVertex;
    Vorn::glCoreTable().glNormal3dv = recordNormal;
    const double p0[3] = {0, 0, 0};
    const double p1[3] = {10, 0, 0};
    vertices.clear();
    normals.clear();
    // Four segments: both loops run i = 0 to 4, five steps, so the last step repeats the first and
    // closes the ring.
    Vorn::drawCylinder(p0, p1, 0.5, 4);

    std::vector<std::string> expected{"glBegin"};
    for (int i = 0; i <= 4; ++i)
        expected.insert(expected.end(), {"glNormal3dv", "glVertex3dv", "glVertex3dv"});
    expected.insert(expected.end(), {"glEnd", "glBegin", "glNormal3dv", "glVertex3dv"});
    for (int i = 0; i <= 4; ++i)
        expected.insert(expected.end(), {"glNormal3dv", "glVertex3dv"});
    expected.push_back("glEnd");
    EXPECT_EQ(glCalls(), expected);
    // Ten shaft vertices (five pairs), the tip, and five base vertices of the head.
    ASSERT_EQ(vertices.size(), 16u);
    for (int i = 0; i < 5; ++i) {
        // Shaft: radius 0.5 from x = 0 to x = 10 - 4 * 0.5.
        EXPECT_NEAR(vertices[2 * i][0], 8.0, 1e-12);
        EXPECT_NEAR(distanceToAxis(vertices[2 * i]), 0.5, 1e-6);
        EXPECT_NEAR(vertices[2 * i + 1][0], 0.0, 1e-12);
        // Head: base radius 2 at x = 10 - 16 * 0.5.
        EXPECT_NEAR(vertices[11 + i][0], 2.0, 1e-12);
        EXPECT_NEAR(distanceToAxis(vertices[11 + i]), 2.0, 1e-5);
    }
    // The tip follows the ten shaft vertices; its normal follows the five shaft normals.
    EXPECT_EQ(vertices[10], (std::array<double, 3>{10, 0, 0}));  // the tip
    EXPECT_EQ(normals[5], (std::array<double, 3>{1, 0, 0}));     // the tip's normal is d
    // The tube closes: the last pair repeats the first.
    EXPECT_NEAR(vertices[8][1], vertices[0][1], 1e-6);
    EXPECT_NEAR(vertices[8][2], vertices[0][2], 1e-6);
}

TEST_F(GLEntryPoints, CylinderDegenerateCases)
{
    vmtest::RecordingGL fake;
    const double p[3] = {1, 2, 3};
    const double q[3] = {1, 2, 4};
    struct Case {
        const double* to;
        int segments;
        const char* message;
        std::vector<std::string> calls;
    };
    // Equal endpoints or zero segments warn and draw nothing; negative segments warn of nothing,
    // skip both loops and leave only the head's tip inside its begin/end.
    const Case cases[] = {
        {p, 8, "Warning: zero length cylinder\n", {}},
        {q, 0, "Warning: cylinder with 0 segments\n", {}},
        {q, -3, "", {"glBegin", "glEnd", "glBegin", "glNormal3dv", "glVertex3dv", "glEnd"}},
    };
    for (const Case& c : cases) {
        glCalls().clear();
        testing::internal::CaptureStderr();
        Vorn::drawCylinder(p, c.to, 0.1, c.segments);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.segments;
        EXPECT_EQ(glCalls(), c.calls) << c.segments;
    }
}

TEST_F(GLEntryPoints, CylinderSilhouette)
{
    constexpr int size = 200;
    vmtest::GLTarget target(size, size);
    ASSERT_TRUE(target.complete());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The view maps [-1, 1] onto 200 pixels, 100 pixels a unit, so x = -0.8 falls at pixel 20.
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 1, 1);
    const double p0[3] = {-0.8, 0, 0};
    const double p1[3] = {0.8, 0, 0};
    Vorn::drawCylinder(p0, p1, 0.02, 32);
    const std::vector<unsigned char> pixels = target.readPixels();

    // Covered columns and the half-height of the silhouette per column.
    int xmin = size;
    int xmax = -1;
    std::vector<int> halfHeight(size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (pixels[4 * (std::size_t(y) * size + x)] > 0) {
                xmin = std::min(xmin, x);
                xmax = std::max(xmax, x);
                // Half-height in whole pixels from the centre line: rows 99 and 100 give 1, row 97
                // gives |195 - 200| / 2 + 1 = 3.
                halfHeight[x] = std::max(halfHeight[x], std::abs(2 * y + 1 - size) / 2 + 1);
            }
    // x = -0.8 .. 0.8 covers pixel centres 20 .. 179.
    // The cone's tip narrows below half a pixel within its last two columns.
    EXPECT_NEAR(xmin, 20, 1);
    EXPECT_GE(xmax, 176);
    EXPECT_LE(xmax, 179);
    // The shaft (radius 0.02: 2 pixels) and the head's base (radius 0.08: 8 pixels) at
    // x = 0.8 - 16 * 0.02 = 0.48 (column 148).
    EXPECT_NEAR(halfHeight[60], 2, 1);
    EXPECT_NEAR(halfHeight[149], 8, 1);
    EXPECT_LE(halfHeight[178], 2);
}

}  // namespace
