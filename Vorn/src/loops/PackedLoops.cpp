/*
 * Converts loop graphs to and from packed records: each vertex as a triangle id, a corner vertex
 * id and three weights, a mode per vertex, each edge as a pair of vertex positions and, in the
 * connected form, one link pair per edge naming the next half-edge of each of its two half-edges.
 * Packing numbers vertices and edges by their position in map order. Unpacking adds vertices under
 * consecutive ids, so a record's position plus the lowest vertex id finds its vertex. Edges come
 * back through addLinkedEdges when links exist and every edge lies on the surface, else through
 * connectEdgeRecords; when the edge count then differs from the records, crossings are resolved
 * under a work limit, and an exhausted limit drops the whole graph. Reads clear and refill the
 * records, checking counts and index ranges.
 */
#include "loops/PackedLoops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "loops/TouchedElements.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/Process.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace Vorn {

namespace {

// Bit 31 of a link value marks halfEdges[1], the other bits hold the edge's position.
constexpr std::uint32_t kSecondHalf = 0x80000000u;

bool readerFailed(const TOM::Reader& reader)
{
    // Either the reader's own failure flag or a stream no longer good counts as failure.
    return reader.failed || !reader.good();
}

// The last check of a read: the reader's state after the final records.
bool finishRead(const TOM::Reader& reader, std::string& error)
{
    if (readerFailed(reader)) {
        error = "problem reading loop edges";
        return false;
    }
    error.clear();
    return true;
}

// File record <-> in-memory record of a loop vertex.
template <class T>
PackedLoopVertex<T> fromFile(const ::PackedLoopVertex& r)
{
    PackedLoopVertex<T> v;
    // The file's signed ints are reinterpreted as unsigned ids, so -1 reads as 0xFFFFFFFF and
    // toFile turns it back.
    v.triangleId = std::uint32_t(r.triangle);
    v.cornerVertexId = std::uint32_t(r.vertex);
    for (int i = 0; i < 3; ++i)
        v.bary[i] = T(r.weights[i]);
    return v;
}

template <class T>
::PackedLoopVertex toFile(const PackedLoopVertex<T>& v)
{
    ::PackedLoopVertex r;
    r.triangle = std::int32_t(v.triangleId);
    r.vertex = std::int32_t(v.cornerVertexId);
    for (int i = 0; i < 3; ++i)
        r.weights[i] = float(v.bary[i]);
    return r;
}

// Why a record's weights name no place.
enum class NoPlace { none, notANumber, infinite, belowZero, allZero };

// A record's weights as setInTriangle takes them, which clamps each to [0, 1] before dividing by
// their sum. Every positive multiple of a point's weights names that point, so they are brought
// by a power of two (which changes neither their sum's rounding nor a quotient) to a largest in
// [0.5, 1]: none is clamped, and their sum neither overflows nor underflows. A weight below 0 by
// no more than rounding is 0: a writer that makes the weights sum to 1 (one of them 1 less the
// others, or three areas of a projection over their sum) leaves one a unit or two in the last
// place of the sum below 0, in the precision it stores them in; 4 units take either. Other
// weights name no place.
template <class T, class S>
NoPlace placeWeights(const T (&stored)[3], Vec3<S>& w)
{
    S top = 0;
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(stored[i]))
            return NoPlace::notANumber;
        if (std::isinf(stored[i]))
            return NoPlace::infinite;
        w[i] = S(stored[i]);
        top = std::max(top, std::abs(w[i]));
    }
    if (top == 0)
        return NoPlace::allZero;
    // ilogb gives e with top in [2^e, 2^(e+1)), so scaling by 2^-(e+1) brings top into [0.5, 1).
    // Example: top 6, e 2, by -3, giving 0.75. A top of exactly 1 is left unscaled.
    if (top > 1 || top < S(0.5)) {
        const int by = -(std::ilogb(top) + 1);
        for (int i = 0; i < 3; ++i)
            w[i] = std::ldexp(w[i], by);
    }
    S sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += std::max(w[i], S(0));
    // The tolerance uses the stored type's epsilon, not S's. With float stored, 4·epsilon is about
    // 4.8e-7, so against a sum of 1 a weight of -2e-7 becomes 0 and -1e-6 is refused. If all
    // weights are negative, the sum is 0 and any of them is refused.
    constexpr S kRounding = 4 * S(std::numeric_limits<T>::epsilon());
    for (int i = 0; i < 3; ++i) {
        if (w[i] >= 0)
            continue;
        if (-w[i] > kRounding * sum)
            return NoPlace::belowZero;
        w[i] = 0;
    }
    return NoPlace::none;
}

// Why record k's weights name no place, with the weights as stored (shortest exact form).
template <class T>
std::string noPlaceText(std::size_t k, const T (&w)[3], NoPlace why)
{
    std::string listed;
    for (int i = 0; i < 3; ++i) {
        char text[64];
        // to_chars without a format writes the shortest text that reads back exactly.
        listed.append(text, std::to_chars(text, text + sizeof text, w[i]).ptr);
        listed += i < 2 ? ", " : "";
    }
    const std::string head = "loop vertex record " + std::to_string(k) + " names no place: ";
    if (why == NoPlace::allZero)
        return head + "its weights " + listed + " are all 0";
    return head + "one of its weights " + listed +
           (why == NoPlace::notANumber ? " is not a number"
            : why == NoPlace::infinite ? " is infinite"
                                       : " is below 0");
}

// The link value naming half-edge h: its edge's position, bit 31 for halfEdges[1].
template <class S>
std::uint32_t linkValue(const LoopHalfEdgeRecord<S>* h,
                        const std::map<unsigned, std::uint32_t>& edgePosition)
{
    const auto& e = h->edge->second;
    const std::uint32_t half = h == &e.halfEdges[1] ? kSecondHalf : 0u;
    // map::at throws when the edge has no position, so every edge must be packed before any link
    // is made.
    return edgePosition.at(h->edge->first) | half;
}

}  // namespace

template <class T>
template <class S>
std::map<unsigned, std::uint32_t> PackedLoops<T>::packVertices(const LoopsOnSurface<S>& loops)
{
    // Maps each vertex id to its record index, which the edge records use in place of ids.
    std::map<unsigned, std::uint32_t> position;
    vertices.reserve(loops.vertexCount());
    modes.reserve(loops.vertexCount());
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        const PointOnSurface<S>& p = v->second.point;
        PackedLoopVertex<T> r;
        // A point without a triangle part has no packed form: it names no triangle, which the
        // unpacking refuses.
        r.triangleId = 0xFFFFFFFFu;
        r.cornerVertexId = 0xFFFFFFFFu;
        if (p.inTriangle) {
            r.triangleId = p.triangle->first;
            // The corner vertex is the origin of the half-edge the triangle records.
            r.cornerVertexId = p.triangle->second.halfEdge->vertex->first;
            for (int i = 0; i < 3; ++i)
                r.bary[i] = T(p.bary[i]);
        }
        // The record's index is the size before it is pushed.
        position.emplace(v->first, std::uint32_t(vertices.size()));
        vertices.push_back(r);
        modes.push_back(v->second.mode);
    }
    return position;
}

template <class T>
template <class VertexCall, class ModeCall, class EdgeCall>
bool PackedLoops<T>::readRecords(TOM::Reader& reader, std::string& error, bool lowModeBits,
                                 VertexCall readVertex, ModeCall readMode, EdgeCall readEdge)
{
    // Records are cleared first, so a failed read leaves only what was read before the failure.
    vertices.clear();
    modes.clear();
    edges.clear();
    ::PackedLoopVertex v;
    while (readVertex(v))
        vertices.push_back(fromFile<T>(v));
    if (readerFailed(reader)) {
        error = "problem reading loop vertices";
        return false;
    }
    std::int32_t mode = 0;
    while (readMode(mode))
        modes.push_back(lowModeBits ? (mode & 3) : mode);
    // An absent mode chunk means every mode is 0; a present one must have one mode per vertex.
    if (modes.empty())
        modes.assign(vertices.size(), 0);
    if (readerFailed(reader)) {
        error = "problem reading loop vertex modes";
        return false;
    }
    if (modes.size() != vertices.size()) {
        error = "wrong number of entries on vertex mode chunk";
        return false;
    }
    ::PackedLoopEdge e;
    while (readEdge(e)) {
        // Vertices are all read before any edge, so each index is checked against the full vertex
        // count.
        if (e.start >= vertices.size() || e.end >= vertices.size()) {
            error = "loop edge vertex number out of range";
            return false;
        }
        edges.push_back(e);
    }
    return true;
}

template <class T>
bool PackedLoops<T>::read(TOM::Reader& reader, std::string& error) requires std::same_as<T, float>
{
    const bool ok = readRecords(
        reader, error, true, [&](::PackedLoopVertex& v) { return reader.readLoopVrts(v); },
        [&](std::int32_t& m) { return reader.readLVModes(m); },
        [&](::PackedLoopEdge& e) { return reader.readLoopEdgs(e); });
    // A record loop ends when the reader yields no more, so the reader's state is checked once at
    // the end.
    return ok && finishRead(reader, error);
}

template <class T>
void PackedLoops<T>::write(TOM::Writer& writer) const requires std::same_as<T, float>
{
    for (const auto& v : vertices)
        writer.writeLoopVrts(toFile(v));
    for (std::int32_t m : modes)
        writer.writeLVModes(m);
    for (const auto& e : edges)
        writer.writeLoopEdgs(e);
}

template <class T>
void PackedLoops<T>::remapIds(const std::map<unsigned, unsigned>& triangleIds,
                              const std::map<unsigned, unsigned>& vertexIds)
{
    for (auto& v : vertices) {
        // Ids missing from a map are kept as they are.
        if (auto t = triangleIds.find(v.triangleId); t != triangleIds.end())
            v.triangleId = t->second;
        if (auto c = vertexIds.find(v.cornerVertexId); c != vertexIds.end())
            v.cornerVertexId = c->second;
    }
}

template <class T>
template <class S>
ConnectedPackedLoops<T>::ConnectedPackedLoops(const LoopsOnSurface<S>& loops)
{
    // All edge positions are recorded in a first pass because a link may name any edge.
    const std::map<unsigned, std::uint32_t> vertexPosition = this->packVertices(loops);
    std::map<unsigned, std::uint32_t> edgePosition;
    this->edges.reserve(loops.edgeCount());
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
        const auto& he = e->second.halfEdges;
        edgePosition.emplace(e->first, std::uint32_t(this->edges.size()));
        this->edges.push_back(
            {vertexPosition.at(he[0].vertex->first), vertexPosition.at(he[1].vertex->first)});
    }
    links.reserve(loops.edgeCount());
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
        const auto& he = e->second.halfEdges;
        // Casting to int32 makes links naming halfEdges[1] negative in the file.
        links.push_back({std::int32_t(linkValue(he[0].next, edgePosition)),
                         std::int32_t(linkValue(he[1].next, edgePosition))});
    }
}

template <class T>
bool ConnectedPackedLoops<T>::read(TOM::Reader& reader, std::string& error)
{
    links.clear();
    const bool ok = this->readRecords(
        reader, error, false, [&](::PackedLoopVertex& v) { return reader.readNLoopVts(v); },
        [&](std::int32_t& m) { return reader.readNLVModes(m); },
        [&](::PackedLoopEdge& e) { return reader.readNLoopEgs(e); });
    if (!ok)
        return false;
    ::PackedLoopLink link;
    const std::uint64_t edgeCount = this->edges.size();
    while (reader.readNLpCnct(link)) {
        // Bit 31 is masked off before the edge position is checked against the edge count.
        if ((std::uint32_t(link.first) & ~kSecondHalf) >= edgeCount ||
            (std::uint32_t(link.second) & ~kSecondHalf) >= edgeCount) {
            error = "loop edge connectivity number out of range";
            return false;
        }
        links.push_back(link);
    }
    // Links are all or nothing: none, or one pair per edge.
    if (!links.empty() && links.size() != this->edges.size()) {
        error = "partial connectivity information - should be all or nothing";
        return false;
    }
    return finishRead(reader, error);
}

template <class T>
void ConnectedPackedLoops<T>::write(TOM::Writer& writer) const
{
    for (const auto& v : this->vertices)
        writer.writeNLoopVts(toFile(v));
    for (std::int32_t m : this->modes)
        writer.writeNLVModes(m);
    for (const auto& e : this->edges)
        writer.writeNLoopEgs(e);
    for (const auto& l : links)
        writer.writeNLpCnct(l);
}

template <class T>
template <class S>
bool PackedLoops<T>::unpackVertices(const Surface<S>& base, LoopsOnSurface<S>& loops,
                                    std::string* failure) const
{
    // Vertex ids continue from the base's next vertex id, kept to its low 32 bits; recordVertex
    // relies on them being consecutive.
    loops.setNextVertexId(base.getNextVertexId() & 0xFFFFFFFFu);
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const PackedLoopVertex<T>& r = vertices[k];
        const auto tri = base.findTriangle(r.triangleId);
        // Unpacking is all or nothing: any bad record clears every vertex added so far.
        if (tri == base.trisEnd()) {
            writeConsoleLine(
                ConsoleStream::err,
                "Packed loop vertex names no triangle of the surface - nothing unpacked");
            loops.clear();
            return false;
        }
        Vec3<S> weights;
        if (const NoPlace why = placeWeights(r.bary, weights); why != NoPlace::none) {
            const std::string text = noPlaceText(k, r.bary, why);
            // With a failure string the text goes back to the caller instead of the console.
            if (failure != nullptr)
                *failure = text;
            else
                writeConsoleLine(ConsoleStream::err, "Packed " + text + " - nothing unpacked");
            loops.clear();
            return false;
        }
        typename LoopsOnSurface<S>::LoopVertex v;
        v.point.setInTriangle(tri, weights, true);
        // A vertex without a mode record gets mode 0.
        v.mode = k < modes.size() ? modes[k] : 0;
        // addVertex without an id is refused once the vertex counter has passed the last 32-bit
        // id.
        if (loops.addVertex(v) == loops.verticesEnd()) {
            writeConsoleLine(ConsoleStream::err,
                             "Packed loop vertices exceed the vertex ids left - nothing unpacked");
            loops.clear();
            return false;
        }
    }
    return true;
}

template <class T>
template <class S>
typename LoopsOnSurface<S>::LoopVertexIter PackedLoops<T>::recordVertex(
    const LoopsOnSurface<S>& loops, std::uint32_t index) const
{
    // The vertex id is the lowest id plus the record's index, summed in 64 bits. Example: vertices
    // from id 40, record 3 finds id 43.
    if (index >= vertices.size() || loops.verticesBegin() == loops.verticesEnd())
        return loops.verticesEnd();
    return loops.findVertex(unsigned(std::uint64_t(loops.verticesBegin()->first) + index));
}

template <class T>
template <class S>
bool PackedLoops<T>::isEmbedded(const LoopsOnSurface<S>& loops, const ::PackedLoopEdge& e) const
{
    const auto a = recordVertex(loops, e.start);
    const auto b = recordVertex(loops, e.end);
    // An edge lies on the surface when its two ends share a triangle.
    return a != loops.verticesEnd() && b != loops.verticesEnd() &&
           firstCommonTriangle(a->second.point, b->second.point) != Surface<S>::nullFace;
}

template <class T>
template <class S>
void PackedLoops<T>::connectEdgeRecords(LoopsOnSurface<S>& loops) const
{
    using VertexIter = typename LoopsOnSurface<S>::LoopVertexIter;
    std::vector<std::pair<VertexIter, VertexIter>> pairs;
    pairs.reserve(edges.size());
    std::unordered_set<std::uint64_t> joined(edges.size());
    for (const ::PackedLoopEdge& e : edges) {
        const auto a = recordVertex(loops, e.start);
        const auto b = recordVertex(loops, e.end);
        // Out-of-range ends and edges from a vertex to itself are skipped without a note.
        if (a == loops.verticesEnd() || b == loops.verticesEnd() || a == b)
            continue;
        if (!isEmbedded(loops, e)) {
            writeTalliedLine(
                ConsoleStream::err,
                "Edge in PackedLoops is not properly embedded in manifold - skipping this edge");
            continue;
        }
        // A second record joining the same two vertices is refused, as connectVertices does.
        const std::uint64_t lo = std::min(e.start, e.end);
        const std::uint64_t hi = std::max(e.start, e.end);
        // The key orders the two positions, so records (3, 7) and (7, 3) give the same key and
        // only the first is kept.
        if (joined.insert(lo << 32 | hi).second)
            pairs.emplace_back(a, b);
    }
    // All pairs go in one call, so each vertex's ring is sorted once.
    loops.connectPairs(pairs);
}

template <class T>
template <class S>
LoopsOnSurface<S> ConnectedPackedLoops<T>::unpack(const Surface<S>& base) const
{
    CrossingWork work;
    // The limit is a fixed floor plus an allowance that grows with the records.
    work.limit = this->kRepairWorkFloor + this->repairAllowance();
    LoopsOnSurface<S> loops = unpack(base, work);
    // An exhausted limit leaves the returned graph empty; this notes why.
    if (work.exhausted())
        writeTalliedLine(ConsoleStream::err,
                         "PackedLoops dropped - too many of its edges cross or meet at one point");
    return loops;
}

template <class T>
template <class S>
LoopsOnSurface<S> ConnectedPackedLoops<T>::unpack(const Surface<S>& base, CrossingWork& work,
                                                  std::string* failure) const
{
    if (failure != nullptr)
        failure->clear();
    // Broken records make notes per edge or per crossing: each kind comes out once, counted.
    const ConsoleTally tally;
    LoopsOnSurface<S> loops;
    if (this->vertices.empty() || !this->unpackVertices(base, loops, failure))
        return LoopsOnSurface<S>();
    // Edge ids continue from the base's next edge id.
    loops.setNextEdgeId(base.getNextEdgeId());
    // Links keep the loops as they were, but only for records that lie on the surface: an edge
    // whose ends share no triangle is reported and skipped, links or none.
    auto onSurface = [&] {
        return std::all_of(this->edges.begin(), this->edges.end(),
                           [&](const ::PackedLoopEdge& e) { return this->isEmbedded(loops, e); });
    };
    // A refused addLinkedEdges changes nothing, so connectEdgeRecords starts from a graph without
    // edges.
    if (links.empty() || !onSurface() || !loops.addLinkedEdges(this->edges, links))
        this->connectEdgeRecords(loops);
    // A differing count means some records were skipped (duplicates, self-edges or off-surface
    // edges), so repairs are tried.
    if (loops.edgeCount() != this->edges.size()) {
        writeTalliedLine(ConsoleStream::err,
                         "PackedLoops is not well formed - attempting repairs...");
        // Rings are re-sorted after crossings become shared vertices, with zero tolerance.
        loops.resolveCrossings(true, S(0), &work);
        // A resolution stopped by the limit leaves a graph only fit to be dropped, so an empty one
        // is returned.
        if (work.exhausted())
            return LoopsOnSurface<S>();
    }
    return loops;
}

// Instantiations for the types the program uses.
template class PackedLoops<double>;
template class PackedLoops<float>;
template class ConnectedPackedLoops<float>;
template ConnectedPackedLoops<float>::ConnectedPackedLoops(const LoopsOnSurface<double>&);
template ConnectedPackedLoops<float>::ConnectedPackedLoops(const LoopsOnSurface<float>&);
template LoopsOnSurface<double> ConnectedPackedLoops<float>::unpack(const Surface<double>&) const;
template LoopsOnSurface<float> ConnectedPackedLoops<float>::unpack(const Surface<float>&) const;
template LoopsOnSurface<double> ConnectedPackedLoops<float>::unpack(const Surface<double>&,
                                                                    CrossingWork&,
                                                                    std::string*) const;
template LoopsOnSurface<float> ConnectedPackedLoops<float>::unpack(const Surface<float>&,
                                                                   CrossingWork&,
                                                                   std::string*) const;
// The parts the area form (a layer above) packs and unpacks with.
#define VM_PACKED_PARTS(T, S)                                                           \
    template std::map<unsigned, std::uint32_t> PackedLoops<T>::packVertices(            \
        const LoopsOnSurface<S>&);                                                      \
    template bool PackedLoops<T>::unpackVertices(const Surface<S>&, LoopsOnSurface<S>&, \
                                                 std::string*) const;                   \
    template void PackedLoops<T>::connectEdgeRecords(LoopsOnSurface<S>&) const;
// Packing and unpacking parts for each pair of record and surface types.
VM_PACKED_PARTS(double, double)
VM_PACKED_PARTS(float, double)
VM_PACKED_PARTS(float, float)
#undef VM_PACKED_PARTS

}  // namespace Vorn
