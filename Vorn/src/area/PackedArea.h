#pragma once
// The packed form of an area's boundary: every loop vertex of the area, and one directed edge
// record per half-edge of its bounding loops, running with the area on its left. The records and
// their file operations are those of PackedLoops<T>; this adds packing an area and unpacking the
// records into an area on a base surface. PackedArea<double> packs and unpacks areas on
// double surfaces in memory; PackedArea<float> is the file form and serves both precisions.

#include <concepts>

#include "area/AreaOnSurface.h"
#include "loops/PackedLoops.h"

namespace Vorn {

template <class T>
class PackedArea : public PackedLoops<T> {
public:
    PackedArea() = default;
    // Records read or built elsewhere, for unpacking.
    explicit PackedArea(const PackedLoops<T>& records) : PackedLoops<T>(records) {}
    // Packs area. Bounding loops that do not hold every loop edge exactly once are reported
    // ("Edge already present!", "Missing edge: " lines, "etable size not equal to num edges in
    // loops!") and packed as they are.
    template <class S>
    requires std::same_as<T, float> || std::same_as<S, double>
    explicit PackedArea(const AreaOnSurface<S>& area);

    // The area on base bounded by the records' curves, on the same sides: vertex ids from base's
    // next vertex id, loop ids taken over from base where a loop vertex or edge lies on a base
    // vertex or edge. Records that touch without saying so are joined first (records at one
    // place become one, a side is split at a record lying on it, a side given both ways goes:
    // TouchingRecords.h). An edge record whose ends share no base triangle is reported and skipped;
    // records naming no triangle of base give the empty area. Nothing is thrown. Curves
    // that do not make an area (that cross, that leave it on both sides of a curve, that touch at
    // more points than the joining allows, a piece that cannot be filled) are reported in one
    // line, "failed to fill triangle N: " and why, or only told in failure when it is given (empty
    // when the area built); so is a record whose weights name no place (PackedLoops.h), naming it.
    template <class S>
    requires std::same_as<T, float> || std::same_as<S, double> AreaOnSurface<S> unpack(
        const Surface<S>& base, std::string* failure = nullptr)
    const;
};

extern template class PackedArea<double>;
extern template class PackedArea<float>;

}  // namespace Vorn
