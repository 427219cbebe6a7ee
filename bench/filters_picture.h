// A 20-megapixel test picture for the filter benchmarks: smooth shading with sensor-like
// noise, a black patch and a saturated band, at the size of the capture camera (5472 x 3648).
#pragma once

#include <cmath>
#include <cstdint>

#include "image/Image.h"

namespace benchpic {

using Pixel = Vorn::RGB<unsigned short>;

constexpr int kWidth = 5472;
constexpr int kHeight = 3648;

inline Vorn::Image<Pixel> makePicture(int width = kWidth, int height = kHeight)
{
    Vorn::Image<Pixel> img(width, height);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int y = 0; y < height; ++y) {
        const double fy = std::cos(y * 0.0023);
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            const int noise = int(state % 801) - 400;
            const double shade = 0.5 + 0.45 * std::sin(x * 0.0017 + 0.3) * fy;
            Pixel& p = img.pixel(x, y);
            if ((x - 900) * (x - 900) + (y - 700) * (y - 700) < 250 * 250) {
                p = Pixel(0, 0, 0);
            } else if (y > 3000 && y < 3100) {
                p = Pixel(65535, 65535, 65535);
            } else {
                const int base = int(shade * 30000);
                for (int c = 0; c < 3; ++c) {
                    const int v = base * (4 + c) / 5 + noise + ((x / 37 + y / 41) % 7) * 300;
                    p[c] = (unsigned short)(v < 0 ? 0 : v > 65535 ? 65535 : v);
                }
            }
        }
    }
    return img;
}

// The luminance (r + g + b) / 3 as the unsharp mask forms it, for blur-only benchmarks.
inline Vorn::Image<float> luminance(const Vorn::Image<Pixel>& img)
{
    Vorn::Image<float> lum(img.window_);
    for (std::size_t i = 0; i < img.pixelCount(); ++i) {
        const Pixel& p = img.pixels()[i];
        lum.pixels()[i] = ((float)p[0] + (float)p[1] + (float)p[2]) / 3.0f;
    }
    return lum;
}

}  // namespace benchpic
