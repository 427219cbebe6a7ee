// Buffer objects and lightmaps on a real headless context, read back through GL; and the
// clean-up of a surface that never had GL objects, which must make no GL call at all.

#include <gtest/gtest.h>

#include "GLFixture.h"
#include "GLRecorder.h"
#include "camera/ViewableSurface.h"
#include "image/Image.h"
#include "view/GLExtensions.h"
#include "view/ShadowManager.h"
#include "view/VertexBuffer.h"

namespace {

using GLBuffers = GLFixture;

// Binds the buffer to GL_ARRAY_BUFFER as a side effect, reads its store size in bytes into the
// out-parameter, and reads back the whole store as floats (4 bytes each: 48 bytes give 12 values).
std::vector<float> bufferContents(GLuint name, GLint& bytes)
{
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    std::vector<float> values(std::size_t(bytes) / 4);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, values.data());
    return values;
}

TEST_F(GLBuffers, UploadsReadBack)
{
    struct Case {
        GLenum usage;
        bool reserveDouble;
        GLint bytes;
        int count;
        bool dataKept;
    };
    // Each row is usage, reserveDouble, store bytes, count, and whether the CPU copy survives. Six
    // floats take 24 bytes; reserving double gives 48 bytes and a count of 12. Only dynamic
    // uploads keep data.
    const Case cases[] = {{GL_STATIC_DRAW, false, 24, 6, false},
                          {GL_DYNAMIC_DRAW, false, 24, 6, true},
                          {GL_STATIC_DRAW, true, 48, 12, false},
                          {GL_DYNAMIC_DRAW, true, 48, 12, true}};
    // Comparisons below are exact, so the store must hold these floats bit for bit, the large and
    // negative values included.
    const std::vector<float> values{1.5f, -2, 3, 4e9f, 0, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.usage << " double " << c.reserveDouble);
        Vorn::VertexBufferObject<float> b;
        b.data = values;
        // size stays 6 after upload even when count reports the doubled capacity.
        b.size = 6;
        uploadBuffer(b, c.usage, c.reserveDouble);
        ASSERT_TRUE(b.uploaded);
        ASSERT_NE(b.bufferId, 0u);
        EXPECT_EQ(b.count, c.count);
        EXPECT_EQ(b.size, 6);
        EXPECT_EQ(b.data.empty(), !c.dataKept);
        // The upload must leave its buffer bound to GL_ARRAY_BUFFER.
        GLint bound = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), b.bufferId);

        GLint bytes = 0;
        const std::vector<float> got = bufferContents(b.bufferId, bytes);
        EXPECT_EQ(bytes, c.bytes);
        // Only the first six values were written; with a doubled store the rest holds no defined
        // contents.
        EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 6), values);

        // A second upload only binds: same name, count and contents.
        const GLuint name = b.bufferId;
        // New data and an unbound target make a repeated upload detectable: a re-upload would put
        // 9 first, and a missing bind would leave binding 0.
        b.data = {9, 9};
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        uploadBuffer(b, c.usage, c.reserveDouble);
        EXPECT_EQ(b.bufferId, name);
        EXPECT_EQ(b.count, c.count);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), name);
        EXPECT_EQ(bufferContents(name, bytes)[0], 1.5f);

        // release must delete the GL name and reset every field shown, so the object could be
        // uploaded afresh.
        b.release();
        EXPECT_FALSE(glIsBuffer(name));
        EXPECT_EQ(b.bufferId, 0u);
        EXPECT_EQ(b.size, 0);
        EXPECT_EQ(b.count, 0);
        EXPECT_FALSE(b.uploaded);
        EXPECT_TRUE(b.data.empty());
    }
}

// The defaulted == lets EXPECT_EQ compare sizes directly.
struct TextureSize {
    GLint width;
    GLint height;
    bool operator==(const TextureSize&) const = default;
};

// Binds the texture to GL_TEXTURE_2D and reads the width and height of level 0.
TextureSize textureSize(GLuint texture)
{
    TextureSize s{0, 0};
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &s.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &s.height);
    return s;
}

TEST_F(GLBuffers, LightmapSizes)
{
    struct Case {
        int imageWidth;
        int imageHeight;
        float region[4];
        double scale;
        const char* message;
        TextureSize size;
    };
    // Each row gives the image extent, region, scale, the exact stdout line and the expected
    // texture size. In every row the texture keeps the image's aspect ratio, e.g. 1024 x 512 gives
    // 64 x 32 and 64 x 256 gives 32 x 128.
    const Case cases[] = {
        {1024, 512, {0, 1, 0, 1}, 0, "Allocating Lightmap texture area = 64\n", {64, 32}},
        {1024, 512, {0, 1, 0, 1}, 1000, "Allocating Lightmap texture area = 3814\n", {1536, 768}},
        {64, 64, {0, 1, 0, 1}, 0, "Allocating Lightmap texture area = 2.82843\n", {32, 32}},
        {64, 256, {0, 1, 0, 1}, 0, "Allocating Lightmap texture area = 1.41421\n", {32, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Vorn::Image<unsigned char> image(Vorn::makeRect(0, c.imageWidth, 0, c.imageHeight));
        Vorn::ShadowManager manager(false);
        // Allocation prints its area to stdout, which must match the row's message exactly.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(allocateLightmap(manager, &image, c.region, c.scale, false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_TRUE(manager.active);
        const auto& map = manager.lightmaps.at(&image);
        EXPECT_EQ((TextureSize{map.width, map.height}), c.size);
        // All three textures of a lightmap share the lightmap's size.
        for (GLuint t : {map.colourTexture, map.secondTexture, map.redTexture})
            EXPECT_EQ(textureSize(t), c.size);
        // The lightmap's framebuffer must have the colour texture on attachment 0 right after
        // allocation.
        GLint attached = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, map.framebuffer);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(GLuint(attached), map.colourTexture);

        // A second allocation for the image allocates nothing and returns saveBinding.
        EXPECT_FALSE(allocateLightmap(manager, &image, c.region, c.scale, false));
        EXPECT_TRUE(allocateLightmap(manager, &image, c.region, c.scale, true));
        // Lightmaps are keyed by image address, so repeated calls for one image keep a single
        // entry.
        EXPECT_EQ(manager.lightmaps.size(), 1u);
    }
}

TEST_F(GLBuffers, EmptyLightmapRegionAllocatesNothing)
{
    const Vorn::Image<unsigned char> image(Vorn::makeRect(0, 100, 0, 100));
    const Vorn::Image<unsigned char> none(Vorn::makeRect(0, 0, 0, 0));
    // Each region is empty or inverted in one range: zero width, second range reversed, zero
    // height, first range reversed.
    const float regions[][4] = {{0, 0, 0, 1}, {0, 1, 0.7f, 0.2f}, {0, 1, 0, 0}, {1, 0.5f, 0, 1}};
    Vorn::ShadowManager manager(true);
    // The check relies on the implementation handing out consecutive texture names.
    GLuint before = 0;
    glGenTextures(1, &before);
    testing::internal::CaptureStdout();
    for (const auto& r : regions)
        EXPECT_FALSE(allocateLightmap(manager, &image, r, 0, true));
    const float whole[4] = {0, 1, 0, 1};
    EXPECT_FALSE(allocateLightmap(manager, &none, whole, 0, true));
    // Not even the area message may be printed for an empty region or a zero-size image.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(manager.lightmaps.empty());
    EXPECT_FALSE(manager.active);
    GLuint after = 0;
    glGenTextures(1, &after);
    EXPECT_EQ(after, before + 1);  // no texture name was taken in between
    glDeleteTextures(1, &before);
    glDeleteTextures(1, &after);
}

// Pack alignment 1 keeps rows unpadded, so texels * channels bytes are enough, including
// single-byte GL_RED rows.
std::vector<unsigned char> textureBytes(GLuint texture, GLenum format, int channels,
                                        std::size_t texels)
{
    std::vector<unsigned char> bytes(texels * channels);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, bytes.data());
    return bytes;
}

// Compares every byte with the texel repeated cyclically; i % size picks the channel. An empty
// byte vector counts as equal.
bool allEqual(const std::vector<unsigned char>& bytes, std::vector<unsigned char> texel)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != texel[i % texel.size()])
            return false;
    return true;
}

TEST_F(GLBuffers, LightmapTargetsWrittenClearedAndPurged)
{
    const Vorn::Image<unsigned char> a(Vorn::makeRect(0, 64, 0, 64));
    // Same size as a but a distinct address, so it gets its own lightmap.
    const Vorn::Image<unsigned char> b(Vorn::makeRect(0, 64, 0, 64));
    const float whole[4] = {0, 1, 0, 1};
    Vorn::ShadowManager manager(false);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(allocateLightmap(manager, &a, whole, 0, false));
    ASSERT_TRUE(allocateLightmap(manager, &b, whole, 0, false));
    // Discards the two allocation messages.
    testing::internal::GetCapturedStdout();
    // A copy, not a reference, so its names stay readable after purging erases the entry.
    const auto map = manager.lightmaps.at(&a);
    const std::size_t texels = std::size_t(map.width) * map.height;

    vmtest::GLTarget screen(8, 8);
    const GLint screenBinding = GLint(screen.name());
    // One clear colour per target 0, 1, 2; the red target stores 0.2 * 255 = 51.
    const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.2f, 0, 0, 0}};
    for (int target = 0; target < 3; ++target) {
        // Each pass must return the previously bound framebuffer and set the viewport to the
        // lightmap's width.
        EXPECT_EQ(beginLightmapPass(manager, &a, target), screenBinding);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], map.width);
        glClearColor(colours[target][0], colours[target][1], colours[target][2],
                     colours[target][3]);
        glClear(GL_COLOR_BUFFER_BIT);
        // Ending the pass must restore both the screen's framebuffer and its 8-pixel viewport.
        endLightmapPass(manager);
        GLint binding = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
        EXPECT_EQ(binding, screenBinding);
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 8);
    }
    EXPECT_TRUE(allEqual(textureBytes(map.colourTexture, GL_RGBA, 4, texels), {255, 0, 0, 255}));
    EXPECT_TRUE(allEqual(textureBytes(map.secondTexture, GL_RGBA, 4, texels), {0, 255, 0, 255}));
    EXPECT_TRUE(allEqual(textureBytes(map.redTexture, GL_RED, 1, texels), {51}));

    // Clearing clears what is attached (the colour texture after a pass on target 0).
    beginLightmapPass(manager, &a, 0);
    endLightmapPass(manager);
    // Only the texture attached by the last pass is cleared; the second texture keeps its green.
    clearLightmaps(manager);
    EXPECT_TRUE(allEqual(textureBytes(map.colourTexture, GL_RGBA, 4, texels), {0, 0, 0, 0}));
    EXPECT_TRUE(allEqual(textureBytes(map.secondTexture, GL_RGBA, 4, texels), {0, 255, 0, 255}));

    // Read before the purge erases b's entry.
    const GLuint bColour = manager.lightmaps.at(&b).colourTexture;
    testing::internal::CaptureStderr();
    // Purging keeps images in the list and deletes the rest, logging each deleted colour texture
    // name to stderr.
    manager.purgeLightmaps({&a});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Delete ShadowManager buffer " + std::to_string(bColour) + "\n");
    EXPECT_FALSE(glIsTexture(bColour));
    EXPECT_TRUE(glIsTexture(map.colourTexture));
    testing::internal::CaptureStderr();
    // An empty keep list purges every remaining lightmap and its framebuffer.
    manager.purgeLightmaps({});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Delete ShadowManager buffer " + std::to_string(map.colourTexture) + "\n");
    EXPECT_TRUE(manager.lightmaps.empty());
    EXPECT_FALSE(glIsTexture(map.colourTexture));
    EXPECT_FALSE(glIsFramebuffer(map.framebuffer));

    // Binding for an image without a lightmap makes an all-zero entry and binds texture 0.
    bindLightmapRedTexture(manager, 0, &b);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(manager.lightmaps.at(&b).redTexture, 0u);
}

// Adds three vertices and one triangle through them.
template <class T>
void addFan(Vorn::Surface<T>& s)
{
    const auto a = s.addVertex(Vorn::Vertex<T>(0, 0, 0));
    const auto b = s.addVertex(Vorn::Vertex<T>(1, 0, 0));
    const auto c = s.addVertex(Vorn::Vertex<T>(0, 1, 0));
    s.addTriangle(a, b, c);
}

// No context is current here: the recording fake sees every call that would be made.
TEST(GLFreeCleanUp, StateWithoutGLObjectsMakesNoGLCall)
{
    // With no context, the fake records every GL call the code below would make.
    vmtest::RecordingGL fake;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Vorn::ViewableSurface<double> empty;
        empty.releaseTextureArrays();
        empty.clearTextureArrays();
        empty.markTextureArraysDirty();
        empty.deleteTexture();
        empty.invalidateShadows(nullptr);
        empty.releaseShadowResources();
        empty.dropShadowObjects();
        empty.clearUndeformedLighting();
    }
    {
        Vorn::ViewableSurface<float> s;
        addFan(s);
        // Data on the CPU side only; it is never uploaded, so no buffer name exists.
        s.textureArrays[2].buffer1.data = {1, 2, 3};
        s.ensureShadowObjects();
        for (auto& light : s.textureArrays[2].shadowLights)
            light->setLight(0, 0, 5, 0, 0, -1, 0, 1, 0, 1);
        // Assigning and releasing a copy must not touch GL either.
        Vorn::ShadowLight copy;
        copy = *s.textureArrays[2].shadowLights[0];
        copy.release();
        s.setUndeformedLighting(s);
        s.markTextureArraysDirty();
        s.releaseShadowResources();
        s.releaseTextureArrays();
        s.dropShadowObjects();
        s.ensureShadowObjects();
    }
    // stdout is discarded; only stderr must stay empty.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // gtest builds the failure message only when the check fails, so front() is read only when
    // calls exist.
    EXPECT_TRUE(vmtest::glCalls().empty()) << vmtest::glCalls().front();
}

}  // namespace
