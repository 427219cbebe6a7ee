/*
 * Provides the node side of the trie: box halving and touching, leaves that list a surface or grow
 * one element at a time while widening their content box, branches that deep-copy and re-split
 * their children, and whole-trie copy, clear, triangle insertion and statistics. Node boxes are
 * derived from the trie's box on the way down. insertTriangle drops the flat form first, so later
 * queries walk the nodes. A copy duplicates every node but shares the flat arrays, then points its
 * flat leaves at the copied nodes.
 */
#include "search/KDTrie.h"

#include <algorithm>
#include <memory>

#include "platform/Console.h"
#include "search/KDTrieBuild.h"

namespace Vorn {

using namespace kdtrie;

// Box

template <class T>
bool KDTrie<T>::Box::touches(const Box& b) const
{
    // The test is closed on every axis, so boxes meeting only at a face or corner touch. A NaN
    // bound makes the test fail.
    for (unsigned a = 0; a < 3; ++a)
        if (!(hi(a) >= b.lo(a) && b.hi(a) >= lo(a)))
            return false;
    return true;
}

// Both halves keep the plane s itself, so they share that face.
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

// Lists every vertex, edge and triangle in the surface's order. The content box stays unknown
// until refreshContent.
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
    // appendOnce scans the whole list, so each add takes time linear in the leaf's size; a
    // repeated handle leaves the list unchanged.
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

// The guard stops a self-assignment from destroying its own source before copyFrom reads it.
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
    // Deep copy. A branch child recurses through the Branch copy constructor, which calls
    // copyFrom. A leaf child keeps its lists and content box but not its built block.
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
    // A child counts as empty when it is null or a leaf without vertices, even if it still lists
    // edges or triangles.
    for (const Node* n : {below_.get(), above_.get()})
        if (n == nullptr || (n->isLeaf() && static_cast<const Leaf*>(n)->vertices().empty()))
            return true;
    return false;
}

template <class T>
void KDTrie<T>::Branch::splitChildren(Box box, unsigned depth)
{
    // Children lie one level down, in the two halves of box. When this is called at depth 0, the
    // sides at d 1 and 2 run as parallel sections and deeper levels run in sequence.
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
        // A leaf with more than 10 vertices at depth 24 or less is replaced by a subtree grown
        // from its moved handle lists. The lists leave the leaf before the assignment destroys it.
        // Other leaves only recompute their content box.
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
    // The copied flat leaves still name the source's nodes, so pointFlatLeaves must run after
    // flatLeaves_ is copied.
    pointFlatLeaves();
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
    // Index 0 is the above half, matching childOrNewLeaf's up flag. Because touches is closed, a
    // feature whose box reaches the split plane goes to both sides, and a touched null child
    // becomes a new empty leaf.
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
    // box_ grows before the walk so that the node boxes derived from it contain the triangle. The
    // outermost leaves on that side then receive a triangle lying outside the old box.
    box_.add(tb);
    insertTouching<T>(*root_, box_, tb, [&](Leaf& l) { l.addTriangle(t); });

    // Its edges and vertices, which may be new to the surface as well.
    HalfEdge<T>* h = t->second.halfEdge;
    // Goes around the triangle's three half-edges. appendOnce stops an edge or vertex shared with
    // an already inserted neighbour from being listed twice in one leaf.
    for (int i = 0; i < 3; ++i, h = h->next) {
        const EdgeIter e = h->edge;
        insertTouching<T>(*root_, box_, HandleReader<T>::edgeBox(e),
                          [&](Leaf& l) { l.addEdge(e); });
        const VertexIter v = h->vertex;
        Node* n = root_.get();
        while (n->isBranch()) {
            Branch& b = static_cast<Branch&>(*n);
            // A vertex descends to exactly one leaf: a coordinate at or above the split goes
            // above. A null child on its path becomes a new leaf.
            n = &childOrNewLeaf<T>(b, vertexCoord(v->second, b.axis()) >= b.splitValue());
        }
        static_cast<Leaf&>(*n).addVertex(v);
    }
}

template <class T>
void KDTrie<T>::collectStatistics(const Node* n, unsigned depth) const
{
    // Null children are not visited, so they add no leaves.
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
    // The counters are mutable and reset here, so repeated prints do not accumulate. A trie
    // without a root reports 0 leaves and depth 0.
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
