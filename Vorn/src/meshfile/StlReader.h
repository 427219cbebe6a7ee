#pragma once
// STL files, binary and ASCII, into a connected, consistently oriented half-edge surface, built
// by STLSurfaceBuilder (StlSurfaceBuilder.h): equal corner points merged, degenerate facets
// dropped, pieces joined across edges that exactly two facets share and each piece facing as its
// stored normals say. A corner that is not a finite number refuses the file.

#include <string>

#include "surface/Surface.h"

namespace Vorn {

// Either encoding, chosen by what the file holds rather than by trying one reader after the
// other: binary when the facet count at byte 80 accounts for every whole 50-byte facet after the
// header (fewer than 50 stray bytes at the end are tolerated); otherwise ASCII when the file starts
// with "solid" after blanks, or when it is too short to be binary; otherwise a failure that names
// the count and the file size.
template <class T>
bool loadSTL(const std::string& path, Surface<T>* surface, std::string& error);

// Binary STL: an 80-byte header, the facet count, then 50 bytes a facet. The two attribute bytes
// of a facet are ignored (many programs keep a colour there). A count that disagrees with the
// facets the file holds fails before any facet is read, so neither a partial surface nor a huge
// garbage count gets built. False with the reason in error; a success may carry the count of
// ignored facets in error. A corner that is not a finite number fails, naming its facet.
template <class T>
bool loadBinarySTL(const std::string& path, Surface<T>* surface, std::string& error);

// ASCII STL: "solid" name, facets, "endsolid"; keywords in any case. A file of several solids
// (each "solid" ... "endsolid") is read whole into the one surface; anything else after an
// "endsolid" ends the reading; lines end at LF, CRLF or CR alike. A real is a whole word as stream
// extraction reads it, or "nan" or "inf"; numbers below the smallest float are read as zero. A
// corner coordinate that is not a finite float ("nan", "inf", a number beyond float range) fails,
// naming the word and its line; a normal of such numbers only has no say in the orientation.
template <class T>
bool loadAsciiSTL(const std::string& path, Surface<T>* surface, std::string& error);

}  // namespace Vorn
