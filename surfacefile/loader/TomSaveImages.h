#pragma once
// Internal to the TOM save: the chunks that hold image files rather than records, the thumbnail
// (given or rendered) and the texture images (kept as their files' bytes, or encoded beside the
// writer).

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "camera/AppSurface.h"
#include "meshfile/TextureSources.h"
#include "surfacefile/loader/TomSaveJobs.h"

namespace TOM {
class Writer;
}

namespace Vorn {

class ImageA;

namespace tomsave_detail {

// The texture images of every atlas (atlases in id order, each list in its order), once each;
// null entries are left out. kept: per image, the file bytes to store as they are (a kind a TOM
// chunk holds), or null to encode the image. changed: the first image's file that was to be
// stored as it is but no longer holds the image (TextureSource::changed), else empty.
struct TextureImages {
    std::vector<ImageA*> list;
    std::map<const ImageA*, std::uint32_t> index;
    std::vector<const TextureSource*> kept;
    std::string changed;

    template <class T>
    TextureImages(const Surface<T>& s, const TextureSources* sources)
    {
        for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
            for (const auto& image : a->second.images)
                if (image && index.emplace(image.get(), std::uint32_t(list.size())).second) {
                    list.push_back(image.get());
                    const auto found =
                        sources ? sources->find(image.get()) : TextureSources::const_iterator();
                    const bool keeps =
                        sources && found != sources->end() && found->second.kind >= kPngTexture &&
                        found->second.kind <= kTiffTexture && !found->second.bytes.empty();
                    kept.push_back(keeps ? &found->second : nullptr);
                    if (sources && found != sources->end() && found->second.changed &&
                        changed.empty())
                        changed = found->second.path;
                }
    }
};

// What the load could not take back of the textures: an image without pixels (no image file
// holds one), atlas images without their chunks, a texture vertex without one of the images
// written. The reason, or "" when there is none.
template <class T>
std::string textureProblem(const Surface<T>& s, const TextureImages& images, int textureType);

// The texture images encoded into memory: one job each.
struct EncodedImages {
    std::vector<int> success;
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<std::size_t> jobs;
};

// Adds the jobs that encode the texture images (PNG, JPEG or TIFF) into memory beside the
// writer; none for a texture type that writes no images.
void addEncodingJobs(EncodedImages& encoded, SideJobs& side, const TextureImages& images,
                     int textureType);

// Step of the save that writes the texture images; false with error on failure.
bool writeTextureImages(TOM::Writer& writer, std::FILE* file, const TextureImages& textures,
                        int textureType, EncodedImages& encoded, SideJobs& side,
                        std::string& error);

// The thumbnail a save writes: none for thumbnailType 0, else the one given, else one rendered
// from the surface into generated (null, with a line on standard error, where that fails).
template <class T>
ImageA* thumbnailToWrite(const Surface<T>& s, const AppSurface<double>* capture, int thumbnailType,
                         ImageA* given, boost::shared_ptr<ImageA>& generated);

// The thumbnail's chunk, PNG for thumbnailType 1, else JPEG; false with error on failure.
bool writeThumbnail(TOM::Writer& writer, std::FILE* file, ImageA& thumbnail, int thumbnailType,
                    std::string& error);

}  // namespace tomsave_detail

}  // namespace Vorn
