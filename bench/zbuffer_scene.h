#pragma once
// The scene of the depth-buffer benchmarks: a closed, gently bumpy sphere of about a million
// triangles (radius 250 mm) filling much of a 5472 x 3648 camera 600 mm away (pixel 0.0064 mm,
// f 24 mm), as the subject of a capture fills its photographs.

#include <cmath>
#include <vector>

#include "camera/CameraModel.h"
#include "surface/Surface.h"

namespace benchz {

constexpr int width = 5472, height = 3648;
constexpr int rings = 500, segments = 1000;  // 2 * segments * (rings - 1) = 998 000 triangles

// Corner positions and triangles (corner indices, counter-clockwise seen from outside).
struct Mesh {
    std::vector<double> xyz;
    std::vector<unsigned> tri;
};

inline Mesh sphereMesh()
{
    Mesh m;
    auto add = [&](double theta, double phi) {
        const double r = 250 * (1 + 0.02 * std::sin(7 * phi) * std::sin(5 * theta));
        m.xyz.push_back(r * std::sin(theta) * std::cos(phi));
        m.xyz.push_back(r * std::sin(theta) * std::sin(phi));
        m.xyz.push_back(r * std::cos(theta));
    };
    add(0, 0);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            add(M_PI * i / rings, 2 * M_PI * j / segments);
    add(M_PI, 0);
    const unsigned south = unsigned(m.xyz.size() / 3 - 1);
    auto at = [](int i, int j) { return unsigned(1 + (i - 1) * segments + j % segments); };
    for (int j = 0; j < segments; ++j) {
        m.tri.insert(m.tri.end(), {0u, at(1, j), at(1, j + 1)});
        for (int i = 1; i + 1 < rings; ++i) {
            m.tri.insert(m.tri.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            m.tri.insert(m.tri.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
        m.tri.insert(m.tri.end(), {at(rings - 1, j), south, at(rings - 1, j + 1)});
    }
    return m;
}

inline void buildSurface(const Mesh& m, Vorn::Surface<double>& s)
{
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (std::size_t i = 0; i < m.xyz.size(); i += 3)
        v.push_back(s.addVertex(Vorn::Vertex<double>(m.xyz[i], m.xyz[i + 1], m.xyz[i + 2])));
    for (std::size_t i = 0; i < m.tri.size(); i += 3)
        s.addTriangle(v[m.tri[i]], v[m.tri[i + 1]], v[m.tri[i + 2]]);
}

// Looking at the sphere's centre from 600 mm along -y, image x along +x and image y along +z;
// with k1 a barrel lens.
inline Vorn::CameraModel<double> camera(double k1)
{
    Vorn::CameraModel<double> m;
    m.R = {1, 0, 0, 0, 0, 1, 0, 1, 0};
    m.rotSet = true;
    m.pos = {0, -600, 0};
    m.posSet = true;
    m.f = 24;
    m.fSet = true;
    m.pixSize = {0.0064, 0.0064};
    m.pp = {(width - 1) / 2.0 + 3.25, (height - 1) / 2.0 - 7.5};
    m.K[1] = k1;
    m.setImageDomain(Vorn::makeRect(0, width, 0, height));
    m.updateDistortionLimits();
    return m;
}

}  // namespace benchz
