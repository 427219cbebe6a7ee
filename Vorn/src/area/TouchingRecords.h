#pragma once
// Loop records whose curves touch without saying so, or cross: two vertex records at one place (a
// corner given twice in a row, a corner two loops share stored once for each), and a vertex record
// lying on an edge record it is not an end of (a hole's corner on the side of the loop round it).
// The region such loops bound is filled only when the touch is a vertex of both: records that
// coincide become one, and a side is split at every corner lying on it. Curves that cross bound no
// region; the area is refused, naming the triangle.

#include <cstdint>
#include <optional>
#include <vector>

#include "loops/LoopsOnSurface.h"
#include "surfacefile/tom/Format.h"

namespace Vorn {

// A record has one form where it is compared: its place, the weights of corners 1 and 2 of each
// base triangle holding it (record_detail::weightsIn in LoopRecordPlaces.h). A point of a base
// triangle's side lies on that side in every triangle holding it, and at one point of space seen
// from either, when its two weights there sum to 1 exactly. A file may write them otherwise:
// summing to 1 only after rounding (0.5 and 0.25 normalise to 2/3 and 1/3, which sum to 1 less
// 2^-54), or, for a point of the side from corner 1 to corner 2, with a weight at corner 0 too
// small to change the normalised sum (2^-60 beside 0.75 and 0.25), which leaves the point inside
// the triangle though its place cannot tell it from the side's point (or 2^-60, 0, 1: on the side
// from corner 2 to corner 0, off corner 2, at corner 2's place). The records of the loop vertices
// first, first + 1, ... of loops are put in that form: on the side (weight 0 across it), the
// larger of its two weights there kept and the smaller 1 less it (an ulp away at most), a rule
// of the two weights alone, so that a point named from either triangle comes out the same.
template <class S>
void putRecordsOnSides(LoopsOnSurface<S>& loops, unsigned first, std::size_t count);

// The edge records with vertex records at one place joined and each side split at the vertex
// records lying on it between its ends (exactly: in the weights of a base triangle holding both,
// which keep lines straight), as records of the loop vertices first,
// first + 1, ... of loops (one per vertex record, as unpacking places them). Records join at one
// place of a base triangle, and at one point of space, where the fill could not tell them apart
// (places an ulp apart whose positions round alike); they become the one lying on the fewest
// base elements (a base vertex before an edge before a triangle), so that each side keeps a
// triangle holding both its ends, then the first. A record whose two
// ends become one (a side of zero length) is left out, and so is a side given both ways (the area
// on neither side of it). gone receives the vertex records joined
// into another (no edge names them any more). Sides whose ends share no base triangle are kept
// as they are, for the connection to report. Sides of one base triangle may be split at up to
// kSplitsFloor and kSplitsPerRecord a side and corner there (sound loops touch at a few points;
// hostile ones, nested along one line, at the square of their count): beyond, nothing is
// returned and crowded receives the triangle's id.
inline constexpr std::uint64_t kSplitsFloor = std::uint64_t(1) << 20;
inline constexpr std::uint64_t kSplitsPerRecord = 16;
template <class S>
std::vector<::PackedLoopEdge> joinTouchingRecords(const LoopsOnSurface<S>& loops, unsigned first,
                                                  std::size_t count,
                                                  const std::vector<::PackedLoopEdge>& edges,
                                                  std::vector<std::uint32_t>& gone,
                                                  std::optional<unsigned>& crowded);

// The id of a base triangle in which two edge records (as joinTouchingRecords leaves them, one
// record a place) cross, one ends on another away from its ends, two run along one another or one
// is given twice the same way (between the same places, whichever records name them): tested
// exactly in the triangle's weights, by a sweep over each triangle's sides in n log n for n sides;
// none when none do. Every triangle is checked to the end: there is no allowance to run out of.
// steps, when given, receives the count of exact tests made (what the sweep's cost is bounded by).
template <class S>
std::optional<unsigned> crossingTriangle(const LoopsOnSurface<S>& loops, unsigned first,
                                         std::size_t count,
                                         const std::vector<::PackedLoopEdge>& edges,
                                         std::uint64_t* steps = nullptr);

}  // namespace Vorn
