#pragma once
// Ear clipping of one boundary cycle of a surface that lies in (or near) a plane of known normal:
// the cut triangles' regions and the holes bridged into them are filled this way.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "area/fragments/EarGeometry.h"
#include "geom/Vector.h"
#include "surface/Surface.h"

namespace Vorn {

// The frame of a base triangle's plane: the unit normal n, the offset n . corner 0, and the 3 x 3
// matrix (row by row) whose columns are n, u and n x u.
template <class T>
struct PlaneFrame {
    Vec3<T> normal{T(0), T(0), T(0)};
    T offset = 0;
    T frame[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// The half-edge whose next is x, found by walking x's origin ring; nullptr on a broken ring.
template <class T>
HalfEdge<T>* cyclePredecessor(HalfEdge<T>* x);

// The ear at h is A = origin of h, B = end of h, C = end of h's next.
// True when n . ((B - A) x (C - A)) > 0: the corner at B is convex about n.
template <class T>
bool earFacesNormal(HalfEdge<T>* h, const Vec3<T>& n);
// True when no further corner of h's cycle lies strictly inside the prism the ear sweeps along n;
// a corner that is A, B or C itself again is reported and ignored.
template <class T>
bool earIsEmpty(HalfEdge<T>* h, const Vec3<T>& n);
// Perimeter squared over the length of the vector area of h's cycle; +infinity for a cycle of zero
// length or zero area.
template <class T>
T loopShapeCost(HalfEdge<T>* h);

// Fills the cycle of boundary half-edge h with triangles, cheapest ear first. False, with one
// line and nothing changed, when the cycle is not counter-clockwise about the frame's normal;
// false too when a cycle of four or more half-edges has no admissible ear left, or when filling
// it would take more work than allowed. An ear's cost is the shape cost of the two cycles its cut
// makes: a cycle of up to kExactEarCorners corners is cut ear by ear as the cheapest ear of each
// round dictates, a longer one cheapest first from a queue whose costs are taken when an ear's
// corners change (about n log n steps for n corners, where choosing each round afresh takes n^3).
template <class T>
bool earClipHole(Surface<T>& surface, HalfEdge<T>* h, const PlaneFrame<T>& frame);

// The longest cycle whose ears are chosen round by round.
inline constexpr std::uint64_t kExactEarCorners = 1024;

// Why a fill failed.
enum class EarClipFailure { none, clockwise, neitherWay, noEar, tooMuchWork };

// The note that a corner of an ear occurs again in its cycle (the ear is skipped).
inline constexpr const char* kEarVertexAgain = "Ear vertex occurs again in hole - skipping it.";

// The reason in words, for a message that names what was being filled ("" for none).
const char* earClipFailureText(EarClipFailure failure);

// The buffers of ear clipping, kept by a caller that fills many cycles so that each fill does not
// allocate its own, and why the last fill failed.
template <class T>
struct EarClipScratch {
    std::vector<HalfEdge<T>*> half;
    std::vector<Vec3<T>> at;
    std::vector<Vec3<T>> rest;
    std::vector<std::pair<T, std::size_t>> ears;
    std::vector<HalfEdge<T>*> before;
    std::vector<T> length;
    std::vector<ear_detail::Flat> flat;
    EarClipFailure failure = EarClipFailure::none;
    // Set (and kept) once an ear's corner was met again in its cycle, for one note in all.
    bool repeatedVertex = false;
    // The work the fills took, added up: corners looked at by the ears' tests, corners summed
    // into costs, and the kept ears' queue entries and tree searches.
    std::uint64_t work = 0;
};

// A cycle a caller has already walked: its half-edges from the start on and their origins'
// positions, and whether every half-edge ends where the next one starts.
template <class T>
struct WalkedCycle {
    HalfEdge<T>* const* half = nullptr;
    const Vec3<T>* at = nullptr;
    std::size_t size = 0;
    bool joined = false;
};

// earClipHole with the caller's buffers; walked, when given, is h's cycle as it is now (its walk
// came back to h), read instead of walking it again. Writes nothing: a failure's reason is left
// in scratch.failure for the caller's one message about what it was filling.
template <class T>
bool earClipHole(Surface<T>& surface, HalfEdge<T>* h, const PlaneFrame<T>& frame,
                 EarClipScratch<T>& scratch, const WalkedCycle<T>* walked);

}  // namespace Vorn
