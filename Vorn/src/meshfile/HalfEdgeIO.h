#pragma once
// HEDS files: a half-edge surface stored with its own ids, links and id counters, followed by
// optional extras (the surface transform and named landmarks).

#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loops/PointOnSurface.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class AppSurface;

class HalfEdge_IO {
public:
    // Reads the geometry into surface (cleared first). type 0: the magic and the type byte are
    // still to be read; 'F' or 'f': they were read and this is the file's type. A file of the
    // other width is read into a surface of that width and converted. False with error set.
    template <class T>
    bool loadGeom(Surface<T>& surface, std::istream& in, char type);

    std::string error;  // text of the last failure
    char type = 0;      // the file's type character once read
};

// Opens path and loads the geometry; for T = double also the extras (the transform and the
// landmarks, set on the surface). False with the reason in error.
template <class T>
bool loadHEDS(const std::string& path, AppSurface<T>* surface, std::string& error);

// Opens path and loads the geometry alone into surface (cleared first).
template <class T>
bool loadHEDSGeometry(const std::string& path, Surface<T>* surface, std::string& error);

// Up to two extras blocks after the geometry: "TRNSFM" (12 reals of the file's width) and
// "LMARKS" (count, then names and point records, each set as a landmark of the surface; a name
// given again keeps its first landmark, with one line naming path). The transform starts as the
// identity; landmarks set before a failure stay.
bool readHEDSExtras(AppSurface<double>* surface, std::istream& in, char type, std::string& error,
                    const std::string& path = std::string());

// The transform stored in the file, as 12 floats (row-major rotation, then translation); with
// orthonormalise the rotation is rebuilt through its unit quaternion. False, with one line on
// standard error, when the file does not load or a value lies beyond float range.
bool getHEDStransform(const std::string& path, float transform[12], bool orthonormalise);

// Raw readers; they throw std::runtime_error on a short read, and a vector whose count exceeds
// the bytes left in the stream is refused before it is allocated.
void readHEDSDatum(std::istream& in, std::uint32_t& v);
template <class E>
void readHEDSVector(std::istream& in, std::vector<E>& v);

// One position of reals of width R.
template <class R>
struct HEDSPoint {
    R xyz[3];
};

}  // namespace Vorn
