// The 20-megapixel picture of the JPEG benchmarks: the filter benchmarks' picture as the driver
// writes it, stretched to 8 bits over its range (16-bit values 0..36000 onto 0..255).
#pragma once

#include "filters_picture.h"
#include "image/Image.h"

namespace benchpic {

inline Vorn::Image<Vorn::RGB<unsigned char>> makeJpegPicture()
{
    const Vorn::Image<Pixel> wide = makePicture();
    Vorn::Image<Vorn::RGB<unsigned char>> img(wide.window_);
    for (std::size_t i = 0; i < wide.pixelCount(); ++i)
        for (int c = 0; c < 3; ++c) {
            const int v = wide.pixels()[i][c] * 255 / 36000;
            img.pixels()[i][c] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
    return img;
}

}  // namespace benchpic
