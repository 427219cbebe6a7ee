// Why a thumbnail would come out blank, asked before it is drawn: the reasons for surfaces and
// views that give no picture, and none for those that do, also where a rotation only nearly
// turns a plane edge-on.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "view/Thumbnail.h"

namespace {

// The unit square in z = 0 scaled by 2^k, as two triangles facing +z.
template <class T>
Vorn::Surface<T> square(int k)
{
    Vorn::Surface<T> s;
    const T a = std::ldexp(T(1), k);
    auto v0 = s.addVertex(Vorn::Vertex<T>(0, 0, 0));
    auto v1 = s.addVertex(Vorn::Vertex<T>(a, 0, 0));
    auto v2 = s.addVertex(Vorn::Vertex<T>(a, a, 0));
    auto v3 = s.addVertex(Vorn::Vertex<T>(0, a, 0));
    s.addTriangle(v0, v1, v2);
    s.addTriangle(v0, v2, v3);
    return s;
}

// A rotation by angle about x, then no translation.
std::array<double, 12> aboutX(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0};
}

const std::string kEdgeOn =
    "nothing of the surface faces the view (every triangle is seen edge-on)";

TEST(ThumbnailRefusal, Reasons)
{
    const double pi = std::acos(-1.0);
    const std::array<double, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::array<double, 12> notFinite = identity;
    notFinite[10] = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Vorn::Surface<double> surface;
        std::array<double, 12> transform;
        std::string reason;
    } cases[] = {
        {"no triangles", Vorn::Surface<double>(), identity, "the surface has no triangles"},
        {"facing", square<double>(0), identity, ""},
        {"tilted", square<double>(0), aboutX(pi / 3), ""},
        // cos(pi / 2) is 6e-17, not 0: the plane is edge-on all the same.
        {"edge-on", square<double>(0), aboutX(pi / 2), kEdgeOn},
        {"edge-on, huge", square<double>(900), aboutX(pi / 2), kEdgeOn},
        {"edge-on, tiny", square<double>(-900), aboutX(-pi / 2), kEdgeOn},
        {"not finite", square<double>(0), notFinite,
         "its transform holds a value that is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vorn::thumbnailRefusal(c.surface, 320, 240, c.transform), c.reason);
    }
    // In float a square of 2^-132 faces the view, but its pixel size is subnormal.
    const std::array<float, 12> identityF{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(Vorn::thumbnailRefusal(square<float>(-120), 320, 240, identityF), "");
    EXPECT_EQ(Vorn::thumbnailRefusal(square<float>(-132), 320, 240, identityF),
              "its size is beyond what the view can frame (too small for the precision of its "
              "coordinates)");
}

}  // namespace
