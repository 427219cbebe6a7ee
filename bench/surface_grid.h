#pragma once
// The surface of the build benchmarks: a height field over a 708 x 708 grid of cells, two
// triangles per cell (1,002,528 triangles, 502,681 vertices), vertex ids row by row and
// triangles in ascending ids as the TOM loader adds them; and the two measured tasks on our
// surface: building it, and walking every vertex fan reading each neighbour's position.

#include <malloc.h>

#include "platform/LargeMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "surface/Surface.h"

namespace benchsurf {

constexpr int kCells = 708;

struct Grid {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<unsigned, 3>> faces;
};

inline const Grid& grid()
{
    static const Grid g = [] {
        Grid out;
        const int n = kCells + 1;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                out.points.push_back(
                    {double(x), double(y),
                     3 * std::sin(x * 0.05) * std::cos(y * 0.07) + 0.01 * ((x * 7 + y * 13) % 11)});
        for (int y = 0; y < kCells; ++y)
            for (int x = 0; x < kCells; ++x) {
                const unsigned a = unsigned(y * n + x), b = a + 1, c = a + unsigned(n), d = c + 1;
                out.faces.push_back({a, b, d});
                out.faces.push_back({a, d, c});
            }
        return out;
    }();
    return g;
}

// Bytes the heap holds now (small blocks and large mapped ones).
// Heap bytes plus the large blocks the platform layer maps directly (the node pools' big blocks),
// which the allocator's statistics do not see.
inline std::uint64_t heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd + largeBytesInUse();
}

template <class T>
void buildOurs(Vorn::Surface<T>& s)
{
    const Grid& g = grid();
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    v.reserve(g.points.size());
    for (const auto& p : g.points)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    for (const auto& f : g.faces)
        s.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
    s.buildBoundaries();
}

// The same surface with the same ids, its vertices and triangles added in a seeded random order:
// the nodes of every map lie in memory in that order, not in the order of their ids, so a walk
// in id order jumps between unrelated pool blocks at every step.
template <class T>
void buildOursShuffled(Vorn::Surface<T>& s)
{
    const Grid& g = grid();
    std::mt19937 random(20261213);
    auto shuffled = [&random](std::size_t n) {
        std::vector<unsigned> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), random);
        return order;
    };
    std::vector<typename Vorn::Surface<T>::VertexIter> v(g.points.size());
    for (unsigned i : shuffled(g.points.size())) {
        const auto& p = g.points[i];
        v[i] = s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2])), i);
    }
    for (unsigned i : shuffled(g.faces.size())) {
        const auto& f = g.faces[i];
        s.addTriangle(v[f[0]], v[f[1]], v[f[2]], i);
    }
    s.buildBoundaries();
}

// Sum of the neighbours' coordinates over every fan; steps receives the number of fan steps.
template <class T>
double walkOurs(const Vorn::Surface<T>& s, std::uint64_t& steps)
{
    double sum = 0;
    steps = 0;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        Vorn::HalfEdge<T>* start = v->second.halfEdge;
        if (start == nullptr)
            continue;
        Vorn::HalfEdge<T>* h = start;
        do {
            const Vorn::Vertex<T>& n = h->twin->vertex->second;
            sum += n.x + n.y + n.z;
            ++steps;
            h = h->twin->next;
        } while (h != start);
    }
    return sum;
}

}  // namespace benchsurf
