#include "geom/IntRect.h"

#include <algorithm>

namespace Vorn {

namespace {
// An axis passes when the other range is empty or lies within this one.
bool axisContains(const IntRange& self, const IntRange& other)
{
    return other.lo >= other.hi || (self.lo <= other.lo && other.hi <= self.hi);
}
}  // namespace

bool IntRect::contains(const IntRect& other) const
{
    return axisContains(x, other.x) && axisContains(y, other.y);
}

bool IntRect::operator==(const IntRect& other) const
{
    return x == other.x && y == other.y;
}

IntRect intersectRects(const IntRect& a, const IntRect& b)
{
    return IntRect{{std::max(a.x.lo, b.x.lo), std::min(a.x.hi, b.x.hi)},
                   {std::max(a.y.lo, b.y.lo), std::min(a.y.hi, b.y.hi)}};
}

}  // namespace Vorn
