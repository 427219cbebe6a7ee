#pragma once
// The surface of the saveTOM benchmark: a height field over a 708 x 708 grid of cells (1,002,528
// triangles) built by createSurface, one atlas whose eight 4096 x 4096 RGB images each cover an
// eighth of the columns, every grid point a texture vertex of its image.

#include <cmath>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "camera/AppSurface.h"
#include "image/Image.h"
#include "meshfile/GridSurface.h"

namespace benchtom {

constexpr int kPoints = 709;
constexpr int kImages = 8;
constexpr int kSide = 4096;

using Rgb = Vorn::RGB<unsigned char>;

// Smooth colour fields with a little deterministic grain, as photographs give JPEG work.
inline boost::shared_ptr<Vorn::ImageA> texture(int seed)
{
    auto image = boost::shared_ptr<Vorn::Image<Rgb>>(new Vorn::Image<Rgb>(kSide, kSide));
    std::uint32_t grain = 2463534242u + std::uint32_t(seed);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            const int g = int(grain & 15) - 8;
            const double s = std::sin(x * 0.004 + seed) * std::cos(y * 0.003);
            auto clamp = [](double v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); };
            image->pixel(x, y) =
                Rgb(clamp(128 + 100 * s + g), clamp(x / 16.0 + g), clamp(y / 16.0 - g));
        }
    }
    return image;
}

struct Scene {
    Vorn::AppSurface<double> surface;
    std::vector<boost::shared_ptr<Vorn::ImageA>> images;
};

inline Scene& scene()
{
    static Scene* s = [] {
        auto* out = new Scene;
        for (int i = 0; i < kImages; ++i)
            out->images.push_back(texture(i));
        Vorn::PointGrid<double> points(boost::extents[kPoints][kPoints]);
        Vorn::TexCellGrid<double> cells(boost::extents[kPoints][kPoints]);
        for (int i = 0; i < kPoints; ++i) {
            for (int j = 0; j < kPoints; ++j) {
                points[i][j] = Vorn::SVector<3, double>(
                    double(i), double(j), 3 * std::sin(i * 0.05) * std::cos(j * 0.07));
                const int band = i * kImages / kPoints;
                cells[i][j].u = double(i) / kPoints;
                cells[i][j].v = double(j) / kPoints;
                cells[i][j].image = out->images[std::size_t(band)].get();
            }
        }
        Vorn::createSurface(out->surface, points, cells, out->images, false);
        out->surface.setTextureType(2);
        return out;
    }();
    return *s;
}

}  // namespace benchtom
