#pragma once
// AAOP (".aop") cylindrical range scans: a stack of slices, each a ring of radii at equal angle
// steps, built into a closed surface (rings, quads between neighbouring rings, a fan at each end,
// the quads triangulated by the hole filler). Lines end at LF, CRLF or CR alike.

#include <string>

#include "surface/Surface.h"

namespace Vorn {

// Clears the surface and fills it. False with the reason in error; a success may leave the
// warning about skipped blocks in error.
template <class T>
bool loadAAOP(const std::string& path, Surface<T>* surface, std::string& error);

}  // namespace Vorn
