// The KD-trie built over a dense view of its surface, and its flat form for the queries.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "search/KDTrie.h"
#include "search/KDTrieBuild.h"

namespace Vorn {

using namespace kdtrie;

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

template class KDTrie<double>;
template class KDTrie<float>;

}  // namespace Vorn
