#pragma once
// The -loop option of surface-stats: base vertices drawn as a loop polyline on the surface, and
// the line that describes the loop graph.

#include <cstddef>
#include <string>
#include <vector>

#include "surface/Surface.h"

namespace vmtools {

// Reads "ID,ID,..." into ids; false for an empty list or an entry that is not an unsigned
// 32-bit number.
bool parseLoopIds(const std::string& text, std::vector<unsigned>& ids);

// The corners of the loop through ids: the ids without repeats in a row, and without a last one
// that repeats the first (the loop closes back to its first corner in any case).
std::size_t loopCorners(const std::vector<unsigned>& ids);

// False with a one-line reason when some id names no vertex of s.
template <class T>
bool checkLoopIds(const Vorn::Surface<T>& s, const std::vector<unsigned>& ids, std::string& error);

// Draws the closed loop through the vertices with those ids, in their order and back to the
// first, by addPolyline and prints "loop vertices V edges E loops L ccw C consistent K
// embedded M".
template <class T>
void printLoopStats(const Vorn::Surface<T>& s, const std::vector<unsigned>& ids);

}  // namespace vmtools
