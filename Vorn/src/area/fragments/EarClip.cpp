#include "area/fragments/EarClip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <type_traits>
#include <utility>
#include <vector>

#include "area/fragments/EarGeometry.h"
#include "area/fragments/KeptEars.h"
#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

using ear_detail::facesNormal;
using ear_detail::hasEdgeId;
using ear_detail::insidePrism;
using ear_detail::originOf;
using ear_detail::polygonShapeCost;

// From this many corners on a cycle keeps its ears between cuts; a shorter one is read whole
// each round, which is quicker for it.
constexpr std::uint64_t kKeptEarsFrom = 8;

// What reading a cycle whole each round may cost, in corners read (about m^2 a round), once the
// cycle is longer than kExactEarCorners: only a cycle the kept ears cannot take comes here (one
// whose corners are not finite or not joined, a normal far from unit length), and an outline of
// about 1200 corners takes a few seconds this way.
constexpr std::uint64_t kRoundWorkLimit = std::uint64_t(1) << 29;

template <class T>
T polygonShapeCost(const Vec3<T>* P, std::size_t n)
{
    T perimeter = 0;
    for (std::size_t k = 0; k < n; ++k)
        perimeter += norm(subtract(P[k + 1 == n ? 0 : k + 1], P[k]));
    return polygonShapeCost(P, n, perimeter);
}

// One cycle's half-edges and corner positions, read once for every ear of a round (in buffers the
// caller keeps).
template <class T>
struct Corners {
    std::vector<HalfEdge<T>*>& half;
    std::vector<Vec3<T>>& at;

    // Half-edges in h's cycle, or 0 when the walk does not come back within limit steps.
    std::uint64_t gather(HalfEdge<T>* h, std::uint64_t limit)
    {
        half.clear();
        at.clear();
        HalfEdge<T>* q = h;
        do {
            half.push_back(q);
            at.push_back(originOf(q));
            q = q->next;
        } while (q != h && q != nullptr && half.size() <= limit);
        return q == h ? half.size() : 0;
    }
    // Whether every half-edge ends where the next one starts, as the corner angles read it.
    bool joined() const
    {
        for (std::size_t i = 0; i < half.size(); ++i)
            if (half[i]->twin->vertex != half[i + 1 == half.size() ? 0 : i + 1]->vertex)
                return false;
        return true;
    }
};

// loopOrientation of a joined cycle from its corner positions: the same angles summed in the
// same order, so the same decision.
template <class T>
int cornerOrientation(const std::vector<Vec3<T>>& at, const Vec3<T>& n)
{
    const std::size_t m = at.size();
    T sum = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3<T>& b = at[(i + 1) % m];
        sum += T(cornerAngleBetween(subtract(b, at[i]), subtract(at[(i + 2) % m], b), n));
    }
    return orientationOfAngleSum(sum, m);
}

// atan on [-1, 1], within 2e-6 of it.
inline double atanOfUnit(double x)
{
    const double x2 = x * x;
    return x *
           (0.99997726 +
            x2 * (-0.33262347 +
                  x2 * (0.19354346 + x2 * (-0.11643287 + x2 * (0.05265332 - 0.01172120 * x2)))));
}

// atan2(s, c) within 2e-6, for (s, c) off the origin.
inline double atan2Near(double s, double c)
{
    const double pi = std::numbers::pi;
    if (std::abs(c) >= std::abs(s))
        return atanOfUnit(s / c) + (c > 0 ? 0.0 : s >= 0 ? pi : -pi);
    return (s > 0 ? pi / 2 : -pi / 2) - atanOfUnit(c / s);
}

// cornerOrientation without a library atan2 a corner, or -1 when that cannot be told for sure.
// Each corner's angle is taken within 2e-6 of the one cornerAngleBetween computes (itself within
// 1e-5 of the true angle for the corners let through: edges neither vanishing nor huge, the turn
// clear of the half-turn where the angle jumps by 2 pi, the corner not folded across n); the sum
// then decides as orientationOfAngleSum does when it lies clearly inside or outside its
// windows, allowing 2e-4 a corner and the rounding of the sums.
template <class T>
int quickOrientation(const std::vector<Vec3<T>>& at, const Vec3<T>& n)
{
    const std::size_t m = at.size();
    if (m < 3 || m > 64)
        return -1;
    const double pi = std::numbers::pi;
    const double nx = double(n[0]), ny = double(n[1]), nz = double(n[2]);
    double sum = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const Vec3<T>& b = at[(i + 1) % m];
        const Vec3<T> d1 = subtract(b, at[i]);
        const Vec3<T> d2 = subtract(at[(i + 2) % m], b);
        const double ax = double(d1[0]), ay = double(d1[1]), az = double(d1[2]);
        const double bx = double(d2[0]), by = double(d2[1]), bz = double(d2[2]);
        const double n1 = ax * ax + ay * ay + az * az;
        const double n2 = bx * bx + by * by + bz * bz;
        if (!(n1 >= 1e-20 && n1 <= 1e30 && n2 >= 1e-20 && n2 <= 1e30))
            return -1;
        const double s =
            nx * (ay * bz - az * by) + ny * (az * bx - ax * bz) + nz * (ax * by - ay * bx);
        const double c = ax * bx + ay * by + az * bz;
        const double nn = n1 * n2;
        if (!(s * s + c * c >= 0.25 * nn) || (c < 0 && s * s < 1e-8 * nn))
            return -1;
        sum += pi - atan2Near(s, c);
    }
    const double margin = 2e-4 * double(m) + 2e-3;
    const double ccw = std::abs(sum - (double(m) - 2) * pi);
    const double cw = std::abs(sum - (double(m) + 2) * pi);
    if (ccw <= kAngleSumWindow - margin)
        return 1;
    if (cw <= kAngleSumWindow - margin)
        return 0;
    if (ccw > kAngleSumWindow + margin && cw > kAngleSumWindow + margin)
        return 2;
    return -1;
}

// earIsEmpty for the ear at corner i of the gathered cycle; sets repeated when a corner of the
// ear occurs again in the cycle (skipped, reported once by the caller).
template <class T>
bool earIsEmptyAt(const Corners<T>& k, std::size_t i, const Vec3<T>& n, bool& repeated)
{
    const std::size_t m = k.half.size();
    const Vec3<T> c[3] = {k.at[i], k.at[(i + 1) % m], k.at[(i + 2) % m]};
    const HalfEdge<T>* ear[3] = {k.half[i], k.half[(i + 1) % m], k.half[(i + 2) % m]};
    for (std::size_t step = 3; step < m; ++step) {
        const std::size_t j = (i + step) % m;
        if (!insidePrism(c, k.at[j], n))
            continue;
        const auto v = k.half[j]->vertex;
        if (v == ear[0]->vertex || v == ear[1]->vertex || v == ear[2]->vertex) {
            repeated = true;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

template <class T>
HalfEdge<T>* cyclePredecessor(HalfEdge<T>* x)
{
    HalfEdge<T>* y = x;
    // One turn of the ring at most.
    do {
        if (y->twin->next == x)
            return y->twin;
        y = y->twin->next;
    } while (y != nullptr && y != x);
    return nullptr;
}

template <class T>
bool earFacesNormal(HalfEdge<T>* h, const Vec3<T>& n)
{
    return facesNormal(originOf(h), originOf(h->next), originOf(h->next->next), n);
}

template <class T>
bool earIsEmpty(HalfEdge<T>* h, const Vec3<T>& n)
{
    // The corners from h up to h again, the cycle closed or not.
    std::vector<HalfEdge<T>*> half;
    std::vector<Vec3<T>> at;
    Corners<T> k{half, at};
    HalfEdge<T>* q = h;
    for (int i = 0; i < 3; ++i, q = q->next) {
        k.half.push_back(q);
        k.at.push_back(originOf(q));
    }
    for (; q != h; q = q->next) {
        k.half.push_back(q);
        k.at.push_back(originOf(q));
    }
    bool repeated = false;
    const bool empty = earIsEmptyAt(k, 0, n, repeated);
    if (repeated)
        writeConsoleLine(ConsoleStream::err, kEarVertexAgain);
    return empty;
}

template <class T>
T loopShapeCost(HalfEdge<T>* h)
{
    std::vector<Vec3<T>> corners;
    HalfEdge<T>* q = h;
    do {
        corners.push_back(originOf(q));
        q = q->next;
    } while (q != h);
    return polygonShapeCost(corners.data(), corners.size());
}

const char* earClipFailureText(EarClipFailure failure)
{
    switch (failure) {
        case EarClipFailure::clockwise:
            return "its outline runs clockwise";
        case EarClipFailure::neitherWay:
            return "its outline runs neither way round";
        case EarClipFailure::noEar:
            return "no ear of its outline can be cut";
        case EarClipFailure::tooMuchWork:
            return "its outline takes more work to fill than allowed";
        case EarClipFailure::none:
            break;
    }
    return "";
}

template <class T>
bool earClipHole(Surface<T>& surface, HalfEdge<T>* h, const PlaneFrame<T>& frame)
{
    EarClipScratch<T> scratch;
    const bool filled = earClipHole<T>(surface, h, frame, scratch, nullptr);
    if (scratch.repeatedVertex)
        writeConsoleLine(ConsoleStream::err, kEarVertexAgain);
    if (filled)
        return true;
    if (scratch.failure == EarClipFailure::clockwise)
        writeConsoleLine(ConsoleStream::err, "hole is CW, should be CCW");
    else if (scratch.failure == EarClipFailure::neitherWay)
        writeConsoleLine(ConsoleStream::err, "hole is neither CW nor CCW");
    return false;
}

template <class T>
bool earClipHole(Surface<T>& surface, HalfEdge<T>* h, const PlaneFrame<T>& frame,
                 EarClipScratch<T>& scratch, const WalkedCycle<T>* walked)
{
    const Vec3<T>& n = frame.normal;
    const std::uint64_t limit = 2 * surface.numEdges() + 2;
    Corners<T> k{scratch.half, scratch.at};
    std::uint64_t length = 0;
    bool joined = false;
    if (walked != nullptr) {
        k.half.assign(walked->half, walked->half + walked->size);
        k.at.assign(walked->at, walked->at + walked->size);
        length = walked->size;
        joined = walked->joined;
    } else {
        length = k.gather(h, limit);
        joined = length != 0 && k.joined();
    }
    int o = length != 0 && joined ? quickOrientation(k.at, n) : -1;
    if (o < 0)
        o = length != 0 && joined ? cornerOrientation(k.at, n) : loopOrientation<T>(h, n);
    scratch.failure = EarClipFailure::none;
    if (o == 0 || o == 2) {
        scratch.failure = o == 0 ? EarClipFailure::clockwise : EarClipFailure::neitherWay;
        return false;
    }
    std::vector<Vec3<T>>& rest = scratch.rest;
    std::vector<std::pair<T, std::size_t>>& ears = scratch.ears;
    std::vector<HalfEdge<T>*>& before = scratch.before;
    std::uint64_t m = h->next == h ? 1 : length;
    // The cycle as read: whole, each half-edge ending where the next starts (kept over cuts that
    // went in as they should).
    bool chained = length != 0 && joined;
    if (chained && m >= kKeptEarsFrom && ear_detail::keptEarsApply(k.at, n)) {
        using ear_detail::KeptChoice;
        using ear_detail::KeptOutcome;
        const auto kept = ear_detail::clipKeptEars(
            surface, k.half, k.at, n,
            m <= kExactEarCorners ? KeptChoice::asRoundByRound : KeptChoice::queue, scratch);
        if (kept.outcome == KeptOutcome::failed)
            return false;
        h = kept.h;
        if (kept.outcome == KeptOutcome::threeLeft) {
            surface.closeTriangle(h);
            return true;
        }
        // A cut went in otherwise than the cycle read it: on round by round from there.
        m = h->next == h ? 1 : k.gather(h, limit);
        chained = false;
    }
    std::uint64_t work = 0;
    // The corners' places in the plane, as the ears' tests read them (kept along with the cycle
    // read, gathered again with it).
    std::vector<ear_detail::Flat>& flat = scratch.flat;
    ear_detail::flatten(k.at.data(), k.at.size(), n, flat);
    while (h->next != h && m >= 4) {
        if (m > kExactEarCorners) {
            work += m * m;
            if (work > kRoundWorkLimit) {
                scratch.failure = EarClipFailure::tooMuchWork;
                return false;
            }
        }
        scratch.work += m;
        const std::uint64_t saved = surface.getNextEdgeId();
        // Cutting an ear would take the next edge id: without a free one no ear is admissible.
        const bool idFree = saved < Surface<T>::kEdgeIdLimit && !hasEdgeId(surface, saved);
        // An ear's cost is the shape cost of the two cycles its cut would make: the ear A, B, C
        // from the cut's far side, and the rest from A.
        ears.clear();
        bool unordered = false;
        // The half-edge before each corner's as the ring walks find it: both walks find the same
        // one, so a corner's ring is walked once a round (a walk that finds none is left to ask
        // again, as before). In a cycle read whole, each half-edge ending where the next starts,
        // that is the corner before: the fan of a well-formed surface's vertex is one turn of
        // twin.next steps, which ends at the twin of the half-edge whose next starts the walk.
        before.assign(m, nullptr);
        const auto predecessor = [&](std::size_t j, bool bounded) {
            if (before[j] == nullptr)
                before[j] = chained   ? k.half[(j + m - 1) % m]
                            : bounded ? fanPredecessor(k.half[j], 2 * surface.numEdges() + 2)
                                      : cyclePredecessor(k.half[j]);
            return before[j];
        };
        // The cycle's edge lengths, summed into each cut's perimeters in the order the cost
        // sums them.
        std::vector<T>& length = scratch.length;
        length.resize(m);
        for (std::size_t j = 0; j < m; ++j)
            length[j] = norm(subtract(k.at[(j + 1) % m], k.at[j]));
        // The ears the exact tests let through; in float, where a corner's place is rounded to
        // 24 bits and a cycle can cross itself by that much, a round without one takes those the
        // tests in float let through, as the fill did before it tested exactly.
        for (int pass = 0; pass < 2 && ears.empty(); ++pass) {
            if (pass == 1 && (!std::is_same_v<T, float> || !idFree))
                break;
            for (std::size_t i = 0; i < m; ++i) {
                const Vec3<T>& A = k.at[i];
                const Vec3<T>& B = k.at[(i + 1) % m];
                const Vec3<T>& C = k.at[(i + 2) % m];
                const bool admissible =
                    pass == 0
                        ? ear_detail::earAdmissible(k.half.data(), k.at.data(), flat.data(), m, i,
                                                    n, scratch.repeatedVertex, scratch.work)
                        : facesNormal(A, B, C, n) && earIsEmptyAt(k, i, n, scratch.repeatedVertex);
                if (admissible && idFree && predecessor(i, false) != nullptr &&
                    predecessor((i + 2) % m, true) != nullptr) {
                    const T cost = ear_detail::roundEarCost(k.at.data(), length.data(), m, i, rest);
                    unordered = unordered || std::isnan(cost);
                    ears.emplace_back(cost, i);
                }
            }
        }
        surface.setNextEdgeId(saved & 0xFFFFFFFFu);
        // No admissible ear (floating-point trouble): stop rather than guess.
        if (ears.empty()) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        // The cheapest, the last of equal costs; a map keyed by cost decides when one is NaN.
        std::size_t best = ears.front().second;
        if (unordered) {
            std::map<T, std::size_t> table;
            for (const auto& [cost, i] : ears)
                table[cost] = i;
            best = table.begin()->second;
        } else {
            T bestCost = ears.front().first;
            for (const auto& [cost, i] : ears)
                if (cost <= bestCost) {
                    bestCost = cost;
                    best = i;
                }
        }
        // Nothing changed since the ear's check found its predecessor.
        const auto cut = surface.addEdgeBetween(before[best], k.half[(best + 2) % m]);
        if (cut == surface.edgesEnd()) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        HalfEdge<T>* const h0 = &cut->second.halfEdges[0];
        HalfEdge<T>* const h1 = &cut->second.halfEdges[1];
        surface.closeTriangle(h1);
        h = h0;
        // The cut from A to C took B out of the cycle: when it went in where it should (after the
        // half-edge before A, from A's vertex, with the half-edge after B as the ear's), the walk
        // from the cut is the cycle read so far without B, starting at A: no need to walk it.
        const std::size_t b = (best + 1) % m;
        if (before[best] == k.half[(best + m - 1) % m] && k.half[b]->next == h1 &&
            h0->next == k.half[(best + 2) % m] && h0->vertex == k.half[best]->vertex) {
            k.half[best] = h0;
            k.half.erase(k.half.begin() + std::ptrdiff_t(b));
            k.at.erase(k.at.begin() + std::ptrdiff_t(b));
            const std::ptrdiff_t first = std::ptrdiff_t(b < best ? best - 1 : best);
            flat.erase(flat.begin() + std::ptrdiff_t(b));
            std::rotate(k.half.begin(), k.half.begin() + first, k.half.end());
            std::rotate(k.at.begin(), k.at.begin() + first, k.at.end());
            std::rotate(flat.begin(), flat.begin() + first, flat.end());
            m -= 1;
        } else {
            m = h->next == h ? 1 : k.gather(h, limit);
            ear_detail::flatten(k.at.data(), k.at.size(), n, flat);
            chained = false;
        }
    }
    if (m == 3) {
        // The last triangle turns counter-clockwise when the ears cut were sound; one that does
        // not is refused, not closed (in float, whose places are rounded, closed as before).
        if (std::is_same_v<T, double> && k.at.size() == 3 &&
            ear_detail::turn(flat[0], flat[1], flat[2]) <= 0) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        surface.closeTriangle(h);
    }
    return true;
}

#define VM_EAR_CLIP(T)                                                             \
    template HalfEdge<T>* cyclePredecessor<T>(HalfEdge<T>*);                       \
    template bool earFacesNormal<T>(HalfEdge<T>*, const Vec3<T>&);                 \
    template bool earIsEmpty<T>(HalfEdge<T>*, const Vec3<T>&);                     \
    template T loopShapeCost<T>(HalfEdge<T>*);                                     \
    template bool earClipHole<T>(Surface<T>&, HalfEdge<T>*, const PlaneFrame<T>&); \
    template bool earClipHole<T>(Surface<T>&, HalfEdge<T>*, const PlaneFrame<T>&,  \
                                 EarClipScratch<T>&, const WalkedCycle<T>*);
VM_EAR_CLIP(double)
VM_EAR_CLIP(float)
#undef VM_EAR_CLIP

}  // namespace Vorn
