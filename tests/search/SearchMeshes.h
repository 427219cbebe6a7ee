#pragma once
// Seeded meshes for the search tests, the surfaces built from them, a structural fingerprint of a
// KD-trie, and the brute-force closest-feature and ray oracles.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "search/KDTrie.h"

namespace vmtest {

// Every search test runs in both precisions.
using Precisions = testing::Types<double, float>;

template <class T>
using Vec = Vorn::SVector<3, T>;

// Coordinates are multiples of 1/64, exact in float, so that many features share coordinates and
// split values.
inline double quantised(double x)
{
    return std::round(x * 64.0) / 64.0;
}

// A grid of nu x nv quads, two triangles each. closed: a torus (wraps both ways); otherwise a
// bumpy height field with a border. Defects: some vertices moved onto a neighbour (zero-length
// edges, coincident vertices) and some onto the middle of a neighbouring diagonal (zero-area
// triangles).
inline vmtools::ObjMesh gridMesh(unsigned seed, bool closed, int nu = 14, int nv = 10)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.15, 0.15);
    vmtools::ObjMesh m;
    const int cu = closed ? nu : nu + 1;
    const int cv = closed ? nv : nv + 1;
    for (int j = 0; j < cv; ++j)
        for (int i = 0; i < cu; ++i) {
            std::array<double, 3> p{};
            if (closed) {
                const double a = 2 * M_PI * i / nu;
                const double b = 2 * M_PI * j / nv;
                const double r = 1.5 + noise(rng);
                p = {(4 + r * std::cos(b)) * std::cos(a), (4 + r * std::cos(b)) * std::sin(a),
                     r * std::sin(b)};
            } else {
                p = {i * 0.5, j * 0.5, std::sin(i * 0.7) * std::cos(j * 0.4) + noise(rng)};
            }
            for (double& c : p)
                c = quantised(c);
            m.vertices.push_back(p);
        }
    auto id = [&](int i, int j) { return unsigned((j % cv) * cu + (i % cu)); };
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    if (nu < 2 || nv < 2)
        return m;
    std::uniform_int_distribution<int> pickI(0, nu - 2), pickJ(0, nv - 2);
    for (int k = 0; k < 3; ++k) {
        const int i = pickI(rng), j = pickJ(rng);
        m.vertices[id(i + 1, j)] = m.vertices[id(i, j)];
    }
    for (int k = 0; k < 3; ++k) {
        const int i = pickI(rng), j = pickJ(rng);
        const auto& a = m.vertices[id(i, j)];
        const auto& c = m.vertices[id(i + 1, j + 1)];
        m.vertices[id(i + 1, j)] = {(a[0] + c[0]) / 2, (a[1] + c[1]) / 2, (a[2] + c[2]) / 2};
    }
    return m;
}

template <class T>
struct BuiltSurface {
    using S = Vorn::Surface<T>;
    S s;
    std::vector<typename S::VertexIter> v;
    std::vector<typename S::TriangleIter> t;

    BuiltSurface() = default;
    explicit BuiltSurface(const vmtools::ObjMesh& m) { add(m, 0, m.triangles.size()); }

    // Adds the vertices not added yet and the triangles [from, to) of m.
    void add(const vmtools::ObjMesh& m, std::size_t from, std::size_t to)
    {
        for (std::size_t i = v.size(); i < m.vertices.size(); ++i) {
            const auto& p = m.vertices[i];
            v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
        }
        for (std::size_t i = from; i < to; ++i) {
            const auto& f = m.triangles[i];
            t.push_back(s.addTriangle(v[f[0]], v[f[1]], v[f[2]]));
            EXPECT_NE(t.back(), s.trisEnd()) << "triangle " << i;
        }
    }
};

// Every branch (axis, split value) and leaf (ids of its lists) in depth-first order.
template <class T>
std::string trieFingerprint(const typename Vorn::KDTrie<T>::Node* n)
{
    using Trie = Vorn::KDTrie<T>;
    if (n == nullptr)
        return "-";
    std::ostringstream out;
    out.precision(17);
    if (n->isBranch()) {
        const auto& b = static_cast<const typename Trie::Branch&>(*n);
        out << "B" << b.axis() << "@" << double(b.splitValue()) << "("
            << trieFingerprint<T>(b.below()) << ")(" << trieFingerprint<T>(b.above()) << ")";
        return out.str();
    }
    const auto& l = static_cast<const typename Trie::Leaf&>(*n);
    out << "L v";
    for (const auto& v : l.vertices())
        out << " " << v->first;
    out << " e";
    for (const auto& e : l.edges())
        out << " " << e->first;
    out << " t";
    for (const auto& t : l.triangles())
        out << " " << t->first;
    return out.str();
}

// The split values of every branch, with their axes.
template <class T>
void splitPlanes(const typename Vorn::KDTrie<T>::Node* n, std::vector<std::pair<unsigned, T>>& out)
{
    if (n == nullptr || n->isLeaf())
        return;
    const auto& b = static_cast<const typename Vorn::KDTrie<T>::Branch&>(*n);
    out.emplace_back(b.axis(), b.splitValue());
    splitPlanes<T>(b.below(), out);
    splitPlanes<T>(b.above(), out);
}

}  // namespace vmtest
