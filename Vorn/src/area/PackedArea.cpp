#include "area/PackedArea.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "area/TouchingRecords.h"
#include "loops/LoopCleanup.h"
#include "loops/TouchedElements.h"
#include "platform/Console.h"

namespace Vorn {

template <class T>
template <class S>
requires std::same_as<T, float> || std::same_as<S, double> PackedArea<T>::PackedArea(
    const AreaOnSurface<S>& area)
{
    const LoopsOnSurface<S>& loops = area.loops();
    const std::map<unsigned, std::uint32_t> position = this->packVertices(loops);
    this->edges.reserve(loops.edgeCount());
    std::set<unsigned> seen;
    // The loops in the order of their ids, not of their records' addresses: the file is the same
    // however the area's records lie in memory.
    std::vector<typename LoopsOnSurface<S>::LoopIter> bounding(area.boundingLoops().begin(),
                                                               area.boundingLoops().end());
    std::sort(bounding.begin(), bounding.end(),
              [](const auto& a, const auto& b) { return a->first < b->first; });
    for (const auto& loop : bounding) {
        const LoopHalfEdgeRecord<S>* first = loop->second.first;
        const LoopHalfEdgeRecord<S>* h = first;
        // A loop of a sound graph returns to its first within one step per half-edge.
        std::uint64_t steps = 0;
        do {
            this->edges.push_back(
                {position.at(h->vertex->first), position.at(h->twin->vertex->first)});
            if (!seen.insert(h->edge->first).second)
                writeConsoleLine(ConsoleStream::err, "Edge already present!");
            h = h->next;
        } while (h != first && h != nullptr && ++steps < loops.walkLimit());
    }
    if (this->edges.size() != loops.edgeCount()) {
        for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
            if (!seen.count(e->first))
                writeConsoleLine(ConsoleStream::err, consoleText("Missing edge: ", e->first));
        writeConsoleLine(ConsoleStream::err, "etable size not equal to num edges in loops!");
    }
}

template <class T>
template <class S>
requires std::same_as<T, float> || std::same_as<S, double> AreaOnSurface<S> PackedArea<T>::unpack(
    const Surface<S>& base, std::string* failure)
const
{
    using Loops = LoopsOnSurface<S>;
    if (failure != nullptr)
        failure->clear();
    Loops loops;
    if (this->vertices.empty() || !this->unpackVertices(base, loops, failure))
        return AreaOnSurface<S>(base);
    loops.setNextEdgeId(base.getNextEdgeId());
    // Curves that touch must meet at a loop vertex of both: records at one place become one
    // (a side of zero length goes), and a side is split at each corner lying on it. A record's
    // place is its one form there, in the checks below and in the fill: one whose place lies on a
    // base triangle's side is put on it first.
    const unsigned first = loops.verticesBegin()->first;
    putRecordsOnSides(loops, first, this->vertices.size());
    std::vector<std::uint32_t> gone;
    std::optional<unsigned> crowded;
    std::vector<::PackedLoopEdge> joined =
        joinTouchingRecords(loops, first, this->vertices.size(), this->edges, gone, crowded);
    // Loops that bound no region are refused as a fill that failed.
    const auto refused = [&](unsigned triangle, const char* why) {
        const std::string line = consoleText("failed to fill triangle ", triangle, ": ", why);
        if (failure != nullptr)
            *failure = line;
        else
            writeConsoleLine(ConsoleStream::err,
                             "Uh oh - could not build interior of AreaOnSurface: " + line);
        return AreaOnSurface<S>(base);
    };
    if (crowded)
        return refused(*crowded,
                       "its loops touch at more points than the fill takes within its allowance");
    if (const auto t = crossingTriangle(loops, first, this->vertices.size(), joined))
        return refused(*t, "its loops cross");
    const bool same = std::equal(
        joined.begin(), joined.end(), this->edges.begin(), this->edges.end(),
        [](const auto& a, const auto& b) { return a.start == b.start && a.end == b.end; });
    if (same && gone.empty()) {
        this->connectEdgeRecords(loops);
    } else {
        PackedArea<T> touching;
        touching.vertices = this->vertices;
        touching.edges = std::move(joined);
        touching.connectEdgeRecords(loops);
        for (const std::uint32_t k : gone)
            if (const auto v = loops.findVertex(first + k);
                v != loops.verticesEnd() && v->second.outgoing == nullptr)
                loops.removeVertex(v);
    }
    if (loops.edgeCount() != 0)
        adoptBaseIds(loops);

    // Each record's halfEdges[0] runs with the area on its left; its loops bound the area. An
    // edge flip below swaps the halves, so each loop is remembered by the edge and the origin of
    // its first half-edge.
    typename Loops::LoopSet sides;
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
        sides.insert(e->second.halfEdges[0].loop);
    std::vector<std::pair<unsigned, unsigned>> remembered;
    for (const auto& loop : sides) {
        const LoopHalfEdgeRecord<S>* h = loop->second.first;
        remembered.emplace_back(h->edge->first, h->vertex->first);
    }
    orientEdgesLikeBase(base, loops);

    typename Loops::LoopSet bounding;
    for (const auto& [edgeId, originId] : remembered) {
        const auto e = loops.findEdge(edgeId);
        if (e == loops.edgesEnd())
            continue;
        const auto& halves = e->second.halfEdges;
        bounding.insert(halves[0].vertex->first == originId ? halves[0].loop : halves[1].loop);
    }
    // Each record runs with the area on its left: a loop that has it on the right of some of its
    // sides (curves touching at a corner so that an outline meets a hole of nothing, or nests the
    // same way round) leaves it on both sides of those.
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
        const auto& halves = e->second.halfEdges;
        if (bounding.count(halves[0].loop) == 0 || bounding.count(halves[1].loop) == 0)
            continue;
        const auto t =
            firstCommonTriangle(halves[0].vertex->second.point, halves[1].vertex->second.point);
        return refused(t == Surface<S>::nullFace ? 0u : t->first,
                       "its loops have the area on both sides of a curve");
    }
    return AreaOnSurface<S>(base, std::move(loops), bounding, failure);
}

template class PackedArea<double>;
template class PackedArea<float>;
template PackedArea<double>::PackedArea(const AreaOnSurface<double>&);
template PackedArea<float>::PackedArea(const AreaOnSurface<double>&);
template PackedArea<float>::PackedArea(const AreaOnSurface<float>&);
template AreaOnSurface<double> PackedArea<double>::unpack(const Surface<double>&,
                                                          std::string*) const;
template AreaOnSurface<double> PackedArea<float>::unpack(const Surface<double>&,
                                                         std::string*) const;
template AreaOnSurface<float> PackedArea<float>::unpack(const Surface<float>&, std::string*) const;

}  // namespace Vorn
