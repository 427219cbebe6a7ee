#pragma once
// The scene of the camera benchmarks: a 5472 x 3648 camera (pixel 0.0064 mm, f 24 mm) and one
// world point per pixel, made by casting the pixel's ray 1 m into the scene. Points are made a
// block of rows at a time so the 20 million of them never sit in memory at once.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "camera/CameraModel.h"

namespace benchcam {

using Model = Vorn::CameraModel<double>;
using V2 = Vorn::SVector<2, double>;
using V3 = Vorn::SVector<3, double>;

constexpr int width = 5472, height = 3648;
constexpr double pixel = 0.0064;
constexpr int blockRows = 64;

enum class Lens { Barrel, Pincushion, Full };

inline const char* lensName(Lens lens)
{
    switch (lens) {
        case Lens::Barrel:
            return "K1=6.8e-4";
        case Lens::Pincushion:
            return "K1=-4e-4";
        default:
            return "full";
    }
}

inline Model makeModel(Lens lens)
{
    Model m;
    m.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    m.rotSet = true;
    m.pos = {0, 0, 0};
    m.posSet = true;
    m.f = 24;
    m.fSet = true;
    m.pixSize = {pixel, pixel};
    m.pp = {(width - 1) / 2.0, (height - 1) / 2.0};
    if (lens == Lens::Barrel) {
        m.K[1] = 6.8e-4;
    } else if (lens == Lens::Pincushion) {
        m.K[1] = -4e-4;
    } else {
        m.K = {1, 2.1e-4, -3.5e-7, 1.2e-10};
        m.P1 = 2.5e-5;
        m.P2 = -1.7e-5;
        m.Q = {1.1e-5, -0.8e-5, 0.6e-5, -0.9e-5, 1.3e-5, 0.4e-5};
        m.skew = 1.5e-3;
    }
    m.setImageDomain(Vorn::makeRect(0, width, 0, height));
    return m;
}

// World points of rows [y0, y1), row by row.
inline void makePoints(const Model& m, int y0, int y1, std::vector<V3>& points)
{
    points.resize(std::size_t(y1 - y0) * width);
    std::size_t i = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto r = m.ray(V2(double(x), double(y)));
            points[i++] =
                V3(r.origin[0] + 1000 * r.direction[0], r.origin[1] + 1000 * r.direction[1],
                   r.origin[2] + 1000 * r.direction[2]);
        }
    }
}

// Distance in pixels of each result from the pixel its point was made from; failures count apart.
struct ErrorStats {
    std::vector<float> errors;
    double worst = 0;
    long failures = 0;

    void add(int x, int y, bool ok, const V2& uv)
    {
        if (!ok) {
            ++failures;
            return;
        }
        const double e = std::hypot(uv[0] - x, uv[1] - y);
        worst = std::max(worst, std::isnan(e) ? INFINITY : e);
        errors.push_back(float(e));
    }
    double percentile(double p)
    {
        if (errors.empty())
            return 0;
        const std::size_t k = std::min(errors.size() - 1, std::size_t(p * errors.size()));
        std::nth_element(errors.begin(), errors.begin() + k, errors.end());
        return errors[k];
    }
};

}  // namespace benchcam
