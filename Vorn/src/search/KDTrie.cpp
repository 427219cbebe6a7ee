#include "search/KDTrie.h"
#include "platform/Console.h"

#include <algorithm>

namespace Vorn {

namespace {

// Leaves of this many vertices or fewer are not split; leaves deeper than this are not split.
constexpr std::size_t kLeafVertices = 10;
constexpr unsigned kMaxSplitDepth = 24;
// Up to this depth the mean rule applies, below it the content rule.
constexpr unsigned kMeanRuleDepth = 4;
// Down to this depth the two subtrees of a branch are built as parallel sections.
constexpr unsigned kParallelDepth = 2;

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
const Vertex<T>& edgeEnd(typename Trie<T>::EdgeIter e, int i)
{
    return e->second.halfEdges[i].vertex->second;
}

template <class T>
const Vertex<T>& corner(typename Trie<T>::TriangleIter t, unsigned i)
{
    return t->second.halfEdge(i)->vertex->second;
}

template <class T>
typename Trie<T>::Box vertexBox(const Vertex<T>& v)
{
    return Trie<T>::Box::at(v.x, v.y, v.z);
}

template <class T>
typename Trie<T>::Box edgeBox(typename Trie<T>::EdgeIter e)
{
    auto b = vertexBox(edgeEnd<T>(e, 0));
    const Vertex<T>& v = edgeEnd<T>(e, 1);
    b.add(v.x, v.y, v.z);
    return b;
}

template <class T>
typename Trie<T>::Box triangleBox(typename Trie<T>::TriangleIter t)
{
    auto b = vertexBox(corner<T>(t, 0));
    for (unsigned i = 1; i < 3; ++i) {
        const Vertex<T>& v = corner<T>(t, i);
        b.add(v.x, v.y, v.z);
    }
    return b;
}

template <class T>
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

// Builds the subtrees of the branches lo and up (either may be null) below the given depth, as
// two parallel sections when both exist and parallel is set.
template <class T>
void splitSubtrees(typename Trie<T>::Branch* lo, const typename Trie<T>::Box& lowBox,
                   typename Trie<T>::Branch* up, const typename Trie<T>::Box& highBox,
                   unsigned depth, bool parallel)
{
    if (parallel && lo != nullptr && up != nullptr) {
#pragma omp parallel sections num_threads(2)
        {
#pragma omp section
            lo->splitChildren(lowBox, depth);
#pragma omp section
            up->splitChildren(highBox, depth);
        }
        return;
    }
    if (lo != nullptr)
        lo->splitChildren(lowBox, depth);
    if (up != nullptr)
        up->splitChildren(highBox, depth);
}

template <class T>
typename Trie<T>::Branch* asBranch(typename Trie<T>::Node* n)
{
    return n != nullptr && n->isBranch() ? static_cast<typename Trie<T>::Branch*>(n) : nullptr;
}

}  // namespace

// Box

template <class T>
void KDTrie<T>::Box::add(T x, T y, T z)
{
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    maxZ = std::max(maxZ, z);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    minZ = std::min(minZ, z);
}

template <class T>
void KDTrie<T>::Box::add(const Box& b)
{
    add(b.maxX, b.maxY, b.maxZ);
    add(b.minX, b.minY, b.minZ);
}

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
    vertices_.reserve(std::size_t(std::max(nv, 0)));
    edges_.reserve(std::size_t(std::max(ne, 0)));
    triangles_.reserve(std::size_t(std::max(nt, 0)));
}

template <class T>
KDTrie<T>::Leaf::Leaf(const Surface<T>& surface)
{
    vertices_.reserve(surface.numVertices());
    edges_.reserve(surface.numEdges());
    triangles_.reserve(surface.numTriangles());
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v)
        vertices_.push_back(v);
    for (auto e = surface.edgesBegin(); e != surface.edgesEnd(); ++e)
        edges_.push_back(e);
    for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
        triangles_.push_back(t);
}

template <class T>
KDTrie<T>::Leaf::Leaf(const std::vector<VertexIter>& v, const std::vector<EdgeIter>& e,
                      const std::vector<TriangleIter>& t)
    : vertices_(v), edges_(e), triangles_(t)
{}

template <class T>
void KDTrie<T>::Leaf::refreshContent()
{
    content_ = Box::empty();
    for (const VertexIter& v : vertices_)
        content_.add(v->second.x, v->second.y, v->second.z);
    for (const EdgeIter& e : edges_)
        content_.add(edgeBox<T>(e));
    for (const TriangleIter& t : triangles_)
        content_.add(triangleBox<T>(t));
    contentKnown_ = true;
}

template <class T>
void KDTrie<T>::Leaf::addVertex(VertexIter v)
{
    appendOnce(vertices_, v);
    content_.add(v->second.x, v->second.y, v->second.z);
}

template <class T>
void KDTrie<T>::Leaf::addEdge(EdgeIter e)
{
    appendOnce(edges_, e);
    content_.add(edgeBox<T>(e));
}

template <class T>
void KDTrie<T>::Leaf::addTriangle(TriangleIter t)
{
    appendOnce(triangles_, t);
    content_.add(triangleBox<T>(t));
}

template <class T>
T KDTrie<T>::Leaf::meanVertexCoordinate(unsigned a) const
{
    T sum = 0;
    for (const VertexIter& v : vertices_)
        sum = sum + vertexCoord(v->second, a);
    return sum / T(vertices_.size());
}

template <class T>
std::unique_ptr<typename KDTrie<T>::Branch> KDTrie<T>::Leaf::distribute(unsigned a, T s) const
{
    auto lo = std::make_unique<Leaf>();
    auto up = std::make_unique<Leaf>();
    for (Leaf* l : {lo.get(), up.get()}) {
        l->vertices_.reserve(reserved<T>(vertices_.size()));
        l->edges_.reserve(reserved<T>(edges_.size()));
        l->triangles_.reserve(reserved<T>(triangles_.size()));
    }
    for (const VertexIter& v : vertices_)
        (vertexCoord(v->second, a) < s ? lo : up)->vertices_.push_back(v);
    for (const EdgeIter& e : edges_) {
        const Box b = edgeBox<T>(e);
        if (b.lo(a) < s)
            lo->edges_.push_back(e);
        if (b.hi(a) >= s)
            up->edges_.push_back(e);
    }
    for (const TriangleIter& t : triangles_) {
        const Box b = triangleBox<T>(t);
        if (b.lo(a) < s)
            lo->triangles_.push_back(t);
        if (b.hi(a) >= s)
            up->triangles_.push_back(t);
    }
    return std::make_unique<Branch>(a, s, std::move(lo), std::move(up));
}

template <class T>
std::unique_ptr<typename KDTrie<T>::Branch> KDTrie<T>::Leaf::splitMean(const Box& box) const
{
    const unsigned a = longestAxis<T>(box);
    return distribute(a, meanVertexCoordinate(a));
}

template <class T>
std::unique_ptr<typename KDTrie<T>::Branch> KDTrie<T>::Leaf::split(const Box& box,
                                                                   unsigned depth) const
{
    if (depth <= kMeanRuleDepth || vertices_.empty())
        return splitMean(box);

    // Content rule: the box of the vertices (V) grown by the triangles' corners (C).
    Box v = vertexBox(vertices_.front()->second);
    for (const VertexIter& p : vertices_)
        v.add(p->second.x, p->second.y, p->second.z);
    Box c = v;
    for (const TriangleIter& t : triangles_)
        c.add(triangleBox<T>(t));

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
        auto copy = std::make_unique<Leaf>(*this);
        if (s < c.hi(a))
            return std::make_unique<Branch>(a, s, nullptr, std::move(copy));
        return std::make_unique<Branch>(a, s, std::move(copy), nullptr);
    }

    // Midpoint rule: between the middle of V and the mean, on V's longest axis.
    const unsigned a = longestAxis<T>(v);
    const T m = meanVertexCoordinate(a);
    const T s = ((v.lo(a) + T(0.5) * v.extent(a)) + m) * T(0.5);
    return distribute(a, s);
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
void KDTrie<T>::Branch::splitLeafChild(std::unique_ptr<Node>& slot, const Box& box, unsigned depth)
{
    if (slot && slot->isLeaf()) {
        const Leaf& leaf = static_cast<const Leaf&>(*slot);
        if (leaf.vertices().size() > kLeafVertices)
            slot = leaf.split(box, depth);
    }
}

template <class T>
void KDTrie<T>::Branch::splitChildren(Box box, unsigned depth)
{
    const unsigned d = depth + 1;
    const Box lowBox = box.below(axis_, splitValue_);
    const Box highBox = box.above(axis_, splitValue_);
    if (d <= kMaxSplitDepth) {
        splitLeafChild(below_, lowBox, d);
        splitLeafChild(above_, highBox, d);
    }
    // Leaves left now stay leaves.
    for (Node* child : {below_.get(), above_.get()})
        if (child != nullptr && child->isLeaf())
            static_cast<Leaf*>(child)->refreshContent();
    splitSubtrees<T>(asBranch<T>(below_.get()), lowBox, asBranch<T>(above_.get()), highBox, d,
                     d <= kParallelDepth);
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
    clearFlat();
    if (!other.flat_.empty()) {
        geometry_ = other.geometry_;
        flatten();
    }
}

template <class T>
KDTrie<T>::Geometry::Geometry(const Surface<T>& s) : dense(s), corners(dense.numTriangles())
{
    const auto& p = dense.positions();
    const auto& c = dense.corners();
    for (std::size_t i = 0; i < corners.size(); ++i)
        corners[i] = Corners{p[c[i][0]], p[c[i][1]], p[c[i][2]]};
    // The id lookups, which the flat form's lists are made with, on this thread as well.
    dense.vertexIndex(0);
    dense.triangleIndex(0);
}

template <class T>
void KDTrie<T>::clearFlat()
{
    flat_.clear();
    flatLeaves_.clear();
    flatVertices_.clear();
    flatEdges_.clear();
    flatTriangles_.clear();
    geometry_.reset();
}

template <class T>
void KDTrie<T>::flatten()
{
    flat_.clear();
    flatLeaves_.clear();
    if (root_)
        appendFlat(root_.get());
    flat_.shrink_to_fit();
    flatLeaves_.shrink_to_fit();
    const FlatLeaf last = flatLeaves_.empty() ? FlatLeaf{} : flatLeaves_.back();
    flatVertices_.assign(last.verticesEnd, 0);
    flatEdges_.assign(last.edgesEnd, FlatEdge{});
    flatTriangles_.assign(last.trianglesEnd, 0);
    flatVertices_.shrink_to_fit();
    flatEdges_.shrink_to_fit();
    flatTriangles_.shrink_to_fit();

    // Each leaf's lists as dense indices; the lookups read a record of every listed element, so
    // the leaves are shared among threads.
    const DenseIndex<T>& d = geometry_->dense;
    const std::int64_t nodes = std::int64_t(flat_.size());
#pragma omp parallel for schedule(dynamic, 256)
    for (std::int64_t k = 0; k < nodes; ++k) {
        const FlatNode& n = flat_[std::size_t(k)];
        if (n.kind != FlatNode::kLeaf)
            continue;
        const Leaf& l = *n.leaf;
        const FlatLeaf& f = flatLeaves_[n.above];
        std::uint32_t i = f.vertices;
        for (const VertexIter& v : l.vertices())
            flatVertices_[i++] = d.index(v);
        i = f.edges;
        for (const EdgeIter& e : l.edges())
            flatEdges_[i++] = FlatEdge{d.index(e->second.halfEdges[0].vertex),
                                       d.index(e->second.halfEdges[1].vertex), e};
        i = f.triangles;
        for (const TriangleIter& t : l.triangles())
            flatTriangles_[i++] = d.index(t);
    }
}

template <class T>
std::size_t KDTrie<T>::flatBytes() const
{
    std::size_t n = flat_.capacity() * sizeof(FlatNode) +
                    flatLeaves_.capacity() * sizeof(FlatLeaf) +
                    flatVertices_.capacity() * sizeof(std::uint32_t) +
                    flatEdges_.capacity() * sizeof(FlatEdge) +
                    flatTriangles_.capacity() * sizeof(std::uint32_t);
    if (geometry_) {
        const DenseIndex<T>& d = geometry_->dense;
        n += d.numVertices() * (sizeof(VertexIter) + sizeof(SVector<3, T>)) +
             d.numTriangles() *
                 (sizeof(TriangleIter) + sizeof(typename DenseIndex<T>::Corners) + sizeof(Corners));
    }
    return n;
}

template <class T>
void KDTrie<T>::appendFlat(const Node* n)
{
    flat_.push_back(FlatNode{T(0), FlatNode::kNull, 0, nullptr});
    if (n == nullptr)
        return;
    if (n->isLeaf()) {
        const Leaf& l = static_cast<const Leaf&>(*n);
        flat_.back().kind = FlatNode::kLeaf;
        flat_.back().leaf = &l;
        flat_.back().above = std::uint32_t(flatLeaves_.size());
        // Only the ranges here, each after the previous leaf's: flatten fills them.
        FlatLeaf f{l.content(), l.contentKnown(), 0, 0, 0, 0, 0, 0};
        if (!flatLeaves_.empty()) {
            f.vertices = flatLeaves_.back().verticesEnd;
            f.edges = flatLeaves_.back().edgesEnd;
            f.triangles = flatLeaves_.back().trianglesEnd;
        }
        f.verticesEnd = f.vertices + std::uint32_t(l.vertices().size());
        f.edgesEnd = f.edges + std::uint32_t(l.edges().size());
        f.trianglesEnd = f.triangles + std::uint32_t(l.triangles().size());
        flatLeaves_.push_back(f);
        return;
    }
    const auto& b = static_cast<const Branch&>(*n);
    const std::size_t self = flat_.size() - 1;
    flat_[self].kind = b.axis();
    flat_[self].splitValue = b.splitValue();
    appendFlat(b.below());
    flat_[self].above = std::uint32_t(flat_.size());
    appendFlat(b.above());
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
    const Leaf whole(surface);
    Box b = vertexBox(surface.vertsBegin()->second);
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v)
        b.add(v->second.x, v->second.y, v->second.z);
    box_ = b;
    root_ = whole.splitMean(box_);

    Branch& r = *root_;
    const unsigned a = r.axis();
    const Box lowBox = box_.below(a, r.splitValue());
    const Box highBox = box_.above(a, r.splitValue());
    for (bool up : {false, true}) {
        const Node* child = up ? r.above() : r.below();
        if (child->isLeaf() && static_cast<const Leaf*>(child)->vertices().size() > kLeafVertices) {
            auto branch = static_cast<const Leaf*>(child)->splitMean(up ? highBox : lowBox);
            if (up)
                r.setAbove(std::move(branch));
            else
                r.setBelow(std::move(branch));
        }
    }
    for (Node* child : {r.below(), r.above()})
        if (child->isLeaf())
            static_cast<Leaf*>(child)->refreshContent();
    // The dense view is made beside the two subtrees, on a thread of its own.
    Branch* lo = asBranch<T>(r.below());
    Branch* up = asBranch<T>(r.above());
    std::shared_ptr<const Geometry> geometry;
#pragma omp parallel sections num_threads(3)
    {
#pragma omp section
        geometry = std::make_shared<const Geometry>(surface);
#pragma omp section
        {
            if (lo != nullptr)
                lo->splitChildren(lowBox, 1);
        }
#pragma omp section
        {
            if (up != nullptr)
                up->splitChildren(highBox, 1);
        }
    }
    geometry_ = std::move(geometry);
    flatten();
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
    const Box tb = triangleBox<T>(t);
    box_.add(tb);
    insertTouching<T>(*root_, box_, tb, [&](Leaf& l) { l.addTriangle(t); });

    // Its edges and vertices, which may be new to the surface as well.
    HalfEdge<T>* h = t->second.halfEdge;
    for (int i = 0; i < 3; ++i, h = h->next) {
        const EdgeIter e = h->edge;
        insertTouching<T>(*root_, box_, edgeBox<T>(e), [&](Leaf& l) { l.addEdge(e); });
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
