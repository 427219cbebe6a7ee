#include "surfacefile/loader/TomSave.h"

#include <omp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "image/Image.h"
#include "platform/Console.h"
#include "platform/ReplaceFile.h"
#include "surfacefile/tom/Writer.h"
#include "view/Thumbnail.h"

namespace Vorn {

namespace {

// The texture images of every atlas (atlases in id order, each list in its order), once each;
// null entries are left out.
struct TextureImages {
    std::vector<ImageA*> list;
    std::map<const ImageA*, std::uint32_t> index;

    template <class T>
    explicit TextureImages(const Surface<T>& s)
    {
        for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
            for (const auto& image : a->second.images)
                if (image && index.emplace(image.get(), std::uint32_t(list.size())).second)
                    list.push_back(image.get());
    }
};

// Every texture vertex must name one of the images written; the reason when one does not.
template <class T>
std::string textureVertexProblem(const Surface<T>& s, const TextureImages& images, int textureType)
{
    const bool writesImages = textureType >= 1 && textureType <= 3;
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
    return std::string();
}

// Shared by the threads of the parallel encoding: each writes only its own flags and buffers.
struct EncodeContext {
    const std::vector<ImageA*>& images;
    std::vector<int>& success;
    std::vector<std::vector<unsigned char>>& buffers;
};

// The contiguous block of images of the calling thread: q = n / T images each, the first
// n mod T threads one more.
std::pair<std::size_t, std::size_t> threadBlock(std::size_t n)
{
    const std::size_t threads = std::size_t(omp_get_num_threads());
    const std::size_t t = std::size_t(omp_get_thread_num());
    const std::size_t q = n / threads, r = n % threads;
    const std::size_t begin = t < r ? t * (q + 1) : t * q + r;
    return {begin, begin + (t < r ? q + 1 : q)};
}

void encodeTexturesPNG(EncodeContext& c)
{
    const auto [begin, end] = threadBlock(c.images.size());
    for (std::size_t i = begin; i < end; ++i)
        c.success[i] = c.images[i]->savePNG(c.buffers[i], 3);
}

void encodeTexturesJPEG(EncodeContext& c)
{
    const auto [begin, end] = threadBlock(c.images.size());
    for (std::size_t i = begin; i < end; ++i)
        c.success[i] = c.images[i]->saveJPEG(c.buffers[i], 85);
}

const char* imageChunkId(int textureType, bool first)
{
    static const char* const kIds[2][3] = {{"TxtrPNGA", "TxtrJPGA", "TxtrTIFA"},
                                           {"TxtrPNG_", "TxtrJPG_", "TxtrTIF_"}};
    return kIds[first ? 1 : 0][textureType - 1];
}

// Step of the save that writes the texture images; false with error on failure.
bool writeTextureImages(TOM::Writer& writer, std::FILE* file, const std::vector<ImageA*>& images,
                        int textureType, std::string& error)
{
    if (textureType < 1 || textureType > 3 || images.empty())
        return true;
    if (textureType != 3 && images.size() >= 2 && omp_get_num_procs() > 1) {
        std::vector<int> success(images.size(), 0);
        std::vector<std::vector<unsigned char>> buffers(images.size());
        EncodeContext context{images, success, buffers};
#pragma omp parallel
        {
            if (textureType == 1)
                encodeTexturesPNG(context);
            else
                encodeTexturesJPEG(context);
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            writer.beginStreamedChunk(imageChunkId(textureType, i == 0), TOM::kNoFlags);
            if (!success[i]) {
                const ImageA& image = *images[i];
                error = textureType == 1
                            ? std::string("Failed to pack Texture image")
                            : "Failed to pack Texture image: " + std::to_string(i) + "\n" +
                                  image.error() + " Size: " + std::to_string(image.width()) + "x" +
                                  std::to_string(image.height());
                return false;
            }
            if (!buffers[i].empty() &&
                std::fwrite(buffers[i].data(), buffers[i].size(), 1, file) != 1) {
                error = "Failed to save Texture";
                return false;
            }
            writer.endStreamedChunk();
        }
        return true;
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        writer.beginStreamedChunk(imageChunkId(textureType, i == 0), TOM::kNoFlags);
        const ImageA& image = *images[i];
        const bool saved = textureType == 1   ? image.savePNG(file, 3)
                           : textureType == 2 ? image.saveJPEG(file, 85)
                                              : image.saveTIFF(file);
        if (!saved) {
            error = "Failed to save Texture\n" + image.error();
            return false;
        }
        writer.endStreamedChunk();
    }
    return true;
}

template <class T>
void writeAtlases(TOM::Writer& writer, const Surface<T>& s, const TextureImages& images,
                  const TomPositionMap& trianglePosition)
{
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a) {
        auto& atlas = const_cast<TextureAtlas<T>&>(a->second);
        writer.writeTexAtlas(atlas.name);
        for (const auto& image : atlas.images)
            if (image)
                writer.writeAtlasIms(images.index.at(image.get()));
        TomPositionMap texVertexPosition;
        std::uint32_t position = 0;
        for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv) {
            writer.writeTexVertA({static_cast<float>(tv->second.u),
                                  static_cast<float>(tv->second.v),
                                  images.index.at(tv->second.image)});
            texVertexPosition.add(tv->first, position++);
        }
        for (const auto& [h, queue] : atlas.queues()) {
            if (h->isBoundary)
                continue;
            const auto& triangle = h->face->second;
            const HalfEdge<T>* first = triangle.halfEdge(0);
            const std::uint32_t corner = h == first->next ? 1 : h == first->next->next ? 2 : 0;
            for (const auto& tv : queue)
                writer.writeCnrTexVs(
                    {trianglePosition(h->face->first), corner, texVertexPosition(tv->first)});
        }
    }
}

// The whole save into an open file; false with error for the failures that have a message.
template <class T>
bool writeSurface(std::FILE* file, const Surface<T>& s, int textureType, int thumbnailType,
                  ImageA* thumbnail, bool withNormals, bool withIds, const TOM::Metadata* metadata,
                  const TextureImages& images, const AppSurface<double>* capture,
                  std::string& error)
{
    TOM::Writer writer(file, true);
    if (thumbnail) {
        writer.beginStreamedChunk(thumbnailType == 1 ? "ThumbPNG" : "ThumbJPG", TOM::kNoFlags);
        const bool saved =
            thumbnailType == 1 ? thumbnail->savePNG(file, 3) : thumbnail->saveJPEG(file, 85);
        if (!saved) {
            error = "failed to save thumbnail, because \"" + thumbnail->error() + "\"";
            return false;
        }
        writer.endStreamedChunk();
    }
    if (metadata)
        writer.writeMetadata(*metadata);
    if (withIds)
        for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
            writer.writeVertxIds(v->first);
    TomPositionMap vertexPosition;
    std::uint32_t position = 0;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        writer.writeVertices({static_cast<float>(v->second.x), static_cast<float>(v->second.y),
                              static_cast<float>(v->second.z)});
        vertexPosition.add(v->first, position++);
    }
    TomPositionMap normalPosition;
    if (withNormals) {
        position = 0;
        for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n) {
            writer.writeNormals({static_cast<float>(n->second.nx), static_cast<float>(n->second.ny),
                                 static_cast<float>(n->second.nz)});
            normalPosition.add(n->first, position++);
        }
    }
    if (withIds)
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            writer.writeTriIds(t->first);
    TomPositionMap trianglePosition;
    position = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        TOM::TriangleRecord record;
        record.fill(TOM::kNoIndex);
        for (unsigned k = 0; k < 3; ++k) {
            record[3 * k] = vertexPosition(t->second.vertex(k)->first);
            const HalfEdge<T>* h = t->second.halfEdge(k);
            if (withNormals && h->normal != Surface<T>::nullNormal)
                record[3 * k + 2] = normalPosition(h->normal->first);
        }
        writer.writeTris(record);
        trianglePosition.add(t->first, position++);
    }
    if (textureType != 0) {
        if (!writeTextureImages(writer, file, images.list, textureType, error))
            return false;
        if (!images.list.empty() && s.numVertices() > 0)
            writeAtlases(writer, s, images, trianglePosition);
    }
    if (capture)
        writeTOMExtras(writer, *capture, trianglePosition, vertexPosition);
    return writer.close();
}

template <class T>
bool saveSurface(const std::string& path, const Surface<T>& s, int textureType, int thumbnailType,
                 ImageA* thumbnail, bool withNormals, bool withIds, const TOM::Metadata* metadata,
                 const AppSurface<double>* capture, std::string& error)
{
    // A thumbnail is written only for a thumbnail type; a missing one is rendered from the
    // surface (transparent for PNG) and lives until the save returns.
    boost::shared_ptr<ImageA> generated;
    if (thumbnailType == 0) {
        thumbnail = nullptr;
    } else if (!thumbnail) {
        const bool transparent = thumbnailType == 1;
        if (capture)
            generated = genThumbnail(*capture, transparent);
        else if constexpr (std::is_same_v<T, float>)
            generated = genThumbnail(s, transparent);
        thumbnail = generated.get();
        if (!thumbnail)
            writeConsoleLine(ConsoleStream::err, "failed to generate thumbnail image");
    }
    if (thumbnail && thumbnailType != 1 && thumbnailType != 2) {
        error = "unknown thumbnail type";
        return false;
    }
    const TextureImages images(s);
    if (textureType != 0) {
        const std::string problem = textureVertexProblem(s, images, textureType);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
    }
    bool opened = false;
    bool written = false;
    std::string reason;
    const bool saved = writeFileReplacing(path, [&](std::FILE* file) {
        opened = true;
        written = writeSurface(file, s, textureType, thumbnailType, thumbnail, withNormals, withIds,
                               metadata, images, capture, reason);
        return written;
    });
    if (saved)
        return true;
    error = !opened           ? "failed to open " + path
            : !reason.empty() ? reason
                              : "failed to write " + path;
    return false;
}

}  // namespace

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error)
{
    return saveSurface(path, surface, textureType, thumbnailType, thumbnail, withNormals, withIds,
                       metadata, &surface, error);
}

bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error)
{
    return saveSurface<float>(path, surface, textureType, thumbnailType, thumbnail, withNormals,
                              withIds, metadata, nullptr, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, withIds,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, std::string& error)
{
    // Thumbnails are PNG or JPEG: a TIFF-textured surface gets a PNG one.
    const int textureType = surface.textureType();
    const int thumbnailType = textureType == 3 ? 1 : textureType;
    return saveTOM(path, surface, textureType, thumbnailType, nullptr, false, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   nullptr, error);
}

bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error)
{
    return saveTOM(path, static_cast<const Surface<float>&>(surface), textureType, thumbnailType,
                   thumbnail, withNormals, withIds, &surface.metadata, error);
}

}  // namespace Vorn
