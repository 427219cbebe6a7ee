#pragma once
// The search corridor of the exact shortest-distance search (ShortestSurfaceDistance), class
// TStrip: a corridor of triangles crossed one after another from a source point, unfolded into
// the plane of the first triangle and ending at a mouth edge through which it looks into the
// next triangle. Its waypoints are the source and the corridor corners around which a shortest
// path may bend, each with its distance from the source; the distance to a point just beyond the
// mouth is the least waypoint distance plus the straight distance from a waypoint that sees the
// point. SearchCorridor.cpp builds and extends corridors and measures through them;
// SearchCorridorMouth.cpp compares two corridors along a mouth.

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "geodesic/WaypointArena.h"
#include "geom/Planar2D.h"
#include "loops/PointOnSurface.h"

namespace Vorn {

// Euclidean distance of two planar points (here, so that both corridor files inline it).
template <class T>
inline T distance2D(const Vec2<T>& a, const Vec2<T>& b)
{
    return norm(subtract(a, b));
}

template <class T>
class TStrip {
public:
    using S = Surface<T>;
    using VertexIter = typename S::VertexIter;
    using TriangleIter = typename S::TriangleIter;
    using Point = PointOnSurface<T>;

    enum Side : std::int32_t { OriginSide = 0, EndSide = 1, Source = 2 };

    // Kept by the million in a search, so four words: the corner (or the source's vertex, null
    // when it lies off the vertices) shares its word with the side and a flag that stands in for
    // a pointer to the source point, in the low bits that the vertex record's alignment leaves
    // clear.
    struct Waypoint {
        T x = 0;
        T y = 0;
        T distance = 0;  // shortest known path length from the source

        // The corner this waypoint stands for.
        VertexIter vertex() const { return std::bit_cast<VertexIter>(word_ & ~tagBits); }
        void setVertex(VertexIter v)
        {
            const auto bits = std::bit_cast<std::uintptr_t>(v);
            assert((bits & tagBits) == 0);
            word_ = bits | (word_ & tagBits);
        }
        std::int32_t side() const { return std::int32_t(word_ & sideBits); }
        void setSide(std::int32_t s) { word_ = (word_ & ~sideBits) | std::uintptr_t(s); }
        // Stands for the source point (at `source`).
        bool atSource() const { return (word_ & sourceBit) != 0; }
        void setAtSource() { word_ |= sourceBit; }

    private:
        static_assert(sizeof(VertexIter) == sizeof(std::uintptr_t) &&
                      std::is_trivially_copyable_v<VertexIter>);
        static constexpr std::uintptr_t sideBits = 3;
        static constexpr std::uintptr_t sourceBit = 4;
        static constexpr std::uintptr_t tagBits = sideBits | sourceBit;
        std::uintptr_t word_ = std::bit_cast<std::uintptr_t>(VertexIter{}) | OriginSide;
    };

    // The mouth leaves the corridor's last triangle; its twin's face is the next triangle.
    HalfEdge<T>* mouth = nullptr;
    // The source point the corridor starts from.
    const Point* source = nullptr;
    using WaypointList = std::vector<Waypoint, WaypointAllocator<Waypoint>>;
    WaypointList waypoints;
    std::uint32_t originIndex = 0;  // waypoint at the mouth's origin vertex
    std::uint32_t endIndex = 0;     // waypoint at the mouth's end vertex
    // The mouth's face, or the previous strip's triangle once an extension left at most two
    // waypoints (a path walks back through it).
    TriangleIter triangle{};
    T apexX = 0;  // the next triangle's corner that is neither mouth end
    T apexY = 0;
    // The stretch of the mouth, as parameters from its origin, through which this corridor may
    // still carry a shortest path: elsewhere another corridor is known to be no longer. A strip
    // from the source claims the whole mouth, an extension the piece of its mouth that paths
    // through the previous strip's stretch reach; the search narrows it further.
    T lo = 0;
    T hi = 1;
    // The distance to the centroid of the next triangle, which a search reads after every
    // change of that triangle's corridors; NaN until first worked out.
    mutable T centroidDistance = std::numeric_limits<T>::quiet_NaN();
    // The face in which the corridor began to turn around the mouth end it has kept since, with
    // that end's side in the low bit; 0 for a strip from the source.
    std::uintptr_t turnStart = 0;

    // The corridor's distance along its mouth, one piece per waypoint that a shortest path
    // through the corridor leaves last: piece i covers the mouth parameters from the previous
    // piece's `to` (0 for the first) to its own, where the distance is that waypoint's distance
    // plus the straight distance from it.
    struct Piece {
        T to;
        std::uint32_t waypoint;
    };

    // One triangle, the mouth's face, which must contain the source point; the waypoints come
    // from `arena` when given (the extensions' too).
    TStrip(const Point& from, HalfEdge<T>* mouth, WaypointArena* arena = nullptr);
    // previous extended across its next triangle, leaving through mouth (one of that triangle's
    // two half-edges other than the twin of previous's mouth).
    TStrip(const TStrip& previous, HalfEdge<T>* mouth);
    // The same with the stretch it claims given (as shadowOn gives it).
    TStrip(const TStrip& previous, HalfEdge<T>* mouth, const std::array<T, 2>& shadow);
    // The same with previous's pieces given (as mouthPieces writes them).
    TStrip(const TStrip& previous, HalfEdge<T>* mouth, const std::array<T, 2>& shadow,
           const std::vector<Piece>& previousPieces);
    // What the two extensions of a strip across its next triangle share, whichever of the two
    // other sides they leave by: the strip's pieces, where the straight paths through the ends
    // of its stretch leave the triangle, and the distance of the corner both add (worked out by
    // the first extension that needs it).
    struct Onward {
        std::vector<Piece> pieces;
        T first = 0;  // over the two other sides as one coordinate, 0 to 1 and 1 to 2
        T last = 0;
        bool cornerKnown = false;
        Vec2<T> corner;
        T cornerDistance = 0;
    };
    // Fills `out` for the extensions of this strip.
    void onward(Onward& out) const;
    // The same as the constructor above with previous's shared part given (as onward fills it).
    TStrip(const TStrip& previous, HalfEdge<T>* mouth, const std::array<T, 2>& shadow, Onward& way);
    // The piece {lo, hi} of mouth (as for the extension of previous through it) that straight
    // paths through previous's stretch reach; lo > hi when none.
    static std::array<T, 2> shadowOn(const TStrip& previous, HalfEdge<T>* mouth);
    static std::array<T, 2> shadowOn(const TStrip& previous, HalfEdge<T>* mouth,
                                     const std::vector<Piece>& previousPieces);
    static std::array<T, 2> shadowOn(const TStrip& previous, HalfEdge<T>* mouth, const Onward& way);

    void computeApex();
    // Later waypoints move down; originIndex and endIndex follow when above i.
    void eraseWaypoint(unsigned i);
    // Position of a mouth end, or of the apex for any other vertex.
    Vec2<T> vertexPosition(VertexIter v) const;
    // p must lie on the mouth, in the next triangle or on their corners.
    Vec2<T> unfoldPoint(const Point& p) const;
    Point waypointPoint(const Waypoint& w) const;
    T distanceTo(const Point& p) const;
    // The same, or a lower bound of it above `bound` when every waypoint's distance plus its
    // straight distance to p already is (a search after the least distance needs no more).
    T distanceTo(const Point& p, T bound) const;
    // The same as distanceTo(p) with the pieces given (as mouthPieces writes them).
    T distanceTo(const Point& p, const std::vector<Piece>& pieces) const
    {
        return distanceTo2D(unfoldPoint(p), pieces);
    }
    // Whether the straight segment from waypoint i to p stays inside the corridor.
    bool isVisible(unsigned i, const Point& p) const;

    // Whether this strip gives no greater distance than `other` anywhere on their common mouth
    // edge (the same half-edge or its twin). Distances along an edge are not monotone, so both
    // ends agreeing proves nothing; this compares the two along the whole edge, piece by piece.
    bool dominatesAlongMouth(const TStrip& other) const
    {
        return dominatesAlongMouth(other, other.lo, other.hi);
    }
    // The same over the parameters [from, to] of the other strip's mouth only.
    bool dominatesAlongMouth(const TStrip& other, T from, T to) const;
    // How far from one end of the parameters [from, to] of the other strip's mouth (from `from`
    // upwards, or from `to` downwards) this strip is no worse than `other`: `whole` when
    // throughout, else `at`, a parameter up to which it is (the start itself when not even
    // there).
    struct Reach {
        T at;
        bool whole;
    };
    Reach noWorseReach(const TStrip& other, T from, T to, bool upwards) const;
    // The same with the pieces of both strips given (as mouthPieces writes them).
    Reach noWorseReach(const TStrip& other, T from, T to, bool upwards,
                       const std::vector<Piece>& mine, const std::vector<Piece>& theirs) const;
    // The pieces seen from the mouth (from its end when flipped), as noWorseReach compares them:
    // each piece's upper end with its waypoint's distance, coordinate along the mouth and
    // distance from the mouth's line; and the mouth's length.
    struct MouthView {
        struct Placed {
            T to;
            T distance;
            T along;
            T off;
        };
        std::vector<Placed> pieces;
        T length = 0;
    };
    void viewFromMouth(const std::vector<Piece>& pieces, bool flip, MouthView& out) const;
    // noWorseReach of the strip seen in `mine` over the one seen in `theirs`, both from the
    // other's mouth.
    static Reach noWorseReach(T from, T to, bool upwards, const MouthView& mine,
                              const MouthView& theirs);
    // Whether the strip seen in `mine` is no worse than the one seen in `theirs` over [from, to]
    // (noWorseReach's `whole`, without seeking where it stops being so).
    static bool dominatesAlongMouth(T from, T to, const MouthView& mine, const MouthView& theirs);
    // The pieces in order from the mouth's origin, written to `out`.
    void mouthPieces(std::vector<Piece>& out) const;
    // The distance at mouth parameter t by the pieces.
    T mouthDistance(T t) const;
    // Whether the corridor, turning around one corner, has come round to look into the face
    // where it began to: it would cross that triangle again, which no shortest path does. Its
    // paths bend round the corner and tie with those of the corridors that did not go round, so
    // only rounding decides between them; left in, the lap goes on for ever.
    bool comesRound() const
    {
        return (turnStart & ~std::uintptr_t(1)) ==
               std::bit_cast<std::uintptr_t>(&mouth->twin->face->second);
    }
    // Whether the strip claims nothing of its mouth (nothing of it needs to be kept).
    bool claimsNothing() const { return !(lo <= hi); }
    void claimNothing()
    {
        lo = 1;
        hi = 0;
    }

    // Vertex identity: the point's vertex for the source waypoint, else the corner.
    static VertexIter identity(const Waypoint& w);
    Vec2<T> pos(unsigned i) const { return Vec2<T>(waypoints[i].x, waypoints[i].y); }
    T originDistance() const { return waypoints[originIndex].distance; }
    T endDistance() const { return waypoints[endIndex].distance; }

private:
    // The extension, keeping the new corner's distance in `way` when given.
    TStrip(const TStrip& previous, HalfEdge<T>* mouth, const std::array<T, 2>& shadow,
           const std::vector<Piece>& previousPieces, Onward* way);
    // noWorseReach, which seeks the crossing only when findCrossing is set (else `at` is only
    // somewhere past the start where it is not no worse).
    static Reach reachAlong(T from, T to, bool upwards, bool findCrossing, const MouthView& mine,
                            const MouthView& theirs);
    static std::array<T, 2> shadowFrom(const TStrip& previous, HalfEdge<T>* mouth,
                                       const std::array<T, 2>& reach);
    Waypoint cornerWaypoint(VertexIter v, std::int32_t side, const Vec2<T>& at) const;
    SVector<3, T> position3D(const Waypoint& w) const;
    // Index of the first waypoint from index 1 on with the given side, or the count when none.
    unsigned firstOnSide(std::int32_t side) const;
    void chainPass(std::int32_t side);
    void linePass();
    void inversionPass();
    // Where the straight paths through the ends of the stretch leave the next triangle (the
    // first and last of Onward).
    std::array<T, 2> reachOfStretch(const std::vector<Piece>& pieces) const;
    T distanceTo2D(const Vec2<T>& p2) const;
    T distanceTo2D(const Vec2<T>& p2, const std::vector<Piece>& pieces) const;
    T distanceByVisibility(const Vec2<T>& p2) const;
    // The waypoints from which a shortest path through the corridor may run straight to p2 (on
    // the mouth or beyond it): each whose straight line to p2 crosses the mouth in its piece, and
    // the two mouth ends.
    void carriersTo(const Vec2<T>& p2, std::vector<unsigned>& out,
                    const std::vector<Piece>& pieces) const;
    bool isVisible2D(unsigned i, const Vec2<T>& p2) const;
};

extern template class TStrip<double>;
extern template class TStrip<float>;

}  // namespace Vorn
