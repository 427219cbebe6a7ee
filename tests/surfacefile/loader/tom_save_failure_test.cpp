// TOM saves that fail: every failure leaves an earlier file at the path as it was, with no
// temporary file, and gives one reason whatever the number of processors and whichever way a
// texture went into the file; a write the file refuses gives the system's reason; a number no
// float32 holds, and a texture file that changed after its image was read, refuse the save
// before anything is written.

#include <omp.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scratch.h"
#include "TomSaveSample.h"
#include "image/Image.h"
#include "meshfile/ObjReader.h"
#include "meshfile/TextureSources.h"
#include "platform/Console.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"

namespace {

using vmtest::picture;
using vmtest::Rgb;
using vmtest::Sample;
using Vorn::AppSurface;
using Vorn::ImageA;

std::size_t entries(const vmtest::ScratchDir& dir)
{
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir.path()),
                                     std::filesystem::directory_iterator()));
}

// Appends an image of pixel type P to the first atlas.
template <class P>
void addImage(Sample& sample)
{
    sample.s.atlasesBegin()->second.images.push_back(
        boost::shared_ptr<ImageA>(new Vorn::Image<P>(2, 2)));
}

void addImageWithoutPixels(Sample& sample)
{
    sample.s.atlasesBegin()->second.images.push_back(
        boost::shared_ptr<ImageA>(new Vorn::Image<Rgb>(5, 0)));
}

TEST(TomSave, EveryFailureKeepsTheOldFile)
{
    vmtest::ScratchDir dir;
    dir.put("old.tom", "old contents");
    auto thumbnail = picture(8, 8, 1);
    Vorn::Image<Rgb> empty;
    struct Case {
        const char* name;
        std::function<void(Sample&)> change;
        int textureType;
        int thumbnailType;
        ImageA* thumbnail;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown thumbnail type", nullptr, 1, 3, thumbnail.get(), "unknown thumbnail type"},
        {"thumbnail that cannot be saved", nullptr, 1, 1, &empty,
         "failed to save thumbnail, because \""},
        {"texture vertex without an image",
         [](Sample& s) {
             s.s.atlasesBegin()->second.addTexVertex({0, 0, nullptr}, 90);
         },
         1, 0, nullptr, "texture vertex 90 of atlas 0 has no image in the atlases' image lists"},
        {"texture vertex of an image in no list",
         [](Sample& s) {
             static Vorn::Image<Rgb> stray(2, 2);
             s.s.atlasesBegin()->second.addTexVertex({0, 0, &stray}, 91);
         },
         2, 0, nullptr, "texture vertex 91 of atlas 0 has no image in the atlases' image lists"},
        {"texture vertices without images written", nullptr, 7, 0, nullptr,
         "texture type 7 writes no texture images for the texture vertices"},
        {"an image PNG cannot hold", addImage<float>, 1, 0, nullptr,
         "Failed to pack Texture image"},
        {"an image JPEG cannot hold", addImage<Vorn::RGBA<unsigned char>>, 2, 0, nullptr,
         "Failed to pack Texture image: 2; "},
        {"an image TIFF cannot hold", addImage<Vorn::RGBA<unsigned char>>, 3, 0, nullptr,
         "Failed to save Texture; "},
        // No image file holds an image without pixels: whatever the kind, none is written.
        {"a PNG image without pixels", addImageWithoutPixels, 1, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"a JPEG image without pixels", addImageWithoutPixels, 2, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"a TIFF image without pixels", addImageWithoutPixels, 3, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"atlas images without their chunks",
         [](Sample& s) {
             // An atlas with an image that no texture vertex names.
             s.s.clearTextureAtlases();
             s.s.addTextureAtlas(0)->second.images = {s.images[0]};
         },
         7, 0, nullptr, "texture type 7 writes no texture images for the atlases' images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample sample;
        if (c.change)
            c.change(sample);
        std::string error;
        EXPECT_FALSE(Vorn::saveTOM(dir.file("old.tom"), sample.s, c.textureType, c.thumbnailType,
                                   c.thumbnail, false, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(dir.read("old.tom"), "old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    Sample sample;
    std::string error;
    EXPECT_FALSE(Vorn::saveTOM(dir.file("missing/s.tom"), sample.s, 1, 0, nullptr, false, error));
    EXPECT_EQ(error, "failed to open " + dir.file("missing/s.tom"));
}

// A number the file would hold as an infinity or NaN refuses the save with its element named,
// before anything is written: vertices, normals and texture vertices written, the transform. A
// number that rounds to the largest float32 is stored.
TEST(TomSave, NumbersBeyondFloatRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string beyond = " lies beyond the range of the float32 numbers a TOM file stores";
    struct Case {
        const char* name;
        std::function<void(AppSurface<double>&)> change;
        bool withNormals;
        std::string error;  // "" where the save goes through
    };
    const Case cases[] = {
        {"vertex beyond float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(7), {1e39, 1, 0});
         },
         false, "vertex 7 at (1e+39, 1, 0)" + beyond},
        {"vertex below minus float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(5), {1, -1e300, 0.25});
         },
         false, "vertex 5 at (1, -1e+300, 0.25)" + beyond},
        {"vertex not a number",
         [&](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(20), {0, 1, nan});
         },
         false, "vertex 20 at (0, 1, nan)" + beyond},
        {"vertex that rounds to the largest float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(20), {3.4028235e38, 1, 0});
         },
         false, ""},
        {"normal beyond float",
         [](AppSurface<double>& s) {
             s.setNormalVector(s.normalsBegin(), {0, 0, 1e40});
         },
         true, "vertex normal 0 (0, 0, 1e+40)" + beyond},
        {"normal beyond float, normals left out",
         [](AppSurface<double>& s) {
             s.setNormalVector(s.normalsBegin(), {0, 0, 1e40});
         },
         false, ""},
        {"texture vertex beyond float",
         [](AppSurface<double>& s) {
             s.atlasesBegin()->second.findTexVertex(13)->second.u = -4e38;
         },
         false, "texture vertex 13 of atlas 0 (-4e+38, 0.25)" + beyond},
        {"transform beyond float",
         [](AppSurface<double>& s) {
             s.setTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5e38, 0});
         },
         false, "the transform value (5e+38)" + beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        Sample sample;
        c.change(sample.s);
        std::string error;
        EXPECT_EQ(Vorn::saveTOM(dir.file("s.tom"), sample.s, 1, 0, nullptr, c.withNormals, error),
                  c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dir.exists("s.tom"), c.error.empty());
    }
}

// A save into a file that may grow only so far (a file-size limit: the write fails with EFBIG)
// fails with the system's reason wherever the limit falls: in the thumbnail, in the texture
// images (encoded beside the writer, or a TIFF written straight into the file) or in the records
// after them; with one encoding thread or eight. The limit is the process's own for the length
// of each save, SIGXFSZ ignored as every program of the system has it.
TEST(TomSave, AWriteTheFileRefusesGivesTheSystemsReason)
{
    vmtest::ScratchDir dir;
    dir.put("old.tom", "old contents");
    auto thumbnail = picture(64, 48, 3);
    const int threads = omp_get_max_threads();
    for (int textureType : {1, 2, 3}) {
        Sample sample;
        std::string error;
        ASSERT_TRUE(Vorn::saveTOM(dir.file("whole.tom"), sample.s, textureType, 1, thumbnail.get(),
                                  true, error))
            << error;
        const rlim_t size = std::filesystem::file_size(dir.file("whole.tom"));
        std::filesystem::remove(dir.file("whole.tom"));
        for (const rlim_t limit : {rlim_t(600), size / 2, size - 1}) {
            for (const int team : {1, 8}) {
                SCOPED_TRACE("texture type " + std::to_string(textureType) + ", limit " +
                             std::to_string(limit) + " of " + std::to_string(size) + ", " +
                             std::to_string(team) + " threads");
                omp_set_num_threads(team);
                struct rlimit old;
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
                struct rlimit small = old;
                small.rlim_cur = limit;
                const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
                const bool saved = Vorn::saveTOM(dir.file("old.tom"), sample.s, textureType, 1,
                                                 thumbnail.get(), true, error);
                setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
                EXPECT_FALSE(saved);
                EXPECT_EQ(error, "File too large");
                EXPECT_EQ(dir.read("old.tom"), "old contents");
                EXPECT_EQ(entries(dir), 1u);
            }
        }
    }
    omp_set_num_threads(threads);
}

// A texture image read from an image file is stored as that file's bytes only while the file
// still holds the image: a file written over between the load and the save (the same name, the
// same kind, other pixels) refuses the save, naming the file; one left alone is stored as it is.
// Every kind the TOM file stores as it is: PNG, JPEG, TIFF.
TEST(TomSave, ATextureFileChangedAfterTheLoadIsNotStored)
{
    struct Case {
        const char* file;
        int kind;
        std::function<bool(const ImageA&, const std::string&)> save;
    };
    const Case cases[] = {
        {"t.png", Vorn::kPngTexture,
         [](const ImageA& i, const std::string& p) { return i.savePNG(p, 3); }},
        {"t.jpg", Vorn::kJpegTexture,
         [](const ImageA& i, const std::string& p) { return i.saveJPEG(p, 90); }},
        {"t.tif", Vorn::kTiffTexture,
         [](const ImageA& i, const std::string& p) { return i.saveTIFF(p); }},
    };
    for (const Case& c : cases) {
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (replaced ? ", replaced" : ", as loaded"));
            vmtest::ScratchDir dir;
            dir.put("t.obj",
                    "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                    "usemtl m\nf 1/1 2/2 3/3\n");
            dir.put("t.mtl", "newmtl m\nmap_Kd " + std::string(c.file) + "\n");
            ASSERT_TRUE(c.save(*picture(16, 8, 1), dir.file(c.file)));
            dir.put("s.tom", "old contents");
            AppSurface<double> surface;
            Vorn::TextureSources sources;
            std::string error;
            {
                // The reader names each material it takes: not what is tested here.
                const ScopedConsoleSink quiet([](ConsoleStream, const std::string&, ConsoleEnd) {});
                ASSERT_TRUE(Vorn::loadOBJ(dir.file("t.obj"), surface, error, &sources)) << error;
            }
            ASSERT_EQ(sources.size(), 1u);
            if (replaced) {
                ASSERT_TRUE(c.save(*picture(16, 8, 2), dir.file(c.file)));
            }
            Vorn::readTextureSources(sources, true);
            const Vorn::TextureSource& source = sources.begin()->second;
            EXPECT_EQ(source.changed, replaced);
            EXPECT_EQ(source.kind, c.kind);
            const bool saved = Vorn::saveTOM(dir.file("s.tom"), surface, c.kind, 0, nullptr, false,
                                             false, &surface.metadata, error, &sources);
            EXPECT_EQ(saved, !replaced) << error;
            if (replaced) {
                EXPECT_EQ(error, "the texture image file " + dir.file(c.file) +
                                     " changed after its image was read: storing it would "
                                     "store another picture");
                EXPECT_EQ(dir.read("s.tom"), "old contents");
            } else {
                EXPECT_NE(dir.read("s.tom").find(dir.read(c.file)), std::string::npos);
            }
            EXPECT_EQ(entries(dir), 4u);
        }
    }
}

}  // namespace
