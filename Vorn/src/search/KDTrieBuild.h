#pragma once
// The KD-trie's build, shared by its two sources (KDTrie.cpp: the nodes and their edits;
// KDTrieFlat.cpp: the build over a dense view and the flat form): the splitting rules over
// either kind of lists, the readers that give the elements' positions, and a built leaf's table
// of byte references. Internal to the search library.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "search/KDTrie.h"
#include "surface/DenseIndex.h"

namespace Vorn {

namespace kdtrie {

// Leaves of this many vertices or fewer are not split; leaves deeper than this are not split.
constexpr std::size_t kLeafVertices = 10;
constexpr unsigned kMaxSplitDepth = 24;
// Up to this depth the mean rule applies, below it the content rule.
constexpr unsigned kMeanRuleDepth = 4;
// Down to this depth the two subtrees of a branch are built as parallel sections.
constexpr unsigned kParallelDepth = 2;
// Most vertices a narrow leaf's table holds: as many as a byte tells apart.
constexpr std::size_t kNarrowTable = 256;

template <class T>
using Trie = KDTrie<T>;

// The axis of the largest extent; equal extents resolve towards z, then y.
template <class T>
unsigned longestAxis(T dx, T dy, T dz)
{
    if (dx > dy)
        return dx > dz ? 0 : 2;
    return dy > dz ? 1 : 2;
}

template <class T>
unsigned longestAxis(const typename Trie<T>::Box& b)
{
    return longestAxis<T>(b.extent(0), b.extent(1), b.extent(2));
}

template <class T>
typename Trie<T>::Box pointBox(const SVector<3, T>& p)
{
    return Trie<T>::Box::at(p[0], p[1], p[2]);
}

template <class T>
void addPoint(typename Trie<T>::Box& b, const SVector<3, T>& p)
{
    b.add(p[0], p[1], p[2]);
}

// The box of two or three points, grown in their order.
template <class T>
typename Trie<T>::Box boxOf(const SVector<3, T>& p, const SVector<3, T>& q)
{
    auto b = pointBox(p);
    addPoint(b, q);
    return b;
}

template <class T>
typename Trie<T>::Box boxOf(const SVector<3, T>& p, const SVector<3, T>& q, const SVector<3, T>& r)
{
    auto b = boxOf(p, q);
    addPoint(b, r);
    return b;
}

// The least and greatest of two or three coordinates, as the box of their points has them on
// that axis (the same comparisons in the same order, so NaNs fall alike).
template <class T>
std::pair<T, T> rangeOf(T p, T q)
{
    return {std::min(p, q), std::max(p, q)};
}

template <class T>
std::pair<T, T> rangeOf(T p, T q, T r)
{
    return {std::min(std::min(p, q), r), std::max(std::max(p, q), r)};
}

// The elements of a leaf reached through the surface's records.
template <class T>
struct HandleReader {
    using V = typename Trie<T>::VertexIter;
    using E = typename Trie<T>::EdgeIter;
    using Tri = typename Trie<T>::TriangleIter;
    using Box = typename Trie<T>::Box;
    static SVector<3, T> point(const V& v) { return vertexPosition<T>(v); }
    static T coord(const V& v, unsigned a) { return vertexCoord(v->second, a); }
    static Box edgeBox(const E& e)
    {
        return boxOf(point(e->second.halfEdges[0].vertex), point(e->second.halfEdges[1].vertex));
    }
    static Box triangleBox(const Tri& t)
    {
        const FaceHalfEdge<T>& h = t->second.halfEdge;
        return boxOf(point(h(0)->vertex), point(h(1)->vertex), point(h(2)->vertex));
    }
    static std::pair<T, T> edgeRange(const E& e, unsigned a)
    {
        return rangeOf(coord(e->second.halfEdges[0].vertex, a),
                       coord(e->second.halfEdges[1].vertex, a));
    }
    static std::pair<T, T> triangleRange(const Tri& t, unsigned a)
    {
        const FaceHalfEdge<T>& h = t->second.halfEdge;
        return rangeOf(coord(h(0)->vertex, a), coord(h(1)->vertex, a), coord(h(2)->vertex, a));
    }
};

// An edge of the build: the dense indices of its ends and its handle.
template <class T>
struct DenseEdge {
    std::uint32_t a, b;
    typename Surface<T>::EdgeIter edge;
};

// The same elements as dense indices into the arrays of the surface's dense view.
template <class T>
struct DenseReader {
    using V = std::uint32_t;
    using E = std::uint32_t;
    using Tri = std::uint32_t;
    using Box = typename Trie<T>::Box;
    const SVector<3, T>* positions;
    const DenseEdge<T>* edges;
    const typename DenseIndex<T>::Corners* corners;
    const SVector<3, T>& point(V v) const { return positions[v]; }
    T coord(V v, unsigned a) const { return positions[v][a]; }
    Box edgeBox(E e) const { return boxOf(positions[edges[e].a], positions[edges[e].b]); }
    Box triangleBox(Tri t) const
    {
        const auto& c = corners[t];
        return boxOf(positions[c[0]], positions[c[1]], positions[c[2]]);
    }
    std::pair<T, T> edgeRange(E e, unsigned a) const
    {
        return rangeOf(positions[edges[e].a][a], positions[edges[e].b][a]);
    }
    std::pair<T, T> triangleRange(Tri t, unsigned a) const
    {
        const auto& c = corners[t];
        return rangeOf(positions[c[0]][a], positions[c[1]][a], positions[c[2]][a]);
    }
};

inline std::size_t reserved(std::size_t n)
{
    return std::size_t(0.7 * double(n));
}

// Appends h to list unless the list holds it already.
template <class H>
void appendOnce(std::vector<H>& list, const H& h)
{
    if (std::find(list.begin(), list.end(), h) == list.end())
        list.push_back(h);
}

// The child of b on the given side; a null child is first replaced by a new empty leaf.
template <class T>
typename Trie<T>::Node& childOrNewLeaf(typename Trie<T>::Branch& b, bool up)
{
    typename Trie<T>::Node* child = up ? b.above() : b.below();
    if (child != nullptr)
        return *child;
    auto leaf = std::make_unique<typename Trie<T>::Leaf>();
    child = leaf.get();
    if (up)
        b.setAbove(std::move(leaf));
    else
        b.setBelow(std::move(leaf));
    return *child;
}

// Runs lo and up, as two parallel sections when parallel is set.
template <class Lo, class Up>
void bothSides(bool parallel, const Lo& lo, const Up& up)
{
    if (parallel) {
#pragma omp parallel sections num_threads(2)
        {
#pragma omp section
            lo();
#pragma omp section
            up();
        }
        return;
    }
    lo();
    up();
}

// A leaf's table of the vertices its edges and triangles reach, the leaf's own vertices first,
// and the byte references into it: a small open hash of the table's vertices, twice its room,
// finds those listed already.
class VertexTable {
public:
    // The table starts with its first `size` vertices and has room for kNarrowTable.
    VertexTable(std::uint32_t* table, std::uint32_t size, std::uint8_t* refs)
        : table_(table), size_(size), refs_(refs)
    {
        keys_.fill(kEmpty);
        for (std::uint32_t i = 0; i < size; ++i) {
            const unsigned h = find(table[i]);
            keys_[h] = table[i];
            values_[h] = std::uint8_t(i);
        }
    }
    // Appends the reference of vertex v, adding v to the table; false once the table is full.
    [[gnu::always_inline]] bool add(std::uint32_t v)
    {
        const unsigned h = find(v);
        if (keys_[h] == kEmpty) {
            if (size_ == kNarrowTable)
                return false;
            keys_[h] = v;
            values_[h] = std::uint8_t(size_);
            table_[size_++] = v;
        }
        *refs_++ = values_[h];
        return true;
    }
    std::uint32_t size() const { return size_; }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // no dense index
    static constexpr unsigned kBits = 9;
    static constexpr unsigned kMask = (1u << kBits) - 1;
    // The slot of v, or the empty slot where it belongs.
    [[gnu::always_inline]] unsigned find(std::uint32_t v) const
    {
        unsigned h = (v * 0x9E3779B1u) >> (32 - kBits);
        while (keys_[h] != kEmpty && keys_[h] != v)
            h = (h + 1) & kMask;
        return h;
    }
    std::uint32_t* table_;
    std::uint32_t size_;
    std::uint8_t* refs_;
    std::array<std::uint32_t, 1u << kBits> keys_;
    std::array<std::uint8_t, 1u << kBits> values_;
};

// A leaf's block as builtLists makes it: the table's length, whether the leaf is wide and the
// number of byte references, then those references packed four to a word, then the table.
constexpr std::size_t kBuiltHeader = 3;
struct BuiltBlock {
    const std::uint32_t* p;
    std::uint32_t tableSize() const { return p[0]; }
    bool wide() const { return p[1] != 0; }
    std::uint32_t numRefs() const { return p[2]; }
    const std::uint8_t* refs() const
    {
        return reinterpret_cast<const std::uint8_t*>(p + kBuiltHeader);
    }
    const std::uint32_t* table() const { return p + kBuiltHeader + (numRefs() + 3) / 4; }
};

}  // namespace kdtrie

template <class T>
struct KDTrie<T>::Geometry {
    explicit Geometry(const Surface<T>& s);
    std::unique_ptr<const DenseIndex<T>> dense;
    Array<kdtrie::DenseEdge<T>> edges;
};

// The splitting rules, over a leaf's lists of either kind: a Reader (HandleReader or
// DenseReader) gives the elements' positions and boxes.
template <class T>
struct KDTrie<T>::Build {
    template <class R>
    using ListsOf = Lists<typename R::V, typename R::E, typename R::Tri>;

    // How a leaf is split: distributed on axis at value, or (slab) copied whole to one side of
    // the plane at value, the other side null.
    struct Plan {
        unsigned axis;
        T value;
        enum { distribute, copyBelow, copyAbove } kind;
    };

    template <class R>
    static T meanCoordinate(const ListsOf<R>& l, const R& r, unsigned a)
    {
        T sum = 0;
        for (const auto& v : l.vertices)
            sum = sum + r.coord(v, a);
        return sum / T(l.vertices.size());
    }

    template <class R>
    static Plan meanPlan(const ListsOf<R>& l, const R& r, const Box& box)
    {
        const unsigned a = kdtrie::longestAxis<T>(box);
        return Plan{a, meanCoordinate(l, r, a), Plan::distribute};
    }

    template <class R>
    static Plan plan(const ListsOf<R>& l, const R& r, const Box& box, unsigned depth)
    {
        if (depth <= kdtrie::kMeanRuleDepth || l.vertices.empty())
            return meanPlan(l, r, box);

        // Content rule: the box of the vertices (V) grown by the triangles' corners (C).
        Box v = kdtrie::pointBox(r.point(l.vertices.front()));
        for (const auto& p : l.vertices)
            kdtrie::addPoint(v, r.point(p));
        Box c = v;
        for (const auto& t : l.triangles)
            c.add(r.triangleBox(t));

        const T eps = T(1e-6);
        T bestVolume = 0;
        unsigned bestAxis = 0;
        T bestCut = 0;
        for (unsigned a = 0; a < 3; ++a) {
            const T lowerGap = c.lo(a) - box.lo(a);
            const T upperGap = box.hi(a) - c.hi(a);
            T thickness;
            T cut;
            if (lowerGap > upperGap && lowerGap > 0) {
                thickness = lowerGap;
                cut = c.lo(a) - eps;
            } else if (upperGap > 0) {
                thickness = upperGap;
                cut = c.hi(a) + eps;
            } else {
                continue;
            }
            const T volume = thickness * box.extent((a + 1) % 3) * box.extent((a + 2) % 3);
            if (volume > bestVolume) {
                bestVolume = volume;
                bestAxis = a;
                bestCut = cut;
            }
        }
        if (bestVolume > T(0.3) * (box.extent(0) * box.extent(1) * box.extent(2))) {
            const unsigned a = bestAxis;
            const T s = std::min(std::max(bestCut, box.lo(a)), box.hi(a));
            return Plan{a, s, s < c.hi(a) ? Plan::copyAbove : Plan::copyBelow};
        }

        // Midpoint rule: between the middle of V and the mean, on V's longest axis.
        const unsigned a = kdtrie::longestAxis<T>(v);
        const T m = meanCoordinate(l, r, a);
        return Plan{a, ((v.lo(a) + T(0.5) * v.extent(a)) + m) * T(0.5), Plan::distribute};
    }

    // Sends each element of in to out[0], out[1] or both as sides(x) has bit 1, bit 2 or both
    // set, keeping the order of in. Each out list has the room a list that reserved 70
    // percent of in and then took its elements one by one would have; the elements go straight to
    // their places.
    template <class X, class Sides>
    static void split(const std::vector<X>& in, std::vector<X>& below, std::vector<X>& above,
                      const Sides& sides)
    {
        thread_local std::vector<std::uint8_t> side;
        side.resize(in.size());
        std::size_t count[2] = {0, 0};
        for (std::size_t k = 0; k < in.size(); ++k) {
            const unsigned f = sides(in[k]);
            side[k] = std::uint8_t(f);
            count[0] += f & 1;
            count[1] += f >> 1;
        }
        const std::size_t r = kdtrie::reserved(in.size());
        std::vector<X>* out[2] = {&below, &above};
        for (int i = 0; i < 2; ++i) {
            // A vector grows by its size when full (to 1 when empty).
            std::size_t room = r;
            while (room < count[i])
                room += std::max<std::size_t>(room, 1);
            out[i]->reserve(room);
            out[i]->resize(count[i]);
        }
        X* lo = below.data();
        X* up = above.data();
        for (std::size_t k = 0; k < in.size(); ++k) {
            if (side[k] & 1)
                *lo++ = in[k];
            if (side[k] & 2)
                *up++ = in[k];
        }
    }

    // The lists below and above the plane at s on axis a, each in the order of l.
    template <class R>
    static std::array<ListsOf<R>, 2> distribute(const ListsOf<R>& l, const R& r, unsigned a, T s)
    {
        std::array<ListsOf<R>, 2> out;
        split(l.vertices, out[0].vertices, out[1].vertices,
              [&](const auto& v) { return r.coord(v, a) < s ? 1u : 2u; });
        auto sides = [s](std::pair<T, T> range) {
            return unsigned(range.first < s) | unsigned(range.second >= s) << 1;
        };
        split(l.edges, out[0].edges, out[1].edges,
              [&](const auto& e) { return sides(r.edgeRange(e, a)); });
        split(l.triangles, out[0].triangles, out[1].triangles,
              [&](const auto& t) { return sides(r.triangleRange(t, a)); });
        return out;
    }

    // The bounding box of everything listed; inverted for empty lists.
    template <class R>
    static Box content(const ListsOf<R>& l, const R& r)
    {
        Box c = Box::empty();
        for (const auto& v : l.vertices)
            kdtrie::addPoint(c, r.point(v));
        for (const auto& e : l.edges)
            c.add(r.edgeBox(e));
        for (const auto& t : l.triangles)
            c.add(r.triangleBox(t));
        return c;
    }

    // The branch that the plan makes of l, its children made by child(lists, box) for each side
    // that is not null: below, then above, or both as parallel sections when parallel is set.
    // With release set, l is emptied as soon as the sides have their lists, so that a subtree
    // under construction holds no lists of its ancestors.
    template <class R, class Child>
    static std::unique_ptr<Branch> apply(const Plan& p, const ListsOf<R>& l, const R& r,
                                         const Box& box, bool parallel, ListsOf<R>* release,
                                         const Child& child)
    {
        const Box lowBox = box.below(p.axis, p.value);
        const Box highBox = box.above(p.axis, p.value);
        std::unique_ptr<Node> lo, up;
        if (p.kind != Plan::distribute) {
            // A copy, as a leaf copy holds its lists without spare room.
            ListsOf<R> whole(l);
            if (release != nullptr)
                *release = ListsOf<R>();
            (p.kind == Plan::copyBelow ? lo : up) =
                child(std::move(whole), p.kind == Plan::copyBelow ? lowBox : highBox);
        } else {
            std::array<ListsOf<R>, 2> sides = distribute(l, r, p.axis, p.value);
            if (release != nullptr)
                *release = ListsOf<R>();
            kdtrie::bothSides(
                parallel, [&] { lo = child(std::move(sides[0]), lowBox); },
                [&] { up = child(std::move(sides[1]), highBox); });
        }
        return std::make_unique<Branch>(p.axis, p.value, std::move(lo), std::move(up));
    }

    // The subtree of a leaf of lists l at the given box and depth: split while it holds more than
    // 10 vertices, the root whatever it holds, down to depth 24, the two subtrees of a split down
    // to depth 2 as parallel sections; what stays a leaf is made by leaf(lists).
    template <class R, class MakeLeaf>
    static std::unique_ptr<Node> grow(ListsOf<R>&& l, const R& r, const Box& box, unsigned depth,
                                      const MakeLeaf& leaf)
    {
        if (depth > 0 &&
            (l.vertices.size() <= kdtrie::kLeafVertices || depth > kdtrie::kMaxSplitDepth))
            return leaf(std::move(l));
        const Plan p = plan(l, r, box, depth);
        return apply(p, l, r, box, depth + 1 <= kdtrie::kParallelDepth, &l,
                     [&](ListsOf<R>&& side, const Box& b) {
                         return grow(std::move(side), r, b, depth + 1, leaf);
                     });
    }

    // A leaf of handle lists, as a split makes it.
    static std::unique_ptr<Node> plainLeaf(HandleLists&& l, const Box&)
    {
        auto leaf = std::make_unique<Leaf>();
        leaf->lists_ = std::move(l);
        return leaf;
    }

    // A final leaf of handle lists.
    static std::unique_ptr<Node> handleLeaf(HandleLists&& l)
    {
        auto leaf = plainLeaf(std::move(l), Box());
        static_cast<Leaf&>(*leaf).refreshContent();
        return leaf;
    }

    // out[k] = handle(in[k]), out with the room of in.
    template <class H, class F>
    static void handlesOf(const std::vector<std::uint32_t>& in, std::vector<H>& out,
                          const F& handle)
    {
        out.reserve(in.capacity());
        out.resize(in.size());
        for (std::size_t k = 0; k < in.size(); ++k)
            out[k] = handle(in[k]);
    }

    // A final leaf of the build: the handles of its dense indices (each list with the room its
    // dense list had, as the splits reserved it), its content, and the dense indices for
    // the flat form.
    static std::unique_ptr<Node> denseLeaf(ListsOf<kdtrie::DenseReader<T>>&& l,
                                           const kdtrie::DenseReader<T>& r, const Geometry& g)
    {
        auto leaf = std::make_unique<Leaf>();
        const VertexIter* vs = g.dense->vertices().data();
        const TriangleIter* ts = g.dense->triangles().data();
        handlesOf(l.vertices, leaf->lists_.vertices, [vs](std::uint32_t v) { return vs[v]; });
        handlesOf(l.edges, leaf->lists_.edges, [&g](std::uint32_t e) { return g.edges[e].edge; });
        handlesOf(l.triangles, leaf->lists_.triangles, [ts](std::uint32_t t) { return ts[t]; });
        leaf->content_ = content(l, r);
        leaf->contentKnown_ = true;
        leaf->built_ = builtLists(l, g);
        return leaf;
    }

    // The leaf's part of the flat form (see Leaf::built_), made here, where the splits have just
    // read its elements, rather than when the leaves are laid out.
    static std::unique_ptr<std::uint32_t[]> builtLists(const ListsOf<kdtrie::DenseReader<T>>& l,
                                                       const Geometry& g)
    {
        const kdtrie::DenseEdge<T>* edges = g.edges.data();
        const typename DenseIndex<T>::Corners* corners = g.dense->corners().data();
        const std::size_t nv = l.vertices.size();
        const std::size_t n = 2 * l.edges.size() + 3 * l.triangles.size();
        if (nv <= kdtrie::kNarrowTable) {
            const std::size_t words = (n + 3) / 4;
            std::unique_ptr<std::uint32_t[]> b(
                new std::uint32_t[kdtrie::kBuiltHeader + words + nv +
                                  std::min(n, kdtrie::kNarrowTable)]);
            std::uint32_t* table = b.get() + kdtrie::kBuiltHeader + words;
            std::copy(l.vertices.begin(), l.vertices.end(), table);
            kdtrie::VertexTable t(table, std::uint32_t(nv),
                                  reinterpret_cast<std::uint8_t*>(b.get() + kdtrie::kBuiltHeader));
            bool narrow = true;
            for (std::size_t i = 0; narrow && i < l.edges.size(); ++i)
                narrow = t.add(edges[l.edges[i]].a) && t.add(edges[l.edges[i]].b);
            for (std::size_t i = 0; narrow && i < l.triangles.size(); ++i)
                narrow = t.add(corners[l.triangles[i]][0]) && t.add(corners[l.triangles[i]][1]) &&
                         t.add(corners[l.triangles[i]][2]);
            if (narrow) {
                b[0] = t.size();
                b[1] = 0;
                b[2] = std::uint32_t(n);
                return b;
            }
        }
        // Too many vertices for a byte: the references themselves after the own vertices.
        std::unique_ptr<std::uint32_t[]> b(new std::uint32_t[kdtrie::kBuiltHeader + nv + n]);
        b[0] = std::uint32_t(nv + n);
        b[1] = 1;
        b[2] = 0;
        std::uint32_t* out =
            std::copy(l.vertices.begin(), l.vertices.end(), b.get() + kdtrie::kBuiltHeader);
        for (std::uint32_t e : l.edges) {
            *out++ = edges[e].a;
            *out++ = edges[e].b;
        }
        for (std::uint32_t tri : l.triangles)
            for (unsigned j = 0; j < 3; ++j)
                *out++ = corners[tri][j];
        return b;
    }
};

}  // namespace Vorn
