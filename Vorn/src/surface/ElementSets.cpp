#include "surface/ElementSets.h"

#include "surface/Surface.h"

namespace Vorn {

template <class Set>
Set setDifference(const Set& a, const Set& b)
{
    Set out;
    const auto less = a.key_comp();
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end()) {
        if (ib == b.end()) {
            for (; ia != a.end(); ++ia)
                out.emplace_hint(out.end(), *ia);
            break;
        }
        if (less(*ia, *ib)) {
            out.emplace_hint(out.end(), *ia);
            ++ia;
        } else if (less(*ib, *ia)) {
            ++ib;
        } else {
            ++ia;
            ++ib;
        }
    }
    return out;
}

template <class Set>
Set setIntersection(const Set& a, const Set& b)
{
    Set out;
    const auto less = a.key_comp();
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        if (less(*ia, *ib)) {
            ++ia;
        } else if (less(*ib, *ia)) {
            ++ib;
        } else {
            out.emplace_hint(out.end(), *ia);
            ++ia;
            ++ib;
        }
    }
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
