#include "meshfile/StlSurfaceBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>

#include "platform/Console.h"
#include "platform/ConsoleTally.h"

namespace Vorn {

template <class T>
std::array<std::uint32_t, 3> STLSurfaceBuilder<T>::pointKey(const Point& p)
{
    // Exact float identity: bit patterns, with -0 taken as +0 so that equal values meet.
    std::array<std::uint32_t, 3> k;
    for (int i = 0; i < 3; ++i) {
        const float v = p[i] == 0.0f ? 0.0f : p[i];
        std::memcpy(&k[i], &v, 4);
    }
    return k;
}

template <class T>
std::uint32_t STLSurfaceBuilder<T>::vertexIndex(const Point& p)
{
    const auto [it, added] = pointIndex_.emplace(pointKey(p), std::uint32_t(points_.size()));
    if (added)
        points_.push_back(p);
    return it->second;
}

template <class T>
void STLSurfaceBuilder<T>::reserve(std::uint64_t facets)
{
    // A closed surface has half as many points and one and a half times as many edges.
    const std::size_t n = std::size_t(facets);
    facets_.reserve(n);
    facetEdges_.reserve(n);
    votes_.reserve(n);
    points_.reserve(n / 2 + 3);
    pointIndex_.reserve(n / 2 + 3);
    edgeFacets_.reserve(n + n / 2 + 3);
    edgeIndex_.reserve(n + n / 2 + 3);
}

namespace {

// a + b as its rounded sum and the rounding error, both exact (Knuth's two-sum).
void twoSum(double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bPart = sum - a;
    const double aPart = sum - bPart;
    error = (a - aPart) + (b - bPart);
}

// The sum of exact terms, with its sign exact: the terms are gathered into parts that do not
// overlap (Shewchuk's growing expansion), which add up to the exact sum; that is 0 only when
// every part is, and the parts added from the smallest give it to within a rounding or two.
template <std::size_t N>
double exactlySignedSum(const double (&terms)[N])
{
    double parts[N];
    std::size_t count = 0;
    for (const double term : terms) {
        double carry = term;
        for (std::size_t i = 0; i < count; ++i)
            twoSum(carry, parts[i], carry, parts[i]);
        parts[count++] = carry;
    }
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += parts[i];
    return sum;
}

// The normal of the corners' winding, (c1 - c0) x (c2 - c0), each component 0 exactly when the
// corners are in a line seen along that axis. Written as c0 x c1 + c1 x c2 + c2 x c0, it is a
// sum of products of two floats, each exact in double (24-bit significands, exponents far inside
// double's range), so no size of facet overflows, underflows or rounds a thin facet to a line.
std::array<double, 3> windingNormal(const float c[3][3])
{
    std::array<double, 3> n;
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        double terms[6];
        for (int a = 0; a < 3; ++a) {
            const int b = (a + 1) % 3;
            terms[2 * a] = double(c[a][i]) * double(c[b][j]);
            terms[2 * a + 1] = -(double(c[a][j]) * double(c[b][i]));
        }
        n[std::size_t(k)] = exactlySignedSum(terms);
    }
    return n;
}

}  // namespace

template <class T>
bool STLSurfaceBuilder<T>::inALine(const std::array<double, 3>& winding)
{
    if (winding[0] != 0 || winding[1] != 0 || winding[2] != 0)
        return false;
    ++degenerate_;
    return true;
}

template <class T>
bool STLSurfaceBuilder<T>::addFacet(const float normal[3], const float c[3][3])
{
    const std::array<double, 3> n = windingNormal(c);
    if (inALine(n))
        return false;
    std::int8_t vote = 0;
    const bool normalUsable = std::isfinite(normal[0]) && std::isfinite(normal[1]) &&
                              std::isfinite(normal[2]) &&
                              (normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f);
    if (normalUsable) {
        const double d = n[0] * normal[0] + n[1] * normal[1] + n[2] * normal[2];
        vote = d > 0 ? 1 : d < 0 ? -1 : 0;
    }
    return addCorners(c, vote);
}

template <class T>
bool STLSurfaceBuilder<T>::addTriangle(const float c[3][3])
{
    return !inALine(windingNormal(c)) && addCorners(c, 0);
}

template <class T>
bool STLSurfaceBuilder<T>::addCorners(const float c[3][3], std::int8_t vote)
{
    // A corner that is not a number, or is infinite, has no place on the surface.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(c[k][0]) || !std::isfinite(c[k][1]) || !std::isfinite(c[k][2]))
            return false;
    // Every corner of every facet has a 32-bit number (3 * facet + k): facets past that many
    // are dropped (counted with the ignored ones).
    if (facets_.size() >= 0xFFFFFFFFu / 3)
        return false;
    std::uint32_t i[3];
    for (int k = 0; k < 3; ++k)
        i[k] = vertexIndex(Point{c[k][0], c[k][1], c[k][2]});
    if (i[0] == i[1] || i[1] == i[2] || i[2] == i[0]) {
        ++degenerate_;
        return false;
    }
    const std::uint32_t f = std::uint32_t(facets_.size());
    facets_.push_back({i[0], i[1], i[2]});
    votes_.push_back(vote);
    std::array<std::uint32_t, 3> edges;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t p = i[k], q = i[(k + 1) % 3];
        const std::uint64_t key = std::uint64_t(std::max(p, q)) << 32 | std::min(p, q);
        const auto [it, added] = edgeIndex_.emplace(key, std::uint32_t(edgeFacets_.size()));
        if (added)
            edgeFacets_.emplace_back();
        EdgeFacets& users = edgeFacets_[it->second];
        if (users.count == 0)
            users.first = f;
        else if (users.count == 1)
            users.second = f;
        ++users.count;
        edges[std::size_t(k)] = it->second;
    }
    facetEdges_.push_back(edges);
    return true;
}

namespace {

// The sides of a facet (i0, i1, i2) as it is placed, each as (from, to, side of the corners'
// order): (i0, i1), (i1, i2), (i2, i0), or turned over (i0, i2), (i2, i1), (i1, i0).
struct Side {
    std::uint32_t from, to;
    int edge;
};

std::array<Side, 3> placedSides(const std::array<std::uint32_t, 3>& f, bool turned)
{
    if (!turned)
        return {Side{f[0], f[1], 0}, Side{f[1], f[2], 1}, Side{f[2], f[0], 2}};
    return {Side{f[0], f[2], 2}, Side{f[2], f[1], 1}, Side{f[1], f[0], 0}};
}

// Whether the facet f, in the corners' order, runs the edge of its points p and q as q -> p.
bool runsBack(const std::array<std::uint32_t, 3>& f, std::uint32_t p, std::uint32_t q)
{
    const std::uint32_t before = f[0] == p ? f[2] : f[1] == p ? f[0] : f[1];
    return before == q;
}

}  // namespace

template <class T>
void STLSurfaceBuilder<T>::orientPiece(std::uint32_t seed, std::uint32_t piece)
{
    piece_.clear();
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> frontier;
    turned_[seed] = 0;
    reachedIn_[seed] = piece;
    frontier.push(seed);
    while (!frontier.empty()) {
        const std::uint32_t t = frontier.top();
        frontier.pop();
        const std::array<Side, 3> sides = placedSides(facets_[t], turned_[t] != 0);
        // A facet that would run an edge the same way as a neighbour already placed closes a
        // twisted loop (the piece cannot be oriented): it stays out, for a later piece.
        bool conflict = false;
        for (const Side& s : sides) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[t][std::size_t(s.edge)]];
            if (users.count != 2)
                continue;
            const std::uint32_t u = users.first == t ? users.second : users.first;
            if (placedIn_[u] == piece && runsBack(facets_[u], s.from, s.to) == (turned_[u] != 0)) {
                conflict = true;
                ++nonManifold_;
                writeTalliedLine(ConsoleStream::err, "non-manifold edge");
            }
        }
        if (conflict)
            continue;
        placedIn_[t] = piece;
        piece_.push_back(t);
        for (const Side& s : sides) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[t][std::size_t(s.edge)]];
            if (users.count == 2) {
                const std::uint32_t u = users.first == t ? users.second : users.first;
                if (placedIn_[u] != 0 || reachedIn_[u] == piece)
                    continue;
                // Reached first from t: u runs the shared edge back, turned over if need be.
                turned_[u] = runsBack(facets_[u], s.from, s.to) ? 0 : 1;
                reachedIn_[u] = piece;
                frontier.push(u);
            } else if (users.count > 2) {
                ++nonManifold_;
                // One kind whatever the count in brackets: a tally of many kinds would cost a
                // search through them all for every line.
                writeTalliedLine(ConsoleStream::err, "non-manifold edge (n)",
                                 consoleText("non-manifold edge (", users.count, ")"));
            }
        }
    }
}

template <class T>
void STLSurfaceBuilder<T>::joinFans(std::uint32_t piece)
{
    for (const std::uint32_t f : piece_) {
        for (std::uint32_t side = 0; side < 3; ++side) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[f][side]];
            if (users.count != 2)
                continue;
            const std::uint32_t u = users.first == f ? users.second : users.first;
            if (u < f || placedIn_[u] != piece)
                continue;  // each shared edge once, and only inside the piece
            for (const std::uint32_t k : {side, (side + 1) % 3}) {
                const std::uint32_t point = facets_[f][k];
                const std::uint32_t ku = facets_[u][0] == point   ? 0
                                         : facets_[u][1] == point ? 1
                                                                  : 2;
                fans_.join(3 * f + k, 3 * u + ku);
            }
        }
    }
}

template <class T>
int STLSurfaceBuilder<T>::build()
{
    using VertexIter = typename Surface<T>::VertexIter;
    const std::uint32_t n = std::uint32_t(facets_.size());
    placedIn_.assign(n, 0);
    reachedIn_.assign(n, 0);
    turned_.assign(n, 0);
    fans_.reset(3 * std::size_t(n));
    // Surface vertex of each point in the current piece (stamp = piece number), and the fan
    // (the smallest of its corners) it was made for. A point whose facets in the piece meet in
    // more than one fan (a pinch: two cones touching at their tips) has a vertex for each
    // further fan in extra: one vertex cannot hold two fans, and the later facets would be
    // refused.
    std::vector<VertexIter> vertexOf(points_.size(), surface_->vertsEnd());
    std::vector<std::uint32_t> stamp(points_.size(), 0), fanOfVertex(points_.size(), 0);
    std::unordered_map<std::uint32_t, VertexIter> extra;
    std::uint32_t piece = 0;
    int refused = 0;
    auto surfaceVertex = [&](std::uint32_t facet, std::uint32_t point) {
        const std::uint32_t k = facets_[facet][0] == point ? 0 : facets_[facet][1] == point ? 1 : 2;
        const std::uint32_t fan = fans_.fanOf(3 * facet + k);
        const Point& p = points_[point];
        const Vertex<T> at{T(p[0]), T(p[1]), T(p[2])};
        if (stamp[point] != piece) {
            stamp[point] = piece;
            fanOfVertex[point] = fan;
            vertexOf[point] = surface_->addVertex(at);
        }
        if (fanOfVertex[point] == fan)
            return vertexOf[point];
        const auto [copy, added] = extra.try_emplace(fan, surface_->vertsEnd());
        if (added)
            copy->second = surface_->addVertex(at);
        return copy->second;
    };
    for (std::uint32_t seed = 0;; ++seed) {
        while (seed < n && placedIn_[seed] != 0)
            ++seed;
        if (seed >= n)
            break;
        ++piece;
        orientPiece(seed, piece);
        joinFans(piece);
        extra.clear();
        // The way the piece faces: its normals' majority, else its corner orders' majority,
        // else its first facet's corners.
        std::int64_t normals = 0, orders = 0;
        for (const std::uint32_t f : piece_) {
            const int sign = turned_[f] ? -1 : 1;
            normals += sign * votes_[f];
            orders += sign;
        }
        const bool turnPiece = normals != 0 ? normals < 0 : orders < 0;
        for (const std::uint32_t f : piece_) {
            const auto [i0, i1, i2] = facets_[f];
            const bool turned = (turned_[f] != 0) != turnPiece;
            const std::uint32_t a = i0, b = turned ? i2 : i1, c = turned ? i1 : i2;
            const VertexIter vc = surfaceVertex(f, c);
            const VertexIter vb = surfaceVertex(f, b);
            const VertexIter va = surfaceVertex(f, a);
            if (va == surface_->vertsEnd() || vb == surface_->vertsEnd() ||
                vc == surface_->vertsEnd() ||
                surface_->addTriangle(va, vb, vc) == surface_->trisEnd())
                ++refused;
        }
    }
    return refused;
}

template class STLSurfaceBuilder<double>;
template class STLSurfaceBuilder<float>;

}  // namespace Vorn
