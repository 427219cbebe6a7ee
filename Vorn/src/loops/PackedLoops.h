#pragma once
// Packed loops: the flat, file-ready form of loops drawn on a surface. Records name base elements
// by number (surface ids in memory, positions inside a file) instead of by handle.
//
// PackedLoops<T> holds the boundary of an area: loop vertices, their modes, and one directed edge
// record per half-edge of the bounding loops. ConnectedPackedLoops<T> holds a whole loop graph:
// one edge record per loop edge plus, per edge, the link record that keeps the `next` of both
// half-edges. T is the storage type of the barycentric weights; the file form is T = float.

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "loops/LoopsOnSurface.h"
#include "surfacefile/tom/Format.h"

namespace TOM {
class Reader;
class Writer;
}  // namespace TOM

namespace Vorn {

// One loop vertex reduced to its triangle part: the base triangle holding the point, that
// triangle's corner 0, and the point's weights for corners 0, 1, 2.
template <class T>
struct PackedLoopVertex {
    std::uint32_t triangleId = 0;
    std::uint32_t cornerVertexId = 0;
    T bary[3] = {0, 0, 0};
};

template <class T>
class PackedLoops {
public:
    std::vector<PackedLoopVertex<T>> vertices;
    std::vector<std::int32_t> modes;  // parallel to vertices
    std::vector<::PackedLoopEdge> edges;

    PackedLoops() = default;
    virtual ~PackedLoops() = default;

    // Replaces the contents with the area-form records of the file. Modes keep their low two
    // bits; a file without modes gives mode 0 everywhere. False with one text in error.
    bool read(TOM::Reader& reader, std::string& error) requires std::same_as<T, float>;
    void write(TOM::Writer& writer) const requires std::same_as<T, float>;
    // Renames triangle and corner-vertex numbers found as keys; other numbers stay.
    void remapIds(const std::map<unsigned, unsigned>& triangleIds,
                  const std::map<unsigned, unsigned>& vertexIds);
    bool empty() const { return vertices.empty(); }

    // The work repairing these records (resolving their crossings) may do (CrossingWork):
    // kRepairWorkPerRecord per vertex and edge record. A sound set, even one short of an edge or
    // two, needs a few units per record; hostile records (thousands of edges across one triangle
    // or at one vertex) would take minutes. Connecting the records is not repair: it spends none.
    static constexpr std::uint64_t kRepairWorkPerRecord = 256;
    // What the records may do beyond that (a file's loop sets share it once).
    static constexpr std::uint64_t kRepairWorkFloor = std::uint64_t(1) << 22;
    std::uint64_t repairAllowance() const
    {
        return kRepairWorkPerRecord * (vertices.size() + edges.size());
    }

protected:
    // Vertex records and modes of every loop vertex, in ascending id order; returns id -> position.
    template <class S>
    std::map<unsigned, std::uint32_t> packVertices(const LoopsOnSurface<S>& loops);
    // Reads the vertex, mode and edge records through the three reader calls (area form when
    // lowModeBits); false with the matching text in error.
    template <class VertexCall, class ModeCall, class EdgeCall>
    bool readRecords(TOM::Reader& reader, std::string& error, bool lowModeBits,
                     VertexCall readVertex, ModeCall readMode, EdgeCall readEdge);
    // Adds one loop vertex per record to the fresh loops, record k under id base's next vertex id
    // + k, each placed by its triangle and weights. A record's weights name the point they are
    // proportional to: every positive multiple of a point's weights, and weights a rounding below
    // 0 (taken as 0), name one point; a record with a weight below 0 beyond rounding, infinite or
    // not a number, or with all weights 0, names none. False (one line written, loops emptied)
    // when a record names no triangle of base or the ids run out, or names no place (told in
    // failure instead of a line when it is given, naming the record).
    template <class S>
    bool unpackVertices(const Surface<S>& base, LoopsOnSurface<S>& loops,
                        std::string* failure = nullptr) const;
    // The loop vertex of record index among the fresh loops (consecutive ids), or their end.
    template <class S>
    typename LoopsOnSurface<S>::LoopVertexIter recordVertex(const LoopsOnSurface<S>& loops,
                                                            std::uint32_t index) const;
    // Whether the ends of edge record e are loop vertices that share a base triangle.
    template <class S>
    bool isEmbedded(const LoopsOnSurface<S>& loops, const ::PackedLoopEdge& e) const;
    // Connects the vertices of every edge record with ids from the loops' next edge id, each at
    // its place in the rings of its ends (LoopsOnSurface::connectPairs, n log n for a ring of n
    // edges). A record whose ends share no base triangle is reported and skipped; one joining
    // vertices already joined is dropped silently. This is no repair: it spends no work.
    template <class S>
    void connectEdgeRecords(LoopsOnSurface<S>& loops) const;
};

template <class T>
class ConnectedPackedLoops : public PackedLoops<T> {
public:
    std::vector<::PackedLoopLink> links;  // empty or parallel to edges

    ConnectedPackedLoops() = default;
    template <class S>
    explicit ConnectedPackedLoops(const LoopsOnSurface<S>& loops);

    // Replaces the contents with the records of one named loop set (modes kept whole).
    bool read(TOM::Reader& reader, std::string& error);
    void write(TOM::Writer& writer) const;
    // The loop graph on base: vertex ids from base's next vertex id, edge ids from its next edge
    // id. Links are kept when they form loops and every edge lies on the surface; otherwise the
    // records are connected as without links. Nothing is thrown; what cannot be placed is
    // reported and dropped. A set that comes out short of edges is repaired by resolving its
    // crossings, which hostile records can make cost as the square of the crossings' count: the
    // repair may do kRepairWorkFloor and repairAllowance() of work, and a set that needs more is
    // dropped with one line (empty result).
    template <class S>
    LoopsOnSurface<S> unpack(const Surface<S>& base) const;
    // The same within work, which several sets may share (a file's): a set whose repair exhausts
    // work comes out empty, without a line; the caller names it. A set with a record that names no
    // place comes out empty too, told in failure when it is given (empty when the set unpacked).
    template <class S>
    LoopsOnSurface<S> unpack(const Surface<S>& base, CrossingWork& work,
                             std::string* failure = nullptr) const;
};

extern template class PackedLoops<double>;
extern template class PackedLoops<float>;
extern template class ConnectedPackedLoops<float>;

}  // namespace Vorn
