#include "search/KDTrie.h"
#include "platform/Console.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace Vorn {

namespace {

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

std::size_t reserved(std::size_t n)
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

}  // namespace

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

template <class T>
struct KDTrie<T>::Geometry {
    explicit Geometry(const Surface<T>& s);
    std::unique_ptr<const DenseIndex<T>> dense;
    Array<DenseEdge<T>> edges;
};

// The splitting rules, over a leaf's lists of either kind: a Reader (HandleReader or DenseReader)
// gives the elements' positions and boxes.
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
        const unsigned a = longestAxis<T>(box);
        return Plan{a, meanCoordinate(l, r, a), Plan::distribute};
    }

    template <class R>
    static Plan plan(const ListsOf<R>& l, const R& r, const Box& box, unsigned depth)
    {
        if (depth <= kMeanRuleDepth || l.vertices.empty())
            return meanPlan(l, r, box);

        // Content rule: the box of the vertices (V) grown by the triangles' corners (C).
        Box v = pointBox(r.point(l.vertices.front()));
        for (const auto& p : l.vertices)
            addPoint(v, r.point(p));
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
        const unsigned a = longestAxis<T>(v);
        const T m = meanCoordinate(l, r, a);
        return Plan{a, ((v.lo(a) + T(0.5) * v.extent(a)) + m) * T(0.5), Plan::distribute};
    }

    // Sends each element of in to out[0], out[1] or both as sides(x) has bit 1, bit 2 or both
    // set, keeping the order of in. Each out list has the room a list that reserved 70 percent of
    // in and then took its elements one by one would have; the elements go straight to their
    // places.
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
        const std::size_t r = reserved(in.size());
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
            addPoint(c, r.point(v));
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
            bothSides(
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
        if (depth > 0 && (l.vertices.size() <= kLeafVertices || depth > kMaxSplitDepth))
            return leaf(std::move(l));
        const Plan p = plan(l, r, box, depth);
        return apply(p, l, r, box, depth + 1 <= kParallelDepth, &l,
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
    // dense list had, as the splits reserved it), its content, and the dense indices for the flat
    // form.
    static std::unique_ptr<Node> denseLeaf(ListsOf<DenseReader<T>>&& l, const DenseReader<T>& r,
                                           const Geometry& g)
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
    static std::unique_ptr<std::uint32_t[]> builtLists(const ListsOf<DenseReader<T>>& l,
                                                       const Geometry& g)
    {
        const DenseEdge<T>* edges = g.edges.data();
        const typename DenseIndex<T>::Corners* corners = g.dense->corners().data();
        const std::size_t nv = l.vertices.size();
        const std::size_t n = 2 * l.edges.size() + 3 * l.triangles.size();
        if (nv <= kNarrowTable) {
            const std::size_t words = (n + 3) / 4;
            std::unique_ptr<std::uint32_t[]> b(
                new std::uint32_t[kBuiltHeader + words + nv + std::min(n, kNarrowTable)]);
            std::uint32_t* table = b.get() + kBuiltHeader + words;
            std::copy(l.vertices.begin(), l.vertices.end(), table);
            VertexTable t(table, std::uint32_t(nv),
                          reinterpret_cast<std::uint8_t*>(b.get() + kBuiltHeader));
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
        std::unique_ptr<std::uint32_t[]> b(new std::uint32_t[kBuiltHeader + nv + n]);
        b[0] = std::uint32_t(nv + n);
        b[1] = 1;
        b[2] = 0;
        std::uint32_t* out =
            std::copy(l.vertices.begin(), l.vertices.end(), b.get() + kBuiltHeader);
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

// Box

template <class T>
bool KDTrie<T>::Box::touches(const Box& b) const
{
    for (unsigned a = 0; a < 3; ++a)
        if (!(hi(a) >= b.lo(a) && b.hi(a) >= lo(a)))
            return false;
    return true;
}

template <class T>
typename KDTrie<T>::Box KDTrie<T>::Box::below(unsigned a, T s) const
{
    Box b = *this;
    b.setHi(a, s);
    return b;
}

template <class T>
typename KDTrie<T>::Box KDTrie<T>::Box::above(unsigned a, T s) const
{
    Box b = *this;
    b.setLo(a, s);
    return b;
}

// Leaf

template <class T>
KDTrie<T>::Leaf::Leaf(int nv, int ne, int nt)
{
    lists_.vertices.reserve(std::size_t(std::max(nv, 0)));
    lists_.edges.reserve(std::size_t(std::max(ne, 0)));
    lists_.triangles.reserve(std::size_t(std::max(nt, 0)));
}

template <class T>
KDTrie<T>::Leaf::Leaf(const Surface<T>& surface)
{
    lists_.vertices.reserve(surface.numVertices());
    lists_.edges.reserve(surface.numEdges());
    lists_.triangles.reserve(surface.numTriangles());
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v)
        lists_.vertices.push_back(v);
    for (auto e = surface.edgesBegin(); e != surface.edgesEnd(); ++e)
        lists_.edges.push_back(e);
    for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
        lists_.triangles.push_back(t);
}

template <class T>
KDTrie<T>::Leaf::Leaf(const std::vector<VertexIter>& v, const std::vector<EdgeIter>& e,
                      const std::vector<TriangleIter>& t)
    : lists_{v, e, t}
{}

template <class T>
void KDTrie<T>::Leaf::refreshContent()
{
    content_ = Build::content(lists_, HandleReader<T>());
    contentKnown_ = true;
}

template <class T>
void KDTrie<T>::Leaf::addVertex(VertexIter v)
{
    appendOnce(lists_.vertices, v);
    addPoint(content_, HandleReader<T>::point(v));
}

template <class T>
void KDTrie<T>::Leaf::addEdge(EdgeIter e)
{
    appendOnce(lists_.edges, e);
    content_.add(HandleReader<T>::edgeBox(e));
}

template <class T>
void KDTrie<T>::Leaf::addTriangle(TriangleIter t)
{
    appendOnce(lists_.triangles, t);
    content_.add(HandleReader<T>::triangleBox(t));
}

template <class T>
std::unique_ptr<typename KDTrie<T>::Branch> KDTrie<T>::Leaf::splitMean(const Box& box) const
{
    const HandleReader<T> r;
    return Build::apply(Build::meanPlan(lists_, r, box), lists_, r, box, false, nullptr,
                        &Build::plainLeaf);
}

template <class T>
std::unique_ptr<typename KDTrie<T>::Branch> KDTrie<T>::Leaf::split(const Box& box,
                                                                   unsigned depth) const
{
    const HandleReader<T> r;
    return Build::apply(Build::plan(lists_, r, box, depth), lists_, r, box, false, nullptr,
                        &Build::plainLeaf);
}

// Branch

template <class T>
KDTrie<T>::Branch::Branch(unsigned axis, T splitValue, std::unique_ptr<Node> below,
                          std::unique_ptr<Node> above)
    : axis_(axis), splitValue_(splitValue), below_(std::move(below)), above_(std::move(above))
{}

template <class T>
typename KDTrie<T>::Branch& KDTrie<T>::Branch::operator=(const Branch& other)
{
    if (this != &other) {
        below_.reset();
        above_.reset();
        copyFrom(other);
    }
    return *this;
}

template <class T>
void KDTrie<T>::Branch::copyFrom(const Branch& other)
{
    axis_ = other.axis_;
    splitValue_ = other.splitValue_;
    below_.reset();
    above_.reset();
    auto copy = [](const std::unique_ptr<Node>& n) -> std::unique_ptr<Node> {
        if (!n)
            return nullptr;
        if (n->isBranch())
            return std::make_unique<Branch>(static_cast<const Branch&>(*n));
        return std::make_unique<Leaf>(static_cast<const Leaf&>(*n));
    };
    below_ = copy(other.below_);
    above_ = copy(other.above_);
}

template <class T>
bool KDTrie<T>::Branch::hasEmptyChild() const
{
    for (const Node* n : {below_.get(), above_.get()})
        if (n == nullptr || (n->isLeaf() && static_cast<const Leaf*>(n)->vertices().empty()))
            return true;
    return false;
}

template <class T>
void KDTrie<T>::Branch::splitChildren(Box box, unsigned depth)
{
    const unsigned d = depth + 1;
    const Box boxes[2] = {box.below(axis_, splitValue_), box.above(axis_, splitValue_)};
    std::unique_ptr<Node>* slots[2] = {&below_, &above_};
    // A leaf child grows its subtree; a branch child splits its own children.
    auto side = [&](int i) {
        std::unique_ptr<Node>& slot = *slots[i];
        if (!slot)
            return;
        if (slot->isBranch()) {
            static_cast<Branch&>(*slot).splitChildren(boxes[i], d);
            return;
        }
        Leaf& leaf = static_cast<Leaf&>(*slot);
        if (leaf.lists_.vertices.size() > kLeafVertices && d <= kMaxSplitDepth)
            slot = Build::grow(HandleLists(std::move(leaf.lists_)), HandleReader<T>(), boxes[i], d,
                               &Build::handleLeaf);
        else
            leaf.refreshContent();
    };
    bothSides(
        d <= kParallelDepth, [&] { side(0); }, [&] { side(1); });
}

// Trie

template <class T>
KDTrie<T>& KDTrie<T>::operator=(const KDTrie& other)
{
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

template <class T>
void KDTrie<T>::copyFrom(const KDTrie& other)
{
    box_ = other.box_;
    root_ = other.root_ ? std::make_unique<Branch>(*other.root_) : nullptr;
    // The copied nodes lie in the same order, so the flat form holds for them once its leaves
    // name the copies.
    flat_ = other.flat_;
    flatLeaves_ = other.flatLeaves_;
    form_ = other.form_;
    pointFlatLeaves();
}

template <class T>
KDTrie<T>::Geometry::Geometry(const Surface<T>& s) : edges(std::size_t(s.numEdges()))
{
    // The walk of the edge map beside the making of the dense view, both waiting on memory; the
    // edges' ends are noted by vertex id until the view can give their dense indices.
#pragma omp parallel sections num_threads(2)
    {
#pragma omp section
        dense = std::make_unique<const DenseIndex<T>>(s);
#pragma omp section
        {
            std::size_t k = 0;
            for (auto e = s.edgesBegin(); k < edges.size(); ++e, ++k)
                edges[k] = DenseEdge<T>{e->second.halfEdges[0].vertex->first,
                                        e->second.halfEdges[1].vertex->first, e};
        }
    }
    // Ids to dense indices through a table of the ids' range where it is small enough, which
    // spares the view's general lookup two calls an edge; else through that lookup.
    const auto& vs = dense->vertices();
    const std::uint64_t reach = vs.empty() ? 0 : std::uint64_t(vs.back()->first) + 1;
    if (reach <= 2 * std::uint64_t(vs.size()) + 4096) {
        std::vector<std::uint32_t> index(std::size_t(reach), DenseIndex<T>::kNone);
        for (std::size_t k = 0; k < vs.size(); ++k)
            index[vs[k]->first] = std::uint32_t(k);
        auto at = [&](std::uint32_t id) { return id < reach ? index[id] : DenseIndex<T>::kNone; };
        for (DenseEdge<T>& e : edges) {
            e.a = at(e.a);
            e.b = at(e.b);
        }
    } else {
        for (DenseEdge<T>& e : edges) {
            e.a = dense->vertexIndex(e.a);
            e.b = dense->vertexIndex(e.b);
        }
    }
}

template <class T>
void KDTrie<T>::clearFlat()
{
    flat_.clear();
    flatLeaves_.clear();
    form_.reset();
}

template <class T>
void KDTrie<T>::flatten(const Geometry& g)
{
    flat_.clear();
    flatLeaves_.clear();
    std::vector<Leaf*> leaves;
    if (root_)
        appendFlat(root_.get(), leaves);
    flat_.shrink_to_fit();
    flatLeaves_.shrink_to_fit();
    auto form = std::make_shared<FlatForm>();
    const FlatLeaf last = flatLeaves_.empty() ? FlatLeaf{} : flatLeaves_.back();
    form->positions.resize(std::size_t(last.vertices) + last.numVertices);
    if (!leaves.empty()) {
        const BuiltBlock b{leaves.back()->built_.get()};
        form->slots.resize(std::size_t(last.slots) + b.tableSize());
        form->refs.resize(std::size_t(last.refs) + b.numRefs());
    }

    // Two halves of the leaves, on two threads for large tries: first the positions in leaf
    // order (every vertex lies in one leaf), then, once every vertex has its position, the
    // leaves' tables in positions and their references.
    const std::size_t n = leaves.size();
    const std::size_t ranges[3] = {0, n / 2, n};
    const bool parallel = n > 4096;
    std::vector<std::uint32_t> slotOf(g.dense->numVertices());
    const SVector<3, T>* p = g.dense->positions().data();
    auto place = [&](int h) {
        for (std::size_t k = ranges[h]; k < ranges[h + 1]; ++k) {
            const FlatLeaf& f = flatLeaves_[k];
            const std::uint32_t* vs = BuiltBlock{leaves[k]->built_.get()}.table();
            for (std::uint32_t i = 0; i < f.numVertices; ++i) {
                slotOf[vs[i]] = f.vertices + i;
                form->positions[f.vertices + i] = p[vs[i]];
            }
        }
    };
    bothSides(
        parallel, [&] { place(0); }, [&] { place(1); });
    auto fill = [&](int h) {
        for (std::size_t k = ranges[h]; k < ranges[h + 1]; ++k) {
            const FlatLeaf& f = flatLeaves_[k];
            const BuiltBlock b{leaves[k]->built_.get()};
            std::uint32_t* out = form->slots.data() + f.slots;
            const std::uint32_t* table = b.table();
            for (std::uint32_t i = 0; i < b.tableSize(); ++i)
                out[i] = slotOf[table[i]];
            std::copy(b.refs(), b.refs() + b.numRefs(), form->refs.begin() + f.refs);
            leaves[k]->built_.reset();
        }
    };
    bothSides(
        parallel, [&] { fill(0); }, [&] { fill(1); });
    form_ = std::move(form);
}

template <class T>
std::size_t KDTrie<T>::flatBytes() const
{
    std::size_t n = flat_.capacity() * sizeof(FlatNode) + flatLeaves_.capacity() * sizeof(FlatLeaf);
    if (form_)
        n += form_->positions.capacity() * sizeof(SVector<3, T>) +
             form_->slots.capacity() * sizeof(std::uint32_t) +
             form_->refs.capacity() * sizeof(std::uint8_t);
    return n;
}

template <class T>
void KDTrie<T>::appendFlat(Node* n, std::vector<Leaf*>& leaves)
{
    flat_.push_back(FlatNode{T(0), FlatNode::kNull, 0});
    if (n == nullptr)
        return;
    if (n->isLeaf()) {
        const Leaf& l = static_cast<const Leaf&>(*n);
        flat_.back().kind = FlatNode::kLeaf;
        flat_.back().above = std::uint32_t(flatLeaves_.size());
        // Where the leaf's vertices, table and references start, each after the previous
        // leaf's; flatten fills them in.
        FlatLeaf f{
            l.content(), &l, 0, 0, 0, 0, 0, 0, l.contentKnown(), BuiltBlock{l.built_.get()}.wide()};
        if (!flatLeaves_.empty()) {
            const FlatLeaf& p = flatLeaves_.back();
            const BuiltBlock pb{leaves.back()->built_.get()};
            const std::uint64_t ends[3] = {std::uint64_t(p.vertices) + p.numVertices,
                                           p.slots + std::uint64_t(pb.tableSize()),
                                           p.refs + std::uint64_t(pb.numRefs())};
            for (std::uint64_t e : ends)
                if (e > std::numeric_limits<std::uint32_t>::max())
                    throw std::length_error("KDTrie: too many elements for the flat form");
            f.vertices = std::uint32_t(ends[0]);
            f.slots = std::uint32_t(ends[1]);
            f.refs = std::uint32_t(ends[2]);
        }
        f.numVertices = std::uint32_t(l.vertices().size());
        f.numEdges = std::uint32_t(l.edges().size());
        f.numTriangles = std::uint32_t(l.triangles().size());
        flatLeaves_.push_back(f);
        leaves.push_back(static_cast<Leaf*>(n));
        return;
    }
    auto& b = static_cast<Branch&>(*n);
    const std::size_t self = flat_.size() - 1;
    flat_[self].kind = b.axis();
    flat_[self].splitValue = b.splitValue();
    appendFlat(b.below(), leaves);
    flat_[self].above = std::uint32_t(flat_.size());
    appendFlat(b.above(), leaves);
}

template <class T>
void KDTrie<T>::pointFlatLeaves()
{
    // The leaves in the order appendFlat met them: depth first, below before above.
    std::size_t k = 0;
    std::vector<const Node*> stack;
    if (!flatLeaves_.empty() && root_)
        stack.push_back(root_.get());
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n == nullptr)
            continue;
        if (n->isLeaf()) {
            flatLeaves_[k++].node = static_cast<const Leaf*>(n);
            continue;
        }
        const Branch& b = static_cast<const Branch&>(*n);
        stack.push_back(b.above());
        stack.push_back(b.below());
    }
}

template <class T>
void KDTrie<T>::clear()
{
    root_.reset();
    clearFlat();
    maxDepth_ = 0;
    numLeaves_ = 0;
    box_ = Box();
}

template <class T>
void KDTrie<T>::build(const Surface<T>& surface)
{
    clear();
    if (surface.numVertices() == 0)
        return;
    const Geometry g(surface);
    const DenseReader<T> r{g.dense->positions().data(), g.edges.data(), g.dense->corners().data()};

    const auto& p = g.dense->positions();
    Box b = pointBox(p.front());
    for (const SVector<3, T>& v : p)
        addPoint(b, v);
    box_ = b;

    // The whole surface as one leaf of dense indices, in map order.
    typename Build::template ListsOf<DenseReader<T>> whole;
    whole.vertices.resize(g.dense->numVertices());
    whole.edges.resize(g.edges.size());
    whole.triangles.resize(g.dense->numTriangles());
    std::iota(whole.vertices.begin(), whole.vertices.end(), 0u);
    std::iota(whole.edges.begin(), whole.edges.end(), 0u);
    std::iota(whole.triangles.begin(), whole.triangles.end(), 0u);
    std::unique_ptr<Node> root = Build::grow(
        std::move(whole), r, box_, 0, [&](typename Build::template ListsOf<DenseReader<T>>&& l) {
            return Build::denseLeaf(std::move(l), r, g);
        });
    root_.reset(static_cast<Branch*>(root.release()));
    flatten(g);
}

namespace {

// Adds a feature of box fb to every leaf (or null child, which becomes a leaf) whose closed box
// touches fb, below node n of box nb.
template <class T, class Add>
void insertTouching(typename Trie<T>::Node& n, const typename Trie<T>::Box& nb,
                    const typename Trie<T>::Box& fb, const Add& add)
{
    using Leaf = typename Trie<T>::Leaf;
    using Branch = typename Trie<T>::Branch;
    if (n.isLeaf()) {
        add(static_cast<Leaf&>(n));
        return;
    }
    Branch& b = static_cast<Branch&>(n);
    const typename Trie<T>::Box boxes[2] = {nb.above(b.axis(), b.splitValue()),
                                            nb.below(b.axis(), b.splitValue())};
    for (int i = 0; i < 2; ++i) {
        if (!boxes[i].touches(fb))
            continue;
        insertTouching<T>(childOrNewLeaf<T>(b, i == 0), boxes[i], fb, add);
    }
}

}  // namespace

template <class T>
void KDTrie<T>::insertTriangle(TriangleIter t)
{
    if (!root_)
        return;
    // The flat form knows the surface as it was at the build.
    clearFlat();
    const Box tb = HandleReader<T>::triangleBox(t);
    box_.add(tb);
    insertTouching<T>(*root_, box_, tb, [&](Leaf& l) { l.addTriangle(t); });

    // Its edges and vertices, which may be new to the surface as well.
    HalfEdge<T>* h = t->second.halfEdge;
    for (int i = 0; i < 3; ++i, h = h->next) {
        const EdgeIter e = h->edge;
        insertTouching<T>(*root_, box_, HandleReader<T>::edgeBox(e),
                          [&](Leaf& l) { l.addEdge(e); });
        const VertexIter v = h->vertex;
        Node* n = root_.get();
        while (n->isBranch()) {
            Branch& b = static_cast<Branch&>(*n);
            n = &childOrNewLeaf<T>(b, vertexCoord(v->second, b.axis()) >= b.splitValue());
        }
        static_cast<Leaf&>(*n).addVertex(v);
    }
}

template <class T>
void KDTrie<T>::collectStatistics(const Node* n, unsigned depth) const
{
    maxDepth_ = std::max<std::uint32_t>(maxDepth_, depth);
    if (n->isLeaf()) {
        ++numLeaves_;
        return;
    }
    const Branch* b = static_cast<const Branch*>(n);
    if (b->below() != nullptr)
        collectStatistics(b->below(), depth + 1);
    if (b->above() != nullptr)
        collectStatistics(b->above(), depth + 1);
}

template <class T>
void KDTrie<T>::printStatistics() const
{
    maxDepth_ = 0;
    numLeaves_ = 0;
    if (root_)
        collectStatistics(root_.get(), 0);
    writeConsoleLine(ConsoleStream::err, consoleText("Trie has ", numLeaves_,
                                                     " leaves and a maximum depth of ", maxDepth_));
}

template class KDTrie<double>;
template class KDTrie<float>;

}  // namespace Vorn
