#include "image/ClearImage.h"

#include <algorithm>

#include "image/Image.h"

namespace Vorn {

void clearImage(ImageA* img)
{
    if (!img)
        return;
    // One rule for every pixel type; the thumbnail textures (8/16-bit grey, grey+alpha, RGB,
    // RGBA) are the common case, and the other types get the same zero background.
    visitImage(*img, [](auto& image) {
        using P = typename std::remove_reference_t<decltype(image)>::PixelType;
        P value{};
        if constexpr (PixelTraits<P>::alphaIndex >= 0)
            value[PixelTraits<P>::alphaIndex] = 1;
        std::fill(image.begin(), image.end(), value);
    });
}

}  // namespace Vorn
