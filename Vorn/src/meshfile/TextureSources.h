#pragma once
// The image files a surface reader took texture images from, and how those files encode them: a
// TOM save can then store each texture as its own file's bytes (a JPEG stays the JPEG it was)
// instead of encoding the decoded pixels again.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "surface/Surface.h"

namespace Vorn {

class ImageA;

// The TOM texture kinds; kOtherTexture is an encoding no TOM chunk holds (BMP, PGM, pixels read
// from a surface file), which a save encodes as PNG.
enum TextureKind { kNoTexture = 0, kPngTexture = 1, kJpegTexture = 2, kTiffTexture = 3 };
constexpr int kOtherTexture = -1;

struct TextureSource {
    std::string path;          // the image file the image was decoded from
    int kind = kOtherTexture;  // by the file's signature
    std::vector<char> bytes;   // the whole file, only when asked for
    // The file read again for its bytes no longer decodes to the image (it was replaced or
    // changed after the image was read): its bytes are not kept, and a save that would store
    // them must not store another picture.
    bool changed = false;
};

// By image, valid while the surface holds its images.
using TextureSources = std::map<const ImageA*, TextureSource>;

// The kind a file's first bytes announce: PNG, JPEG or TIFF, else kOtherTexture.
int textureKindOf(const char* head, std::size_t size);

// Sets the kind of every source from its file and, with withBytes, keeps the file's bytes. A file
// that cannot be read again is of kind kOtherTexture and keeps no bytes. Kept bytes are decoded
// as the image was and compared with it: bytes that give other pixels (a file replaced between
// the image's read and this one) are dropped and the source is marked changed.
void readTextureSources(TextureSources& sources, bool withBytes);

// The kind a surface's textures have in a TOM file: that of its first texture image (atlases in
// id order, each list in its order, as a save writes them), PNG for an image of another kind or
// of no known file, kNoTexture without images.
template <class T>
int textureKindOf(const Surface<T>& surface, const TextureSources& sources);

}  // namespace Vorn
