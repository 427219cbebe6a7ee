#pragma once
// A triangle surface as a half-edge structure. Vertices, edges (each holding its two
// half-edges), triangles, boundary loops, vertex normals and texture atlases live in maps keyed
// by unsigned 32-bit ids; their handles are the maps' iterators, valid until their own element
// is removed.
//
// Id counters are 64-bit. An add with an explicit id it accepts moves the counter to id + 1
// when the id is at or above it; an add without an id takes the counter as its id and is
// refused (end handle, nothing changed) once the counter has passed the last 32-bit id. Edge
// ids stay below 2^31, so that every half-edge can be named by a 32-bit half-edge id: the edge
// id, with bit 31 set for halfEdges[1].

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "surface/Edge.h"
#include "surface/ElementSets.h"
#include "surface/TextureAtlas.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"
#include "surface/VertexNormal.h"

namespace Vorn {

namespace surface_detail {
template <class T>
class FanIndex;
}

template <class T>
class Surface {
public:
    using H = SurfaceHandles<T>;
    using VertexIter = typename H::VertexIter;
    using EdgeIter = typename H::EdgeIter;
    using TriangleIter = typename H::TriangleIter;
    using NormalIter = typename H::NormalIter;
    using AtlasIter = typename H::AtlasIter;
    using HalfEdgeT = HalfEdge<T>;
    using TriangleSet = Vorn::TriangleSet<T>;
    using EdgeSet = Vorn::EdgeSet<T>;
    using VertexSet = Vorn::VertexSet<T>;

    // Largest edge id: half-edge ids use bit 31 to tell the two halves apart.
    static constexpr std::uint64_t kEdgeIdLimit = 0x80000000u;

    // End handles of static maps that never hold an element: "no such element" in records.
    static const VertexIter nullVertex;
    static const EdgeIter nullEdge;
    static const TriangleIter nullFace;
    static const NormalIter nullNormal;

    Surface() = default;
    // A deep copy: same ids, positions, links, corner normals and atlases, in records of its own.
    Surface(const Surface& src);
    Surface& operator=(const Surface& src);
    virtual ~Surface();

    virtual void clear();
    virtual VertexIter addVertex(const Vertex<T>& v);
    virtual VertexIter addVertex(const Vertex<T>& v, unsigned id);
    virtual VertexIter removeVertex(VertexIter v);
    virtual TriangleIter removeTriangle(TriangleIter t);
    virtual EdgeIter removeEdge(EdgeIter e, bool force);
    virtual NormalIter removeNormal(NormalIter n);
    // Validates the whole structure; the first fault is written as a "Warning : " line and gives
    // false. Boundary-loop records are examined only when checkBoundaries is true.
    virtual bool checkConsistency(bool checkBoundaries) const;

    // Copying: the body of the copy constructor and assignment, and the same between precisions
    // (coordinates rounded to the nearest T). Boundary loops are rebuilt in the copy.
    void copyFrom(const Surface& src);
    template <class U>
    void convertFrom(const Surface<U>& src);

    // Writes "Warning : " and text on the standard error stream; always false.
    bool warning(const char* text) const;
    bool warning(const std::string& text) const;
    // The half-edge from `from` to `to`, or nullptr.
    HalfEdgeT* findHalfEdge(VertexIter from, VertexIter to) const;

    // Renumbering: the replacement handle; the argument for its own id; the end handle, with
    // nothing changed, for an id in use (or, for edges, one that no half-edge id can name).
    TriangleIter renumberTriangle(TriangleIter t, unsigned newId);
    VertexIter renumberVertex(VertexIter v, unsigned newId);
    EdgeIter renumberEdge(EdgeIter e, unsigned newId);
    bool setVertexHalfEdge(VertexIter v, HalfEdgeT* h);
    void setVertexPosition(VertexIter v, const T (&p)[3]);
    void setNormalVector(NormalIter n, const T (&p)[3]);
    // Reverses every triangle and boundary loop in place; records and pointers stay valid.
    void flipOrientation();
    // One half-edge per edge touching the listed vertices, in ascending address order.
    std::vector<HalfEdgeT*> edgesAroundVertices(const std::vector<VertexIter>& vs) const;

    // Copies of triangle sets into dest, keeping every id. The first form takes the fast path
    // into a dest without vertices when neither option is set; the merging form adds the
    // triangles' edges to `edges` and also copies the edges it held.
    void copyTriangles(const TriangleSet& tris, Surface& dest, bool withNormals,
                       bool withAtlases) const;
    void copyTrianglesMerging(const TriangleSet& tris, EdgeSet& edges, Surface& dest,
                              bool withNormals, bool withAtlases) const;
    void copyTriangles(const TriangleSet& tris, const EdgeSet& edges, const VertexSet& verts,
                       Surface& dest, bool withNormals, bool withAtlases) const;

    // The half-edge named by a half-edge id, or nullptr when its edge does not exist.
    HalfEdgeT* halfEdgeById(unsigned id) const;
    static unsigned halfEdgeId(const HalfEdgeT* h);

    VertexIter vertsBegin() const { return self().vertices.begin(); }
    TriangleIter trisBegin() const { return self().triangles.begin(); }
    EdgeIter edgesBegin() const { return self().edges.begin(); }
    TriangleIter bdrysBegin() const { return self().boundaries.begin(); }
    NormalIter normalsBegin() const { return self().normals.begin(); }
    AtlasIter atlasesBegin() const { return self().atlases.begin(); }
    VertexIter vertsEnd() const { return self().vertices.end(); }
    TriangleIter trisEnd() const { return self().triangles.end(); }
    EdgeIter edgesEnd() const { return self().edges.end(); }
    TriangleIter bdrysEnd() const { return self().boundaries.end(); }
    NormalIter normalsEnd() const { return self().normals.end(); }
    AtlasIter atlasesEnd() const { return self().atlases.end(); }
    std::uint64_t numVertices() const { return vertices.size(); }
    std::uint64_t numTriangles() const { return triangles.size(); }
    std::uint64_t numEdges() const { return edges.size(); }
    std::uint64_t numBoundaries() const { return boundaries.size(); }
    std::uint64_t numNormals() const { return normals.size(); }
    std::uint64_t numAtlases() const { return atlases.size(); }
    VertexIter findVertex(unsigned id) const { return self().vertices.find(id); }
    TriangleIter findTriangle(unsigned id) const { return self().triangles.find(id); }
    EdgeIter findEdge(unsigned id) const { return self().edges.find(id); }
    TriangleIter findBoundary(unsigned id) const { return self().boundaries.find(id); }
    NormalIter findNormal(unsigned id) const { return self().normals.find(id); }
    AtlasIter findTextureAtlas(unsigned id) const { return self().atlases.find(id); }
    std::uint64_t getNextVertexId() const { return nextVertexId; }
    std::uint64_t getNextEdgeId() const { return nextEdgeId; }
    std::uint64_t getNextTriangleId() const { return nextTriangleId; }
    std::uint64_t getNextNormalId() const { return nextNormalId; }
    // V + T - E in 32-bit arithmetic (boundary loops not counted).
    int eulerNumber() const;

    void setNextVertexId(std::uint64_t n) { nextVertexId = n; }
    void setNextEdgeId(std::uint64_t n) { nextEdgeId = n; }
    void setNextTriangleId(std::uint64_t n) { nextTriangleId = n; }
    void setNextNormalId(std::uint64_t n) { nextNormalId = n; }
    void setNext(HalfEdgeT* h, HalfEdgeT* n)
    {
        forgetFanIndex();
        h->next = n;
    }

    // Edges. Each returns the new edge, or edgesEnd() with nothing changed when the id is taken
    // or not below 2^31.
    EdgeIter addEdge(VertexIter a, VertexIter b);
    EdgeIter addEdge(VertexIter a, VertexIter b, unsigned id);
    EdgeIter addEdgeByIds(unsigned vertexA, unsigned vertexB, unsigned id);
    EdgeIter addEdgeAfter(HalfEdgeT* p, VertexIter v);
    EdgeIter addEdgeAfter(HalfEdgeT* p, VertexIter v, unsigned id);
    EdgeIter addEdgeBefore(VertexIter v, HalfEdgeT* q);
    EdgeIter addEdgeBefore(VertexIter v, HalfEdgeT* q, unsigned id);
    EdgeIter addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q);
    EdgeIter addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, unsigned id);
    // addEdgeBetween(p, q) with the half-edge whose next is q at hand (edgesEnd() when intoQ does
    // not lead into q): no walk round q's origin to find it, which costs the edges meeting there
    // (a fan of n triangles cut one ear at a time would cost n^2).
    EdgeIter addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, HalfEdgeT* intoQ);
    // The same under an id, and addEdgeBefore(v, q, id) likewise.
    EdgeIter addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, HalfEdgeT* intoQ, unsigned id);
    EdgeIter addEdgeBefore(VertexIter v, HalfEdgeT* q, HalfEdgeT* intoQ, unsigned id);

    // Triangles. Each returns the new triangle, or trisEnd() with nothing changed.
    TriangleIter insertTriangle(HalfEdgeT* a, HalfEdgeT* b, HalfEdgeT* c);
    TriangleIter insertTriangle(HalfEdgeT* a, HalfEdgeT* b, HalfEdgeT* c, unsigned id);
    TriangleIter closeTriangle(HalfEdgeT* h);
    TriangleIter closeTriangle(HalfEdgeT* h, unsigned id);
    // Adds the triangle a, b, c: missing edges are created, fans are kept in face order (sorted
    // again once if needed); a triangle that cannot be placed is taken out again, with the edges
    // this call created.
    TriangleIter addTriangle(VertexIter a, VertexIter b, VertexIter c);
    TriangleIter addTriangle(VertexIter a, VertexIter b, VertexIter c, unsigned id);
    // addTriangle indexes the fan of a corner once a walk round it has taken this many steps
    // (kFanIndexSteps by default; 0 indexes every fan it walks, UINT64_MAX none), so that the
    // later adds at a vertex of n triangles cost log n rather than n: the same surface either way.
    // The index lasts while the surface is changed only by the adds and removals of vertices,
    // edges and triangles; any other change of the links (buildBoundaries among them) drops it.
    static constexpr std::uint64_t kFanIndexSteps = 64;
    void setFanIndexSteps(std::uint64_t steps);
    std::uint64_t fanIndexSteps() const { return fanIndexSteps_; }
    // The steps addTriangle's walks round its corners' fans and the walks of the two questions
    // below have taken, added up (a fan it has indexed answers without a walk): for a vertex of n
    // triangles, a few a triangle with the index, about n^2 / 2 without.
    std::uint64_t fanStepsWalked() const { return fanStepsWalked_; }
    // Questions about one fan that a graft (surface/Graft.h) asks at every edge it splices in,
    // answered through the fan index, else walked; a walk of fanIndexSteps steps or more indexes
    // the fan, as addTriangle's do. The half-edge whose next is q, or nullptr.
    HalfEdgeT* halfEdgeInto(HalfEdgeT* q);
    // The boundary half-edges of v's fan: all of them when after is null, else those after
    // `after` up to and including upTo (both leaving v), in fan order. Gives how many (2 for two
    // or more) with the one in only when there is one; -1 when after is upTo or the walk from
    // after comes round or ends before upTo.
    int boundaryHalfEdgesInFan(VertexIter v, HalfEdgeT* after, HalfEdgeT* upTo, HalfEdgeT*& only);

    void sortVertexFan(VertexIter v);
    void linkFanHalfEdges(VertexIter v, HalfEdgeT* h1, HalfEdgeT* h2);
    HalfEdgeT* fanRemoveNext(HalfEdgeT* h);
    void fanInsertAfter(HalfEdgeT* h, HalfEdgeT* s);
    // Numbers the boundary loops afresh from 0, in the order of the lowest edge id on them.
    void buildBoundaries();
    // The same from the boundary half-edges at hand: open must hold exactly the half-edges
    // marked boundary, in ascending edge id, side 0 before side 1 (the order buildBoundaries
    // gathers them in); a caller that walks the edges anyway saves the walk over the edge map.
    void buildBoundaries(const std::vector<HalfEdgeT*>& open);
    // V - E + T + B after buildBoundaries, in 32-bit arithmetic.
    int eulerCharacteristic();

    AtlasIter addTextureAtlas();
    AtlasIter addTextureAtlas(unsigned id);
    void removeTextureAtlas(AtlasIter a);
    void clearTextureAtlases();

    void dumpVertexFan(HalfEdgeT* s);
    void dumpFaceLoop(HalfEdgeT* s);

    // Corner normals.
    NormalIter addNormal(const T (&v)[3]);
    NormalIter addNormal(const T (&v)[3], unsigned id);
    NormalIter setHalfEdgeNormal(HalfEdgeT* h, NormalIter n);
    void setTriangleNormals(TriangleIter t, NormalIter na, NormalIter nb, NormalIter nc);
    void setVertexNormal(VertexIter v, NormalIter n, bool dropUnused);
    void setVertexNormal(VertexIter v, const T (&vec)[3], bool dropUnused);

    // Takes h out of its origin's fan, drops its normal's count and its atlas queues (used by
    // removeEdge).
    void unlinkHalfEdge(HalfEdgeT* h);

protected:
    template <class U>
    friend class Surface;

    // Upper bound on the steps of any walk: a fan or loop never holds more half-edges than the
    // surface has, so a longer walk means a broken structure and is stopped.
    std::uint64_t walkLimit() const { return 2 * edges.size() + 2; }
    Surface& self() const { return const_cast<Surface&>(*this); }

    std::uint64_t nextVertexId = 0;
    std::uint64_t nextEdgeId = 0;
    std::uint64_t nextTriangleId = 0;
    std::uint64_t nextBoundaryId = 0;
    typename H::VertexMap vertices;
    typename H::TriangleMap triangles;
    typename H::EdgeMap edges;
    typename H::TriangleMap boundaries;
    typename H::AtlasMap atlases;
    std::uint64_t nextAtlasId = 0;
    std::uint64_t nextNormalId = 0;
    typename H::NormalMap normals;

private:
    using FanIndexT = surface_detail::FanIndex<T>;
    struct FanIndexDeleter {
        void operator()(FanIndexT* index) const;
    };

    template <class U>
    void copyBody(const Surface<U>& src);
    void fastCopyTriangles(const TriangleSet& tris, Surface& dest) const;
    EdgeIter insertEdge(VertexIter a, VertexIter b, unsigned id);
    bool edgeIdFree(unsigned id) const;
    HalfEdgeT* fanPrev(HalfEdgeT* q) const;
    // The edge from p's end to q's origin, after p and before q (pq leads into q).
    EdgeIter linkEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, HalfEdgeT* pq, unsigned id);
    // The edge from the isolated v to q's origin, before q (pq leads into q).
    EdgeIter linkEdgeBefore(VertexIter v, HalfEdgeT* q, HalfEdgeT* pq, unsigned id);
    // Adds a walk's steps round v's fan to fanStepsWalked_ and indexes the fan after a long one.
    void noteFanWalk(VertexIter v, std::uint64_t steps);
    // The first half-edge of the fan from start, in fan order, for which pred holds; nullptr
    // when none does (or start is null).
    template <class Pred>
    HalfEdgeT* fanFind(HalfEdgeT* start, Pred pred) const;
    TriangleIter addTriangleWithId(VertexIter a, VertexIter b, VertexIter c, unsigned id);

    // The phases of addTriangleWithId, on the triangle being placed.
    struct NewTriangle;
    bool findExistingSides(NewTriangle& n) const;
    bool cornersLeaveRoom(NewTriangle& n) const;
    bool missingEdgeIdsFree(const NewTriangle& n) const;
    bool createMissingSides(NewTriangle& n);
    TriangleIter placeTriangle(NewTriangle& n, unsigned id);
    bool sidesClosed(const NewTriangle& n) const;
    void sortCornerFans(NewTriangle& n);
    void takeBackTriangle(TriangleIter t, NewTriangle& n);

    // The fan index (surface/FanIndex.h): v's, when v's fan is indexed from its halfEdge.
    FanIndexT* indexedFan(VertexIter v) const;
    // The first half-edge of v's fan from v's halfEdge that is boundary (twin false) or whose twin
    // is (twin true), through the index or walked (its steps added to walked).
    HalfEdgeT* firstBoundaryInFan(VertexIter v, bool twin, std::uint64_t& walked) const;
    // Indexes the fans of the corners whose walks were long.
    void indexLongFans(const NewTriangle& n);
    // Drops the whole index: the links are about to change in a way it does not follow.
    void forgetFanIndex() { fanIndex_.reset(); }
    // Tells the index that h's boundary flag or face was written.
    void touchedInIndex(HalfEdgeT* h);
    // sortVertexFan; the steps it walked (none through the index).
    std::uint64_t sortFan(VertexIter v);
    HalfEdgeT* moveRun(VertexIter v, HalfEdgeT* origin, HalfEdgeT* found, HalfEdgeT* prevCand,
                       HalfEdgeT* s, std::uint64_t limit, std::uint64_t& round);
    // The half-edge after nxt in the fan, before cur, whose face is f, and the one before it.
    HalfEdgeT* faceAhead(VertexIter v, HalfEdgeT* cur, HalfEdgeT* nxt, TriangleIter f,
                         HalfEdgeT*& before) const;

    std::unique_ptr<FanIndexT, FanIndexDeleter> fanIndex_;
    std::uint64_t fanIndexSteps_ = kFanIndexSteps;
    std::uint64_t fanStepsWalked_ = 0;
};

extern template class Surface<double>;
extern template class Surface<float>;

}  // namespace Vorn
