// The view state of a viewable surface: what a copy takes over, and the GL deletions that
// destruction and the clean-up members make (counted through the entry-point table).

#include <gtest/gtest.h>

#include "camera/AppSurface.h"
#include "camera/ViewableSurface.h"

namespace {

std::vector<Vorn::GLuint> deletedBuffers;
std::vector<Vorn::GLuint> deletedLists;

void countBuffers(Vorn::GLsizei n, const Vorn::GLuint* names)
{
    for (Vorn::GLsizei i = 0; i < n; ++i)
        deletedBuffers.push_back(names[i]);
}

void countLists(Vorn::GLuint list, Vorn::GLsizei range)
{
    for (Vorn::GLsizei i = 0; i < range; ++i)
        deletedLists.push_back(list + Vorn::GLuint(i));
}

// Installs the counting functions for one test and restores the table afterwards.
class GLCalls : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = Vorn::glExtensionTable();
        savedCore_ = Vorn::glCoreTable();
        Vorn::glExtensionTable().glDeleteBuffers = countBuffers;
        Vorn::glCoreTable().glDeleteLists = countLists;
        deletedBuffers.clear();
        deletedLists.clear();
    }
    void TearDown() override
    {
        Vorn::glExtensionTable() = saved_;
        Vorn::glCoreTable() = savedCore_;
    }

private:
    Vorn::GLExtensionTable saved_;
    Vorn::GLCoreTable savedCore_;
};

template <class T>
void addTriangle(Vorn::Surface<T>& s)
{
    const auto a = s.addVertex(Vorn::Vertex<T>(0, 0, 0));
    const auto b = s.addVertex(Vorn::Vertex<T>(1, 0, 0));
    const auto c = s.addVertex(Vorn::Vertex<T>(0, 1, 0));
    s.addTriangle(a, b, c);
}

TEST_F(GLCalls, CopyStartsWithAnEmptyViewState)
{
    Vorn::ViewableSurface<float> s;
    addTriangle(s);
    s.metadata["k"] = "v";
    s.texture = 4;
    s.displayList = 5;
    s.setViewTriple(1, 2, 3);
    s.undeformedNormals[0] = {0, 0, 1};
    s.undeformedPositions[0] = {1, 1, 1};
    s.undeformedCorners.push_back({0, 0, 0});
    s.textureArrays[0].buffer1.data = {1, 2, 3};

    const Vorn::ViewableSurface<float> c(s);
    EXPECT_EQ(c.texture, 0u);
    EXPECT_EQ(c.displayList, 0u);
    EXPECT_TRUE(c.textureArrays.empty());
    EXPECT_TRUE(c.undeformedNormals.empty());
    EXPECT_TRUE(c.undeformedPositions.empty());
    EXPECT_TRUE(c.undeformedCorners.empty());
    EXPECT_EQ(c.viewTriple(), (Vorn::SVector<3, double>(0, 0, 0)));
    EXPECT_EQ(c.numTriangles(), 1u);
    EXPECT_EQ(c.numVertices(), 3u);
    EXPECT_EQ(c.metadata, s.metadata);
    s.displayList = 0;  // names set by hand are not the surface's to delete

    s.setViewTriple(0.1, 1e300, -3);
    EXPECT_EQ(s.viewTriple(), (Vorn::SVector<3, double>(0.1, 1e300, -3)));
}

TEST_F(GLCalls, DestructionDeletesOnlyNamedBuffers)
{
    {
        Vorn::AppSurface<double> s;
        addTriangle(s);
        s.surfaceModified();
        s.geometryUpdated(nullptr);
        s.texturesModified();
        s.clear();
    }
    EXPECT_TRUE(deletedBuffers.empty());
    EXPECT_TRUE(deletedLists.empty());

    {
        Vorn::ViewableSurface<double> s;
        s.surfaceBuffer5.bufferId = 17;
    }
    EXPECT_EQ(deletedBuffers, (std::vector<Vorn::GLuint>{17}));

    deletedBuffers.clear();
    {
        Vorn::ViewableSurface<float> s;
        s.textureArrays[3].buffer2.bufferId = 8;
        s.textureArrays[3].undeformedCornerArray.bufferId = 9;
    }
    EXPECT_EQ(deletedBuffers, (std::vector<Vorn::GLuint>{9, 8}));
}

TEST_F(GLCalls, CleanUpMembersReleaseRecordsAndTheDisplayList)
{
    Vorn::ViewableSurface<double> s;
    auto& arrays = s.textureArrays[1];
    arrays.buffer0.bufferId = 3;
    arrays.buffer0.size = 4;
    arrays.buffer1.data = {1, 2};
    arrays.entryCache[0].values = {1};
    arrays.shadowManagers[0] = boost::shared_ptr<Vorn::ShadowManager>(new Vorn::ShadowManager);
    arrays.shadowManagers[0]->valid = true;
    for (auto& light : arrays.shadowLights) {
        light.reset(new Vorn::ShadowLight);
        light->valid = true;
    }
    s.displayList = 6;

    s.markTextureArraysDirty();
    EXPECT_TRUE(arrays.dirty);
    EXPECT_FALSE(arrays.shadowManagers[0]->valid);
    EXPECT_FALSE(arrays.shadowLights[3]->valid);
    EXPECT_EQ(deletedLists, (std::vector<Vorn::GLuint>{6}));
    EXPECT_EQ(s.displayList, 0u);
    EXPECT_TRUE(deletedBuffers.empty());

    s.releaseTextureArrays();
    EXPECT_EQ(deletedBuffers, (std::vector<Vorn::GLuint>{3}));
    EXPECT_EQ(arrays.buffer0.bufferId, 0u);
    EXPECT_EQ(arrays.buffer0.size, 0);
    EXPECT_TRUE(arrays.buffer1.data.empty());
    EXPECT_TRUE(arrays.entryCache.empty());
    EXPECT_FALSE(arrays.dirty);
    EXPECT_EQ(deletedLists.size(), 1u);  // no second deletion of the same list

    // The second manager's invalidation is announced once per record.
    arrays.shadowManagers[1] =
        boost::shared_ptr<Vorn::ShadowManager>(new Vorn::ShadowManager(true));
    arrays.shadowManagers[1]->valid = true;
    testing::internal::CaptureStdout();
    s.clearTextureArrays();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "clearTextureArrays : Killing cached shadows ...\n");
    EXPECT_FALSE(arrays.shadowManagers[1]->valid);
    EXPECT_EQ(s.textureArrays.size(), 1u);
}

}  // namespace
