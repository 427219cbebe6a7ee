#pragma once
// Text forms used by ".sfcm" files: IntRange "[lo,hi)", IntRect "[x0,x1)x[y0,y1)" and the
// four-tuple "(a,b,c,d)". Blanks may stand between the parts when reading.

#include <istream>
#include <ostream>

#include "image/PixelTypes.h"

namespace Vorn {

std::ostream& operator<<(std::ostream& out, const IntRange& r);
// Fails the stream and leaves r unchanged unless the whole form was read.
std::istream& operator>>(std::istream& in, IntRange& r);
std::istream& operator>>(std::istream& in, IntRect& r);

// Stores each value as it is read: a partly read tuple leaves its first values changed.
std::istream& readParenTuple4(std::istream& in, double& a, double& b, double& c, double& d);

}  // namespace Vorn
