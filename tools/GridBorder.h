#pragma once
// The border of the (n+1) x (n+1) vertex grid whose vertex (i, j) has index j (n + 1) + i, as
// vertex indices counter-clockwise from (0, 0); shared by grid-lab and the hole-filling tests.

#include <vector>

namespace vmtools {

inline std::vector<unsigned> gridBorderRing(unsigned n)
{
    auto at = [n](unsigned i, unsigned j) { return j * (n + 1) + i; };
    std::vector<unsigned> ring;
    for (unsigned i = 0; i < n; ++i)
        ring.push_back(at(i, 0));
    for (unsigned j = 0; j < n; ++j)
        ring.push_back(at(n, j));
    for (unsigned i = n; i > 0; --i)
        ring.push_back(at(i, n));
    for (unsigned j = n; j > 0; --j)
        ring.push_back(at(0, j));
    return ring;
}

}  // namespace vmtools
