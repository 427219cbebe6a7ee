#include "surface/ElementSets.h"

#include <algorithm>
#include <iterator>

#include "surface/Surface.h"

namespace Vorn {

template <class Set>
Set setDifference(const Set& a, const Set& b)
{
    Set out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
                        a.key_comp());
    return out;
}

template <class Set>
Set setIntersection(const Set& a, const Set& b)
{
    Set out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
                          a.key_comp());
    return out;
}

template TriangleSet<double> setDifference(const TriangleSet<double>&, const TriangleSet<double>&);
template TriangleSet<float> setDifference(const TriangleSet<float>&, const TriangleSet<float>&);
template TriangleSet<double> setIntersection(const TriangleSet<double>&,
                                             const TriangleSet<double>&);
template TriangleSet<float> setIntersection(const TriangleSet<float>&, const TriangleSet<float>&);
template EdgeSet<double> setIntersection(const EdgeSet<double>&, const EdgeSet<double>&);
template EdgeSet<float> setIntersection(const EdgeSet<float>&, const EdgeSet<float>&);

}  // namespace Vorn
