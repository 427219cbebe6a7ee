// The thumbnail and texture image chunks of a TOM save.

#include "surfacefile/loader/TomSaveImages.h"

#include <array>
#include <type_traits>

#include "image/Image.h"
#include "image/ImageSave.h"
#include "platform/Console.h"
#include "surfacefile/tom/Writer.h"
#include "view/Thumbnail.h"

namespace Vorn::tomsave_detail {

namespace {

const char* imageChunkId(int textureType, bool first)
{
    static const char* const kIds[2][3] = {{"TxtrPNGA", "TxtrJPGA", "TxtrTIFA"},
                                           {"TxtrPNG_", "TxtrJPG_", "TxtrTIF_"}};
    return kIds[first ? 1 : 0][textureType - 1];
}

// Whether the texture images are encoded into memory beside the writer. Every save of PNG, JPEG
// and TIFF textures takes this one way, on one processor or many: the same file and, when an
// image fails, the same reason; and no image needs a temporary file of its own.
bool encodesInMemory(const std::vector<ImageA*>& images, int textureType)
{
    return textureType >= 1 && textureType <= 3 && !images.empty();
}

// The reason an image could not be encoded, with what it is (a TIFF one as its save's reason).
std::string packFailure(std::size_t index, const ImageA& image, int textureType)
{
    if (textureType == 3)
        return "Failed to save Texture\n" + image.error();
    return "Failed to pack Texture image: " + std::to_string(index) + "\n" + image.error() +
           " Size: " + std::to_string(image.width()) + "x" + std::to_string(image.height());
}

// A kept image's file bytes as its chunk, in the chunk of its own kind.
bool writeKeptImage(TOM::Writer& writer, std::FILE* file, const TextureSource& kept, bool first,
                    std::string& error)
{
    writer.beginStreamedChunk(imageChunkId(kept.kind, first), TOM::kNoFlags);
    if (std::fwrite(kept.bytes.data(), kept.bytes.size(), 1, file) != 1) {
        error = "Failed to save Texture";
        return false;
    }
    writer.endStreamedChunk();
    return true;
}

}  // namespace

template <class T>
std::string textureProblem(const Surface<T>& s, const TextureImages& images, int textureType)
{
    const bool writesImages = textureType >= 1 && textureType <= 3;
    for (std::size_t i = 0; writesImages && i < images.list.size(); ++i) {
        const ImageA& image = *images.list[i];
        if (image.width() <= 0 || image.height() <= 0)
            return "texture image " + std::to_string(i) + " is " + std::to_string(image.width()) +
                   " x " + std::to_string(image.height()) + ": it holds no pixels";
    }
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a) {
        auto& atlas = const_cast<TextureAtlas<T>&>(a->second);
        for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv) {
            if (!writesImages)
                return "texture type " + std::to_string(textureType) +
                       " writes no texture images for the texture vertices";
            if (!images.index.count(tv->second.image))
                return "texture vertex " + std::to_string(tv->first) + " of atlas " +
                       std::to_string(a->first) + " has no image in the atlases' image lists";
        }
    }
    if (!writesImages && !images.list.empty())
        return "texture type " + std::to_string(textureType) +
               " writes no texture images for the atlases' images";
    return std::string();
}

void addEncodingJobs(EncodedImages& e, SideJobs& side, const TextureImages& images, int textureType)
{
    if (textureType == 0 || !encodesInMemory(images.list, textureType))
        return;
    const std::size_t n = images.list.size();
    e.success.assign(n, 0);
    e.buffers.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        e.jobs.push_back(side.add([&e, &images, i, textureType] {
            if (images.kept[i])
                return;  // written as its file's bytes
            const ImageA& image = *images.list[i];
            e.success[i] = textureType == 1   ? image.savePNG(e.buffers[i], 3)
                           : textureType == 2 ? image.saveJPEG(e.buffers[i], 85)
                                              : saveImageTIFF(image, e.buffers[i]);
        }));
}

bool writeTextureImages(TOM::Writer& writer, std::FILE* file, const TextureImages& textures,
                        int textureType, EncodedImages& encoded, SideJobs& side, std::string& error)
{
    const std::vector<ImageA*>& images = textures.list;
    if (textureType < 1 || textureType > 3 || images.empty())
        return true;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (textures.kept[i]) {
            if (!writeKeptImage(writer, file, *textures.kept[i], i == 0, error))
                return false;
            continue;
        }
        const ImageA& image = *images[i];
        side.await(encoded.jobs[i]);
        writer.beginStreamedChunk(imageChunkId(textureType, i == 0), TOM::kNoFlags);
        std::vector<unsigned char>& buffer = encoded.buffers[i];
        if (!encoded.success[i]) {
            error = packFailure(i, image, textureType);
            return false;
        }
        if (!buffer.empty() && std::fwrite(buffer.data(), buffer.size(), 1, file) != 1) {
            error = "Failed to save Texture";
            return false;
        }
        std::vector<unsigned char>().swap(buffer);  // written: its memory goes back
        writer.endStreamedChunk();
    }
    return true;
}

template <class T>
ImageA* thumbnailToWrite(const Surface<T>& s, const AppSurface<double>* capture, int thumbnailType,
                         ImageA* given, boost::shared_ptr<ImageA>& generated)
{
    if (thumbnailType == 0)
        return nullptr;
    if (given)
        return given;
    // A surface that would draw as a blank picture (seen edge-on, say) gets no thumbnail rather
    // than an empty one stored as if it showed the surface.
    const bool transparent = thumbnailType == 1;
    if (capture) {
        if (thumbnailRefusal<double>(*capture, 320, 240, capture->transform()).empty())
            generated = genThumbnail(*capture, transparent);
    } else if constexpr (std::is_same_v<T, float>) {
        constexpr std::array<float, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        if (thumbnailRefusal<float>(s, 320, 240, identity).empty())
            generated = genThumbnail(s, transparent);
    }
    if (!generated)
        writeConsoleLine(ConsoleStream::err, "failed to generate thumbnail image");
    return generated.get();
}

bool writeThumbnail(TOM::Writer& writer, std::FILE* file, ImageA& thumbnail, int thumbnailType,
                    std::string& error)
{
    writer.beginStreamedChunk(thumbnailType == 1 ? "ThumbPNG" : "ThumbJPG", TOM::kNoFlags);
    const bool saved =
        thumbnailType == 1 ? thumbnail.savePNG(file, 3) : thumbnail.saveJPEG(file, 85);
    if (!saved) {
        error = "failed to save thumbnail, because \"" + thumbnail.error() + "\"";
        return false;
    }
    writer.endStreamedChunk();
    return true;
}

template std::string textureProblem(const Surface<double>&, const TextureImages&, int);
template std::string textureProblem(const Surface<float>&, const TextureImages&, int);
template ImageA* thumbnailToWrite(const Surface<double>&, const AppSurface<double>*, int, ImageA*,
                                  boost::shared_ptr<ImageA>&);
template ImageA* thumbnailToWrite(const Surface<float>&, const AppSurface<double>*, int, ImageA*,
                                  boost::shared_ptr<ImageA>&);

}  // namespace Vorn::tomsave_detail
