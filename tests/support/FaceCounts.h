#pragma once
// Edges and boundary loops of a triangle list, counted from its corner indices alone: the
// independent answer that surfaces built from the same list are checked against.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vmtest {

struct FaceCounts {
    std::uint64_t edges = 0;
    std::uint64_t loops = 0;
    bool manifoldBoundary = true;  // at most one outgoing boundary side per vertex
};

// Edges and boundary loops of a triangle list, counted from its corner indices alone.
inline FaceCounts countFaces(const std::vector<std::array<unsigned, 3>>& faces)
{
    FaceCounts c;
    std::set<std::pair<unsigned, unsigned>> directed;
    std::set<std::pair<unsigned, unsigned>> undirected;
    for (const auto& f : faces)
        for (int k = 0; k < 3; ++k) {
            directed.insert({f[k], f[(k + 1) % 3]});
            undirected.insert({std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])});
        }
    c.edges = undirected.size();
    std::map<unsigned, unsigned> boundaryNext;  // boundary sides run against the faces
    for (const auto& [a, b] : directed)
        if (directed.count({b, a}) == 0)
            if (!boundaryNext.emplace(b, a).second)
                c.manifoldBoundary = false;
    std::set<unsigned> done;
    for (const auto& [start, next] : boundaryNext) {
        if (done.count(start))
            continue;
        ++c.loops;
        unsigned v = start;
        while (done.insert(v).second)
            v = boundaryNext.at(v);
    }
    return c;
}

}  // namespace vmtest
