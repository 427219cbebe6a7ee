#include "meshfile/TextureSources.h"

#include <cstdio>
#include <cstring>
#include <memory>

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

void readTextureSources(TextureSources& sources, bool withBytes)
{
    for (auto& [image, source] : sources) {
        source.kind = kOtherTexture;
        source.bytes.clear();
        if (withBytes) {
            if (readFileToVector(source.path, source.bytes))
                source.kind = textureKindOf(source.bytes.data(), source.bytes.size());
            else
                source.bytes.clear();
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
