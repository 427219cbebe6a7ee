#include "meshfile/TextureSources.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "codec/PixelFormat.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"

namespace Vorn {

int textureKindOf(const char* head, std::size_t size)
{
    const auto starts = [&](const char* signature, std::size_t n) {
        return size >= n && std::memcmp(head, signature, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return kPngTexture;
    if (starts("\xff\xd8\xff", 3))
        return kJpegTexture;
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return kTiffTexture;
    return kOtherTexture;
}

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The image a file's bytes of kind decode to, decoded as the loader decodes a file of that kind
// by its name; null when they do not decode.
std::unique_ptr<ImageA> decodedImage(const std::vector<char>& bytes, int kind)
{
    FilePtr file(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"),
                 [](std::FILE* f) { return f ? std::fclose(f) : 0; });
    if (!file)
        return nullptr;
    // The decoder's warnings were given when the image was read.
    const LibraryWarnings quiet;
    std::string error;
    switch (kind) {
        case kPngTexture:
            return std::unique_ptr<ImageA>(readPngImage(file.get(), error, kRequestPngAny));
        case kJpegTexture:
            return std::unique_ptr<ImageA>(readJpegImage(file.get(), error, kRequestGreyOrRGB8));
        case kTiffTexture:
            return std::unique_ptr<ImageA>(
                readEmbeddedTiff(file.get(), std::uint64_t(bytes.size()), error));
        default:
            return nullptr;
    }
}

// Whether two images hold the same pixels of one type over one window.
bool samePixels(const ImageA& a, const ImageA& b)
{
    if (a.pixelType() != b.pixelType() || !(a.window_ == b.window_))
        return false;
    bool same = false;
    visitImage(a, [&](const auto& typedA) {
        using TypedImage = std::decay_t<decltype(typedA)>;
        const auto* typedB = dynamic_cast<const TypedImage*>(&b);
        if (!typedB || (a.height() > 0 && (!typedA.pixels() || !typedB->pixels())))
            return;
        const std::size_t rowBytes =
            std::size_t(a.width()) * sizeof(typename TypedImage::PixelType);
        same = true;
        for (std::size_t row = 0; same && row < std::size_t(a.height()); ++row)
            same = std::memcmp(typedA.pixels() + row * typedA.stride(),
                               typedB->pixels() + row * typedB->stride(), rowBytes) == 0;
    });
    return same;
}

}  // namespace

void readTextureSources(TextureSources& sources, bool withBytes)
{
    for (auto& [image, source] : sources) {
        source.kind = kOtherTexture;
        source.bytes.clear();
        source.changed = false;
        if (withBytes) {
            if (readFileToVector(source.path, source.bytes))
                source.kind = textureKindOf(source.bytes.data(), source.bytes.size());
            else
                source.bytes.clear();
            // The file is read a second time here, after the image was decoded: bytes kept to be
            // stored as the texture must be the ones that image came from.
            if (source.kind != kOtherTexture && image) {
                const std::unique_ptr<ImageA> again = decodedImage(source.bytes, source.kind);
                if (!again || !samePixels(*image, *again)) {
                    source.bytes.clear();
                    source.changed = true;
                }
            }
            continue;
        }
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
            fopen_utf8(source.path, "rb"), [](std::FILE* f) { return f ? std::fclose(f) : 0; });
        char head[8];
        if (file)
            source.kind = textureKindOf(head, std::fread(head, 1, sizeof head, file.get()));
    }
}

template <class T>
int textureKindOf(const Surface<T>& surface, const TextureSources& sources)
{
    for (auto a = surface.atlasesBegin(); a != surface.atlasesEnd(); ++a)
        for (const auto& image : a->second.images) {
            if (!image)
                continue;
            const auto found = sources.find(image.get());
            const int kind = found == sources.end() ? kOtherTexture : found->second.kind;
            return kind == kOtherTexture ? kPngTexture : kind;
        }
    return kNoTexture;
}

template int textureKindOf(const Surface<double>&, const TextureSources&);
template int textureKindOf(const Surface<float>&, const TextureSources&);

}  // namespace Vorn
