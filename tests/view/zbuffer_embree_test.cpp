// Depth buffer against Embree: one ray per pixel centre of a distortion-free camera over random
// closed surfaces, the nearest hit's triangle or null where that triangle faces away.
//
// Embree intersects in single precision, so near projected edges it may pick a neighbour of
// the triangle that really covers a pixel centre. Every pixel where the two differ is decided
// again by an exact cast in double precision (the triangle whose projection holds the centre
// and whose plane the ray meets first); the buffer's id may differ from that answer only
// within 1e-9 px of a projected edge or between two covering triangles whose true ranges
// agree within 1e-6 relative. Embree itself must agree with the exact cast almost everywhere.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "ViewScenes.h"
#include "geom/Vector.h"
#include "view/zBuffer.h"

namespace {

using D3 = Vorn::SVector<3, double>;
using D2 = Vorn::SVector<2, double>;
using Surface = Vorn::Surface<double>;
constexpr unsigned nullId = 0xFFFFFFFFu;

struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;

    explicit EmbreeScene(const Surface& s)
    {
        device = rtcNewDevice("threads=1");
        scene = rtcNewScene(device);
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0,
                                                               RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                               3 * s.numTriangles()));
        auto* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), s.numTriangles()));
        unsigned k = 0;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            for (unsigned c = 0; c < 3; ++c, ++k) {
                const auto& v = t->second.vertex(c)->second;
                vb[3 * k] = float(v.x);
                vb[3 * k + 1] = float(v.y);
                vb[3 * k + 2] = float(v.z);
                ib[k] = k;
            }
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    ~EmbreeScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }

    // Index of the first triangle the ray meets, or nullId. The origin is first moved
    // `advance` along the ray, next to the scene, so that single precision keeps its detail.
    unsigned cast(const Vorn::CameraRay<double>& ray, double advance) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh{};
        rh.ray.org_x = float(ray.origin[0] + advance * ray.direction[0]);
        rh.ray.org_y = float(ray.origin[1] + advance * ray.direction[1]);
        rh.ray.org_z = float(ray.origin[2] + advance * ray.direction[2]);
        rh.ray.dir_x = float(ray.direction[0]);
        rh.ray.dir_y = float(ray.direction[1]);
        rh.ray.dir_z = float(ray.direction[2]);
        rh.ray.tnear = 0;
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = ~0u;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? nullId : rh.hit.primID;
    }
};

D3 corner(const Surface::TriangleIter& t, unsigned k)
{
    const auto& v = t->second.vertex(k)->second;
    return D3(v.x, v.y, v.z);
}

// Parameter of the ray's meeting with the triangle's plane (infinite when parallel).
double planeHit(const Surface::TriangleIter& t, const Vorn::CameraRay<double>& ray)
{
    const D3 n = t->second.normal();
    const double den = Vorn::dot(n, ray.direction);
    if (den == 0)
        return std::numeric_limits<double>::infinity();
    return Vorn::dot(n, Vorn::subtract(corner(t, 0), ray.origin)) / den;
}

double segmentDistance(D2 p, D2 a, D2 b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double s = len2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0;
    s = std::clamp(s, 0.0, 1.0);
    return std::hypot(p[0] - a[0] - s * dx, p[1] - a[1] - s * dy);
}

double edgeDistance(const Vorn::Triangle2D<double>& t, D2 p)
{
    const D2 c0(t.x0, t.y0), c1(t.x1, t.y1), c2(t.x2, t.y2);
    return std::min(
        {segmentDistance(p, c0, c1), segmentDistance(p, c1, c2), segmentDistance(p, c2, c0)});
}

struct Scene {
    const Surface& s;
    const Vorn::AbstractCameraModel<double>& cam;
    const Vorn::zBuffer<double>& front;  // back faces not accepted

    bool drawn(unsigned i) const { return i != nullId && front.triangles[i] != s.trisEnd(); }
    bool facesCamera(unsigned i, const Vorn::CameraRay<double>& ray) const
    {
        return Vorn::dot(front.triangles[i]->second.normal(), ray.direction) < 0;
    }
    double trueRange(unsigned i, const Vorn::CameraRay<double>& ray) const
    {
        const double t = planeHit(front.triangles[i], ray);
        return cam.range(Vorn::add(ray.origin, Vorn::scale(ray.direction, t)));
    }

    // The triangle whose projection holds p and whose plane the ray meets first, in double.
    unsigned exactNearest(D2 p, const Vorn::CameraRay<double>& ray) const
    {
        unsigned best = nullId;
        double bestT = std::numeric_limits<double>::infinity();
        for (unsigned i = 0; i < front.triangles.size(); ++i) {
            if (!drawn(i))
                continue;
            Vorn::Triangle2D<double> tri = front.projected[i];
            if (!tri.contains(p))
                continue;
            const double t = planeHit(front.triangles[i], ray);
            if (t < bestT) {
                bestT = t;
                best = i;
            }
        }
        return best;
    }

    // Whether the buffer's nearest triangle a may stand where the exact cast found b.
    bool explained(unsigned a, unsigned b, D2 p, const Vorn::CameraRay<double>& ray) const
    {
        if (a == b)
            return true;
        for (unsigned i : {a, b})
            if (drawn(i) && edgeDistance(front.projected[i], p) <= 1e-9)
                return true;
        if (!drawn(a) || !drawn(b))
            return false;
        const double ra = trueRange(a, ray), rb = trueRange(b, ray);
        return std::abs(ra - rb) <= 1e-6 * std::max(std::abs(ra), std::abs(rb));
    }
};

void compareWithEmbree(const Surface& s, const Vorn::AbstractCameraModel<double>& cam,
                       double advance, std::size_t& pixels, std::size_t& embreeOff)
{
    Vorn::zBuffer<double> front, any;
    for (auto* z : {&front, &any}) {
        z->surface = &s;
        z->nullTriangle = s.trisEnd();
        z->nullId = nullId;
    }
    any.acceptBackFaces = true;
    ASSERT_TRUE(front.setView(cam));
    ASSERT_TRUE(any.setView(cam));
    const EmbreeScene embree(s);
    const Scene scene{s, cam, front};
    const Vorn::IntRect d = cam.imageDomain();
    std::size_t seen = 0;
    for (int y = d.y.lo; y < d.y.hi; ++y)
        for (int x = d.x.lo; x < d.x.hi; ++x) {
            ++pixels;
            const D2 p(x, y);
            const auto ray = cam.ray(p);
            const unsigned hit = embree.cast(ray, advance);
            const unsigned embreeId = hit != nullId && scene.facesCamera(hit, ray) ? hit : nullId;
            const unsigned ours = front.ids.pixel(x, y);
            seen += ours != nullId;
            if (ours == embreeId)
                continue;
            const unsigned exact = scene.exactNearest(p, ray);
            embreeOff += hit != exact;
            const unsigned nearest = any.ids.pixel(x, y);
            EXPECT_TRUE(scene.explained(nearest, exact, p, ray))
                << "pixel " << x << "," << y << ": buffer " << nearest << ", exact " << exact;
            // The null rule: the nearest triangle's id where it faces the camera, else null;
            // the ray and the buffer's sampled point may see an edge-on triangle differently.
            if (nearest != nullId) {
                const bool faces = scene.facesCamera(nearest, ray);
                if (ours != (faces ? nearest : nullId)) {
                    const D3 n = Vorn::normalised(front.triangles[nearest]->second.normal());
                    EXPECT_LE(std::abs(Vorn::dot(n, ray.direction)), 1e-6)
                        << "pixel " << x << "," << y;
                }
            }
        }
    EXPECT_GT(seen, pixels / 50);
}

Surface closedScene(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(-2.0, 2.0), size(0.6, 1.3);
    Surface s;
    for (int k = 0; k < 4; ++k)
        vmtest::addBlob(s, rng, {at(rng), at(rng), at(rng)}, size(rng), 8 + k, 13 + 2 * k);
    return s;
}

TEST(DepthBufferEmbree, FarPinholeCameras)
{
    std::size_t pixels = 0, embreeOff = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const Surface s = closedScene(seed);
        // Far away with a long lens: the range interpolated across a triangle without
        // perspective correction stays within 1e-8 of the true one.
        const double a = 0.9 * seed;
        const std::array<double, 3> eye{2000 * std::cos(a), 2000 * std::sin(a), 300.0 * seed};
        const auto cam = vmtest::perspectiveCamera(eye, {0, 0, 0}, 3.5, 96, 72);
        compareWithEmbree(s, cam, 2000 - 12, pixels, embreeOff);
    }
    EXPECT_LT(embreeOff, pixels / 200) << embreeOff << " of " << pixels;
}

TEST(DepthBufferEmbree, OrthographicCameras)
{
    std::size_t pixels = 0, embreeOff = 0;
    for (unsigned seed = 4; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        const Surface s = closedScene(seed);
        const auto cam = vmtest::orthoCamera<double>(0.2, -0.1, 0.075, 96, 72, 0.7 * seed);
        compareWithEmbree(s, cam, 80, pixels, embreeOff);
    }
    EXPECT_LT(embreeOff, pixels / 200) << embreeOff << " of " << pixels;
}

}  // namespace
