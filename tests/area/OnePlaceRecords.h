#pragma once
// Area records in one base triangle that write one place in two forms: the place is a point's
// weights of corners 1 and 2 after normalising, and a file may write a different weight of corner
// 0 beside them (0 for a point of the side from corner 1 to corner 2, or a weight too small to
// change the normalised sum), which gives one place two points of space. Shared by the library's
// tests and the tools' (which write the records into TOM files).

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "surfacefile/tom/Format.h"

namespace vmtest {

// The base triangle's corners: (0, 0, 1), (1, 0, 0), (0, 1, 0); with corner 0 at the origin; or
// off the planes of the axes.
struct OnePlaceBase {
    const char* what;
    std::array<std::array<float, 3>, 3> corner;
};

inline const std::vector<OnePlaceBase>& onePlaceBases()
{
    static const std::vector<OnePlaceBase> all = {
        {"corner 0 at (0, 0, 1)", {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}},
        {"corner 0 at the origin", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
        {"off the axes' planes",
         {{{0.375f, -1.75f, 2.875f}, {1.875f, 0.25f, 3.25f}, {-0.5f, 1.125f, 2.125f}}}},
    };
    return all;
}

// The weights of corner 0 two records of one place are written with: 0 and 0 (one point), 0 and
// a weight too small to change the sum (2^-53 moves the point of space by about an ulp, 2^-60
// and 2^-149 by less; the place lies on the side), two such weights, or two weights inside the
// triangle whose sums round alike.
struct CornerZeroForm {
    const char* what;
    float first, second;
};

inline const std::vector<CornerZeroForm>& cornerZeroForms()
{
    static const std::vector<CornerZeroForm> all = {
        {"0 and 0", 0.0f, 0.0f},
        {"0 and 2^-53", 0.0f, std::ldexp(1.0f, -53)},
        {"0 and 2^-60", 0.0f, std::ldexp(1.0f, -60)},
        {"0 and 2^-149", 0.0f, std::ldexp(1.0f, -149)},
        {"2^-53 and 2^-60", std::ldexp(1.0f, -53), std::ldexp(1.0f, -60)},
        {"2^-40 and 2^-40 + 2^-60", std::ldexp(1.0f, -40),
         std::ldexp(1.0f, -40) + std::ldexp(1.0f, -60)},
    };
    return all;
}

// The place unpacking in double gives weights w (those of corners 1 and 2, normalised as
// PointOnSurface::setInTriangle normalises them).
inline std::array<double, 2> normalisedPlace(const std::array<float, 3>& w)
{
    const double sum = ((double(w[0]) + 0.0) + double(w[1])) + double(w[2]);
    return {w[1] / sum, w[2] / sum};
}

struct OnePlaceRecords {
    std::vector<std::array<float, 3>> weights;  // in triangle 0
    std::vector<::PackedLoopEdge> edges;
    // Twice the area the records bound, in the triangle's weights (the triangle is 1).
    double twiceArea = 0;

    // A closed loop through the given weights.
    void loop(const std::vector<std::array<float, 3>>& corners)
    {
        const std::uint32_t first = std::uint32_t(weights.size());
        for (std::size_t i = 0; i < corners.size(); ++i) {
            weights.push_back(corners[i]);
            const std::uint32_t k = first + std::uint32_t(i);
            edges.push_back({k, i + 1 == corners.size() ? first : k + 1});
        }
    }
    // Twice the area the loops bound in the triangle's weights (their places normalised in
    // double: within a few ulps of those the unpacking gives).
    double twiceAreaOfPlaces() const
    {
        double sum = 0;
        for (const ::PackedLoopEdge& e : edges) {
            const auto a = normalisedPlace(weights[e.start]);
            const auto b = normalisedPlace(weights[e.end]);
            sum += a[0] * b[1] - a[1] * b[0];
        }
        return sum;
    }
    // A loop of 20 corners round (0.6, 0.06), away from the others: with it a triangle holds
    // more sides than are compared pair by pair, and the sweep decides.
    void besideOutline()
    {
        std::vector<std::array<float, 3>> c;
        for (int k = 0; k < 20; ++k) {
            const double a = k * 2 * 3.14159265358979 / 20;
            // Multiples of 2^-12: the weight of corner 0 is exact too.
            const float x = float(std::round((0.6 + 0.03 * std::cos(a)) * 4096) / 4096);
            const float y = float(std::round((0.06 + 0.03 * std::sin(a)) * 4096) / 4096);
            c.push_back({1 - x - y, x, y});
        }
        loop(c);
    }
};

// Outline PQR and outline P'Q'T, both running along P-Q (a piece of the base triangle's side from
// corner 1 to corner 2, or a hair inside it) the same way round, PQR inside P'Q'T: P and Q written
// with f.first at corner 0, P' and Q' with f.second. Loops that bound their region twice over,
// whatever the form.
inline OnePlaceRecords overlappingOutlines(const CornerZeroForm& f, bool beside)
{
    OnePlaceRecords r;
    r.loop({{f.first, 0.75f, 0.25f}, {f.first, 0.25f, 0.75f}, {0.5f, 0.25f, 0.25f}});
    r.loop({{f.second, 0.75f, 0.25f}, {f.second, 0.25f, 0.75f}, {0.75f, 0.125f, 0.125f}});
    if (beside)
        r.besideOutline();
    return r;
}

// Where the holes of holesMeetingOnASide meet: the middle of the outline's side (weights 0.5 and
// 0.5, on the side exactly), or a third of the way (weights written 0.5 and 0.25, which normalise
// to 2/3 and 1/3, 2^-54 short of summing to 1).
enum class MeetingPoint { middle, third };

inline std::array<float, 3> meetingPoint(MeetingPoint at, float corner0)
{
    return at == MeetingPoint::middle ? std::array<float, 3>{corner0, 0.5f, 0.5f}
                                      : std::array<float, 3>{corner0, 0.5f, 0.25f};
}

// Whether the two records of holesMeetingOnASide's M name one place (2^-53 beside 0.5 and 0.25
// changes their sum, and so M's place).
inline bool meetingPointIsOnePlace(const CornerZeroForm& f, MeetingPoint at)
{
    return normalisedPlace(meetingPoint(at, f.first)) ==
           normalisedPlace(meetingPoint(at, f.second));
}

// An outline whose side B-C runs along the base triangle's side from corner 1 to corner 2, and
// two holes meeting at a point M of that side (or a hair inside it), the first hole's record of M
// written with f.first at corner 0, the second's with f.second: a sound area, whatever the form.
inline OnePlaceRecords holesMeetingOnASide(const CornerZeroForm& f, bool beside, MeetingPoint at)
{
    OnePlaceRecords r;
    r.loop({{0.75f, 0.125f, 0.125f}, {0, 0.75f, 0.25f}, {0, 0.25f, 0.75f}});
    if (at == MeetingPoint::middle) {
        r.loop({meetingPoint(at, f.first), {0.125f, 0.4375f, 0.4375f}, {0.125f, 0.375f, 0.5f}});
        r.loop({meetingPoint(at, f.second), {0.0625f, 0.5625f, 0.375f}, {0.125f, 0.5f, 0.375f}});
    } else {
        r.loop({meetingPoint(at, f.first), {0.0625f, 0.625f, 0.3125f}, {0.0625f, 0.5625f, 0.375f}});
        r.loop({meetingPoint(at, f.second), {0.0625f, 0.6875f, 0.25f}, {0.125f, 0.625f, 0.25f}});
    }
    if (beside)
        r.besideOutline();
    r.twiceArea = r.twiceAreaOfPlaces();
    return r;
}

}  // namespace vmtest
