// The triangle filler's analysis in order and the fill: each region by ear clipping in its base
// triangle's plane.

#include "area/fragments/TriangleFiller.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "geom/Planar2D.h"
#include "platform/Console.h"

namespace Vorn {

namespace {

// What nesting and merging the holes of one base triangle may cost, in hole pairs and corners
// walked (each merge walks its outer cycle and the holes still to join a few times, with an arc
// tangent per corner): a second or two. A triangle with a thousand holes (or islands) of four
// corners each needs about 5 * 10^6 of it, one with a hundred holes of a hundred corners 10^6.
// Each triangle has its own: the work is the square of a triangle's holes, not of the area's,
// so an area of many triangles with a few holes each costs in proportion to its triangles.
constexpr std::uint64_t kHoleWorkLimit = std::uint64_t(1) << 23;

}  // namespace

template <class T>
PlaneFrame<T> TriangleFiller<T>::planeFrameOf(TriangleIter t)
{
    PlaneFrame<T> f;
    const Triangle<T>& tri = t->second;
    const Vec3<T> c0 = vertexPosition<T>(tri.halfEdge(0)->vertex);
    const Vec3<T> c1 = vertexPosition<T>(tri.halfEdge(1)->vertex);
    const Vec3<T> c2 = vertexPosition<T>(tri.halfEdge(2)->vertex);
    const Vec3<T> raw = cross(subtract(c1, c0), subtract(c2, c1));
    f.normal = scale(raw, T(1) / raw.norm());
    f.offset = dot(c0, f.normal);
    const auto m = orthonormalFrame(f.normal);
    for (int i = 0; i < 9; ++i)
        f.frame[i] = m[i];
    return f;
}

template <class T>
TriangleFiller<T>::TriangleFiller(const S& baseSurface, S& fragmentSurface, const Loops& areaLoops,
                                  const std::vector<LoopIter>& bounding, Loops& overlayLoops)
    : TriangleFiller(baseSurface, fragmentSurface, areaLoops, bounding, overlayLoops,
                     EdgeGraphHandOver<T>{})
{}

template <class T>
TriangleFiller<T>::TriangleFiller(const S& baseSurface, S& fragmentSurface, const Loops& areaLoops,
                                  const std::vector<LoopIter>& bounding, Loops& overlayLoops,
                                  const EdgeGraphHandOver<T>& handOver)
    : base(&baseSurface),
      fragments(&fragmentSurface),
      loops(&areaLoops),
      boundingLoops(&bounding),
      overlay(&overlayLoops)
{
    points.fill(*overlay);
    const PointOnSurface<T>* sample = nullptr;
    for (auto v = overlay->verticesBegin(); v != overlay->verticesEnd() && sample == nullptr; ++v)
        if (v->second.point.inTriangle && !v->second.point.onVertex)
            sample = &v->second.point;
    // Points drawn on base itself name its triangles and vertices: no look-up by id then.
    pointsOnBase =
        sample != nullptr && base->findTriangle(sample->triangle->first) == sample->triangle;
    cornersOfCutTriangles = handOver.made && handOver.cornerFansHoldCopied && pointsOnBase;
    findRegions();
    assignBaseTriangles();
    checkRegionSides();
    projectRegions();
    // Nesting compares every hole of a base triangle with the others, and each hole merged into
    // its outer cycle has that whole cycle walked again: a triangle holding thousands of holes
    // (a sound area has a few at most) would take minutes, and fails as an unfillable one, named
    // with the triangle whose own work passes the allowance (of several, the busiest).
    std::uint64_t most = 0;
    const TriangleHoles* busiest = nullptr;
    for (const TriangleHoles& here : holesByTriangle) {
        std::uint64_t corners = 0;
        const auto group = std::equal_range(
            regionsByTriangle.begin(), regionsByTriangle.end(),
            RegionEntry{here.id, here.triangle, nullptr, 0},
            [](const RegionEntry& a, const RegionEntry& b) { return a.id < b.id; });
        for (auto r = group.first; r != group.second; ++r)
            if (const Polygon* poly = polygonOf(r->start))
                corners += poly->size();
        const std::uint64_t work = here.holes.size() * (here.holes.size() + corners);
        if (work > kHoleWorkLimit && work > most) {
            busiest = &here;
            most = work;
        }
    }
    if (busiest != nullptr) {
        writeConsoleLine(ConsoleStream::err, "Uh oh - failed to fill triangle");
        throw std::logic_error(consoleText(
            "failed to fill triangle ", busiest->id, ": it holds ", busiest->holes.size(),
            " loops, more holes and islands than the fill takes within its allowance"));
    }
    buildNestingTree();
    regionsByTriangle.clear();
}

template <class T>
const PlaneFrame<T>* TriangleFiller<T>::frameOf(TriangleIter t) const
{
    if (t == S::nullFace || t == base->trisEnd())
        return nullptr;
    const std::size_t k = t->first == ~0u ? allOnesFrame : frameIndex.find(t->first);
    return k == kNoIndex ? nullptr : &frameList[k];
}

template <class T>
typename TriangleFiller<T>::HE* TriangleFiller<T>::findMatchingHalfEdge(TriangleIter t) const
{
    if (t == S::nullFace || t == base->trisEnd())
        return nullptr;
    const unsigned id = S::halfEdgeId(t->second.halfEdge);
    if (HE* h = fragments->halfEdgeById(id))
        return h;
    return base->halfEdgeById(id);
}

template <class T>
void TriangleFiller<T>::fillAll()
{
    fillAllRegions();
    if (scratch.repeatedVertex)
        writeConsoleLine(ConsoleStream::err, kEarVertexAgain);
}

template <class T>
void TriangleFiller<T>::fillAllRegions()
{
    if (boundingLoops->empty())
        return;
    if (holeStarts.empty()) {
        const bool kept = regionBaseKept;
        regionBaseKept = false;
        for (std::size_t i = 0; i < regionList.size(); ++i) {
            HE* const q = regionList[i];
            if (!kept) {
                fillTriangle(q, regionBaseTriangle(q));
                continue;
            }
            // Filling the regions before left this one's cycle as the analysis walked it.
            const CycleSpan& c = cycleSpans[i];
            const WalkedCycle<T> walked{&cycleHalf[c.begin], &cycleAt[c.begin], c.size, c.joined};
            fillRegion(q, regionFrame[i], c.closed ? &walked : nullptr);
        }
        return;
    }
    makeTriangleOf();
    mergeHoles();
    const auto entries = triangleOf;
    for (const auto& [q, t] : entries) {
        if (findMatchingHalfEdge(t) == q)
            continue;
        if (!isStrictBoundaryLoop(q))
            continue;
        fillTriangle(q, t);
    }
}

template <class T>
void TriangleFiller<T>::fillTriangle(HE* start, TriangleIter t)
{
    // A region without a base triangle has no plane to be filled in.
    fillRegion(start, frameOf(t));
}

template <class T>
void TriangleFiller<T>::fillRegion(HE* start, const PlaneFrame<T>* frame,
                                   const WalkedCycle<T>* walked)
{
    if (frame != nullptr && earClipHole(*fragments, start, *frame, scratch, walked))
        return;
    // Only the text: the one who catches it reports the whole cut once.
    const TriangleIter t = regionBaseTriangle(start);
    if (frame == nullptr || t == S::nullFace || t == base->trisEnd())
        throw std::logic_error(
            "failed to fill triangle: a piece of the cut lies in no one triangle");
    throw std::logic_error(consoleText("failed to fill triangle ", t->first, ": ",
                                       earClipFailureText(scratch.failure)));
}

template <class T>
bool TriangleFiller<T>::isStrictBoundaryLoop(HE* h) const
{
    bool strict = true;
    HE* q = h;
    std::uint64_t steps = 0;
    do {
        if (!q->isBoundary) {
            strict = false;
            writeConsoleLine(ConsoleStream::err,
                             consoleText("half edge ", std::int32_t(S::halfEdgeId(q)),
                                         " not strict boundary edge"));
        }
        q = q->next;
    } while (q != h && ++steps <= 2 * fragments->numEdges() + 2);
    return strict;
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
