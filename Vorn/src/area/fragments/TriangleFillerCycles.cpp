// Walking every region's cycle once, several side by side, and the overlay points under the
// cycles' vertex ids: what the base triangles and the fill read again.

#include "area/fragments/TriangleFiller.h"

#include <boost/container/small_vector.hpp>

#include "platform/Prefetch.h"

namespace Vorn {

template <class T>
void TriangleFiller<T>::walkRegionCycles()
{
    const std::uint64_t bound = 2 * fragments->numEdges() + 2;
    const std::size_t count = regionList.size();
    cycleSpans.assign(count, CycleSpan{});
    cycleHalf.clear();
    cycleIds.clear();
    cycleAt.clear();
    cycleHalf.reserve(5 * count);
    cycleIds.reserve(5 * count);
    cycleAt.reserve(5 * count);
    using VertexIter = typename S::VertexIter;
    // One walk: the half-edge read next (asked for a round before), the vertices met (their
    // records asked for as met, read when the walk ends) and the vertex the previous half-edge
    // ends at.
    struct Lane {
        std::size_t region = 0;
        HE* start = nullptr;
        HE* q = nullptr;
        VertexIter twinEnd{};
        bool sameFace = true;
        bool joined = true;
        boost::container::small_vector<HE*, 16> half;
        boost::container::small_vector<VertexIter, 16> vertex;
    };
    constexpr std::size_t kLanes = 8;
    Lane lanes[kLanes];
    std::size_t nextRegion = 0;
    std::size_t live = 0;
    const auto begin = [&](Lane& lane) {
        if (nextRegion == count) {
            lane.q = nullptr;
            return;
        }
        lane.region = nextRegion;
        lane.start = lane.q = regionList[nextRegion++];
        lane.sameFace = lane.joined = true;
        lane.half.clear();
        lane.vertex.clear();
        prefetchMemory(lane.q);
        ++live;
    };
    const auto end = [&](Lane& lane, bool closed) {
        CycleSpan& span = cycleSpans[lane.region];
        span.begin = cycleHalf.size();
        span.size = std::uint32_t(lane.half.size());
        span.closed = closed;
        span.sameFace = lane.sameFace;
        span.joined = lane.joined;
        for (std::size_t i = 0; i < lane.half.size(); ++i) {
            cycleHalf.push_back(lane.half[i]);
            cycleIds.push_back(lane.vertex[i]->first);
            cycleAt.push_back(vertexPosition<T>(lane.vertex[i]));
        }
        --live;
        begin(lane);
    };
    for (Lane& lane : lanes)
        begin(lane);
    while (live > 0) {
        for (Lane& lane : lanes) {
            HE* const q = lane.q;
            if (q == nullptr)
                continue;
            const VertexIter v = q->vertex;
            prefetchMemory(&*v);
            // As the orientation check reads the cycle: each half-edge ends where the next starts.
            if (!lane.half.empty())
                lane.joined = lane.joined && lane.twinEnd == v;
            lane.half.push_back(q);
            lane.vertex.push_back(v);
            lane.sameFace = lane.sameFace && q->face == lane.start->face;
            lane.twinEnd = q->twin->vertex;
            HE* const next = q->next;
            lane.q = next;
            if (next == lane.start || next == nullptr || lane.half.size() > bound) {
                if (next == lane.start)
                    lane.joined = lane.joined && lane.twinEnd == lane.start->vertex;
                end(lane, next == lane.start);
            } else {
                prefetchMemory(next);
            }
        }
    }
}

// Every walked cycle's points, looked up in one pass over their ids with the table's slots asked
// for some ids ahead: the look-ups' misses overlap.
template <class T>
void TriangleFiller<T>::findCyclePoints()
{
    constexpr std::size_t kSlotsAhead = 16;
    const std::size_t n = cycleIds.size();
    cyclePoints.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kSlotsAhead < n)
            points.prefetch(cycleIds[i + kSlotsAhead]);
        cyclePoints[i] = overlayPoint(cycleIds[i]);
    }
}

template <class T>
void TriangleFiller<T>::prefetchRegion(std::size_t r, int stage) const
{
    const CycleSpan& span = cycleSpans[r];
    if (!span.closed)
        return;
    for (std::size_t i = span.begin; i < span.begin + span.size; ++i) {
        const PointOnSurface<T>* p = cyclePoints[i];
        if (p == nullptr)
            continue;
        if (stage == 1) {
            prefetchMemory(p);
        } else if (p->inTriangle) {
            // What touchesTriangle reads first.
            if (p->onVertex)
                prefetchMemory(&p->vertex->second);
            else if (p->onEdge)
                prefetchMemory(p->halfEdge);
        }
    }
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
