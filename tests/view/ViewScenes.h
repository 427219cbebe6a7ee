#pragma once
// Seeded scenes for the depth-buffer tests: closed blobs and loose triangle soups as surfaces,
// cameras of each kind looking at them, and a brute-force depth buffer that visits every
// triangle at every pixel centre with the buffer's own formulas.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "camera/CameraModel.h"
#include "camera/OrthoCameraModel.h"
#include "geom/Triangle2D.h"
#include "geom/Vector.h"
#include "image/Image.h"
#include "surface/Surface.h"
#include "view/zBuffer.h"

namespace vmtest {

template <class T>
using V3 = Vorn::SVector<3, T>;
template <class T>
using V2 = Vorn::SVector<2, T>;

// A closed, star-shaped blob: a latitude-longitude sphere of radius about r around centre whose
// radii vary smoothly at random; triangles wind counter-clockwise seen from outside.
template <class T>
void addBlob(Vorn::Surface<T>& s, std::mt19937& rng, const std::array<double, 3>& centre, double r,
             int rings, int segments)
{
    std::uniform_real_distribution<double> amp(0.0, 0.25), phase(0.0, 2 * M_PI);
    const double a1 = amp(rng), a2 = amp(rng), p1 = phase(rng), p2 = phase(rng);
    auto radius = [&](double theta, double phi) {
        return r * (1 + a1 * std::sin(3 * phi + p1) * std::sin(theta) +
                    a2 * std::cos(2 * theta + p2) * std::cos(phi));
    };
    auto vertexAt = [&](double theta, double phi) {
        const double q = radius(theta, phi);
        return s.addVertex(Vorn::Vertex<T>(T(centre[0] + q * std::sin(theta) * std::cos(phi)),
                                           T(centre[1] + q * std::sin(theta) * std::sin(phi)),
                                           T(centre[2] + q * std::cos(theta))));
    };
    using VI = typename Vorn::Surface<T>::VertexIter;
    const VI north = vertexAt(0, 0);
    std::vector<std::vector<VI>> ring(rings - 1);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            ring[i - 1].push_back(vertexAt(M_PI * i / rings, 2 * M_PI * j / segments));
    const VI south = vertexAt(M_PI, 0);
    for (int j = 0; j < segments; ++j) {
        const int k = (j + 1) % segments;
        s.addTriangle(north, ring[0][j], ring[0][k]);
        for (int i = 0; i + 1 < rings - 1; ++i) {
            s.addTriangle(ring[i][j], ring[i + 1][j], ring[i + 1][k]);
            s.addTriangle(ring[i][j], ring[i + 1][k], ring[i][k]);
        }
        s.addTriangle(ring[rings - 2][j], south, ring[rings - 2][k]);
    }
}

// count loose triangles inside the cube [-size, size]^3, none sharing a vertex; every third one
// is removed again so that triangle ids have gaps.
template <class T>
void addSoup(Vorn::Surface<T>& s, std::mt19937& rng, int count, double size, double spread)
{
    std::uniform_real_distribution<double> at(-size, size), off(-spread, spread);
    std::vector<typename Vorn::Surface<T>::TriangleIter> made;
    for (int i = 0; i < count; ++i) {
        const double c[3] = {at(rng), at(rng), at(rng)};
        typename Vorn::Surface<T>::VertexIter v[3];
        for (auto& vi : v)
            vi = s.addVertex(
                Vorn::Vertex<T>(T(c[0] + off(rng)), T(c[1] + off(rng)), T(c[2] + off(rng))));
        made.push_back(s.addTriangle(v[0], v[1], v[2]));
    }
    for (std::size_t i = 0; i < made.size(); i += 3)
        if (made[i] != s.trisEnd())
            s.removeTriangle(made[i]);
}

// Row-major rotation whose rows are the image x axis, the image y axis and the viewing axis of
// a camera at eye looking at target.
inline std::array<double, 9> lookAt(const std::array<double, 3>& eye,
                                    const std::array<double, 3>& target,
                                    const std::array<double, 3>& up)
{
    using D3 = V3<double>;
    const D3 z = Vorn::normalised(D3(target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]));
    const D3 u(up[0], up[1], up[2]);
    const D3 x = Vorn::normalised(
        D3(z[1] * u[2] - z[2] * u[1], z[2] * u[0] - z[0] * u[2], z[0] * u[1] - z[1] * u[0]));
    const D3 y(z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]);
    return {x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]};
}

// A perspective camera of width x height pixels at eye looking at target; the focal length is
// chosen so that the half-width halfView (world units at the target) fills the image width.
inline Vorn::CameraModel<double> perspectiveCamera(const std::array<double, 3>& eye,
                                                   const std::array<double, 3>& target,
                                                   double halfView, int width, int height,
                                                   double k1 = 0)
{
    Vorn::CameraModel<double> m;
    m.R = lookAt(eye, target, {0, 0, 1});
    m.rotSet = true;
    m.pos = eye;
    m.posSet = true;
    const double dist = std::hypot(target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]);
    const double pixel = 0.01;
    m.f = dist / halfView * (width / 2.0) * pixel;
    m.fSet = true;
    m.pixSize = {pixel, pixel};
    m.pp = {(width - 1) / 2.0 + 0.3, (height - 1) / 2.0 - 0.2};
    m.K[1] = k1;
    m.imDomain = Vorn::makeRect(0, width, 0, height);
    m.updateDistortionLimits();
    return m;
}

// An orthographic camera looking along -z with square pixels of the given world size, turned by
// tilt about the viewing axis; the centre of the image sits over (cx, cy).
template <class T>
Vorn::OrthoCameraModel<T> orthoCamera(double cx, double cy, double pixel, int width, int height,
                                      double tilt = 0)
{
    Vorn::OrthoCameraModel<T> c;
    const double ct = std::cos(tilt), st = std::sin(tilt);
    const double hx = (width - 1) / 2.0, hy = (height - 1) / 2.0;
    c.origin = V3<T>(T(cx - hx * pixel * ct + hy * pixel * st),
                     T(cy - hx * pixel * st - hy * pixel * ct), T(100));
    c.xaxis = V3<T>(T(pixel * ct), T(pixel * st), T(0));
    c.yaxis = V3<T>(T(-pixel * st), T(pixel * ct), T(0));
    c.rowU = V3<T>(T(ct / pixel), T(st / pixel), T(0));
    c.rowV = V3<T>(T(-st / pixel), T(ct / pixel), T(0));
    c.viewdir = V3<T>(T(0), T(0), T(-1));
    c.setImageDomain(Vorn::makeRect(0, width, 0, height));
    return c;
}

// A plain pinhole camera in any precision (the calibrated camera model is double only).
template <class T>
class PinholeCamera : public Vorn::AbstractCameraModel<T> {
public:
    PinholeCamera(const Vorn::CameraModel<double>& m)
        : pos_(T(m.pos[0]), T(m.pos[1]), T(m.pos[2])), domain_(m.imDomain)
    {
        for (int i = 0; i < 9; ++i)
            R_[i] = T(m.R[i]);
        fx_ = T(m.f / m.pixSize[0]);
        fy_ = T(m.f / m.pixSize[1]);
        ppx_ = T(m.pp[0]);
        ppy_ = T(m.pp[1]);
    }
    bool project(const V3<T>& p, V2<T>& uv) const override
    {
        const V3<T> d(p[0] - pos_[0], p[1] - pos_[1], p[2] - pos_[2]);
        const T X = R_[0] * d[0] + R_[1] * d[1] + R_[2] * d[2];
        const T Y = R_[3] * d[0] + R_[4] * d[1] + R_[5] * d[2];
        const T Z = R_[6] * d[0] + R_[7] * d[1] + R_[8] * d[2];
        if (!(Z > 0))
            return false;
        uv = V2<T>(fx_ * X / Z + ppx_, fy_ * Y / Z + ppy_);
        return true;
    }
    Vorn::CameraRay<T> ray(V2<T>) const override { return {}; }
    T range(const V3<T>& p) const override
    {
        return Vorn::norm(V3<T>(p[0] - pos_[0], p[1] - pos_[1], p[2] - pos_[2]));
    }
    V3<T> toCamera(const V3<T>& p) const override
    {
        return V3<T>(pos_[0] - p[0], pos_[1] - p[1], pos_[2] - p[2]);
    }
    const Vorn::IntRect& imageDomain() const override { return domain_; }
    void setImageDomain(const Vorn::IntRect& r) override { domain_ = r; }
    bool load(const std::string&) override { return false; }
    bool save(const std::string&) override { return false; }
    const std::string& lastError() const override { return error_; }
    T pixelSize(unsigned, const V3<T>&) const override { return T(1); }
    T pixelSizeAtDistance(unsigned, T) const override { return T(1); }

private:
    V3<T> pos_;
    T R_[9];
    T fx_, fy_, ppx_, ppy_;
    Vorn::IntRect domain_;
    std::string error_;
};

// The random scene of the agreement tests: two blobs and a soup with gaps in its triangle ids.
// With idGap, vertex ids start after that many ids used and given up, far from dense.
template <class T>
Vorn::Surface<T> randomScene(unsigned seed, int idGap = 0)
{
    std::mt19937 rng(seed);
    Vorn::Surface<T> s;
    for (int i = 0; i < idGap; ++i)
        s.removeVertex(s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(0))));
    addBlob(s, rng, {0.4, -0.3, 0.2}, 1.4, 7, 11);
    addBlob(s, rng, {-1.2, 0.9, -0.6}, 0.9, 5, 9);
    addSoup(s, rng, 90, 2.2, 0.6);
    return s;
}

// The double cameras around the random scene of a seed, 56 x 40 pixels.
struct SceneCameras {
    Vorn::CameraModel<double> pinhole, barrel;
    Vorn::OrthoCameraModel<double> ortho;
};
inline SceneCameras sceneCameras(unsigned seed)
{
    const std::array<double, 3> eye{6.0 * std::cos(seed), 6.0 * std::sin(seed), 2.5};
    return {perspectiveCamera(eye, {0, 0, 0}, 2.6, 56, 40),
            perspectiveCamera(eye, {0, 0, 0}, 2.6, 56, 40, 2e-4),
            orthoCamera<double>(0.1, -0.2, 0.095, 56, 40, 0.3 * seed)};
}

// What a depth buffer gives per pixel, row by row from the bottom row up.
template <class T>
struct DepthPixels {
    std::vector<T> depth;
    std::vector<unsigned> ids;
};

// The triangle of three projected points.
template <class T>
Vorn::Triangle2D<T> triangleOf(const V2<T> (&uv)[3])
{
    return Vorn::Triangle2D<T>::ofCorners(uv[0], uv[1], uv[2]);
}

// A depth buffer's two images over the camera's domain, as DepthPixels lists them.
template <class T>
DepthPixels<T> pixelsOf(const Vorn::zBuffer<T>& z, const Vorn::IntRect& d)
{
    DepthPixels<T> out;
    for (int y = d.y.lo; y < d.y.hi; ++y)
        for (int x = d.x.lo; x < d.x.hi; ++x) {
            out.depth.push_back(z.depth.pixel(x, y));
            out.ids.push_back(z.ids.pixel(x, y));
        }
    return out;
}

// The depth buffer by brute force: at every pixel centre of the camera's domain every triangle
// in map order is projected, tested and sampled with the same formulas as zBuffer. A non-empty
// mask leaves its zero pixels untouched.
template <class T>
DepthPixels<T> bruteForceDepth(const Vorn::Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam,
                               bool acceptBackFaces, unsigned nullId,
                               const Vorn::Image<unsigned char>* mask = nullptr)
{
    struct Drawn {
        Vorn::Triangle2D<T> tri;
        typename Vorn::Surface<T>::TriangleIter t;
        unsigned index;
    };
    std::vector<Drawn> drawn;
    unsigned index = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++index) {
        V2<T> uv[3];
        bool ok = true;
        for (unsigned k = 0; k < 3 && ok; ++k) {
            const auto& v = t->second.vertex(k)->second;
            ok = cam.project(V3<T>(v.x, v.y, v.z), uv[k]);
        }
        if (!ok)
            continue;
        drawn.push_back({triangleOf(uv), t, index});
    }
    const Vorn::IntRect d = cam.imageDomain();
    DepthPixels<T> out;
    for (int y = d.y.lo; y < d.y.hi; ++y)
        for (int x = d.x.lo; x < d.x.hi; ++x) {
            T best = std::numeric_limits<T>::max();
            unsigned id = nullId;
            const Vorn::IntRect mw = mask ? mask->window() : Vorn::IntRect{};
            const bool skip = mask && !mw.empty() && x >= mw.x.lo && x < mw.x.hi && y >= mw.y.lo &&
                              y < mw.y.hi && mask->pixel(x, y) == 0;
            const V2<T> p(static_cast<T>(x), static_cast<T>(y));
            for (Drawn& dr : drawn) {
                if (skip || !dr.tri.contains(p))
                    continue;
                const std::array<T, 3> b = dr.tri.barycentric(p);
                const V3<T> q = dr.t->second.pointAt(V3<T>(b[0], b[1], b[2]));
                const T r = cam.range(q);
                if (r < best) {
                    best = r;
                    id = acceptBackFaces || Vorn::dot(dr.t->second.normal(), cam.toCamera(q)) > 0
                             ? dr.index
                             : nullId;
                }
            }
            out.depth.push_back(best);
            out.ids.push_back(id);
        }
    return out;
}

}  // namespace vmtest
