#pragma once
// A spatial index over one half-edge surface: a tree of axis-aligned dividing planes whose leaves
// list handles of the vertices, edges and triangles lying in, or reaching into, the leaf's box.
// Node boxes are derived from the trie's box on the way down and never stored. The build makes a
// dense view of the surface first and partitions dense indices, reading positions and corners
// from its arrays instead of through the surface's records; each final leaf then lists the
// handles of its indices. For the queries, the built trie also keeps a flat form: its nodes laid
// out in one array, the vertex positions in the order of the leaves, and each leaf's edges and
// triangles as small references to those positions, so that a query reads contiguous arrays and
// meets the surface's records only in the handles it hands back (read from the leaf's lists). The
// dense view is dropped when the build is done.
//
// Membership: a vertex lies in exactly one leaf (below a split when its coordinate is less than
// the split value, above otherwise); an edge or triangle lies in every child its coordinate range
// reaches (below when its least coordinate is less than the split value, above when its greatest
// is at or above it).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "surface/DenseIndex.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class KDTrie {
public:
    using VertexIter = typename Surface<T>::VertexIter;
    using EdgeIter = typename Surface<T>::EdgeIter;
    using TriangleIter = typename Surface<T>::TriangleIter;

    // Maximum corner first, then minimum corner.
    struct Box {
        T maxX = 0, maxY = 0, maxZ = 0, minX = 0, minY = 0, minZ = 0;

        T hi(unsigned a) const { return a == 0 ? maxX : (a == 1 ? maxY : maxZ); }
        T lo(unsigned a) const { return a == 0 ? minX : (a == 1 ? minY : minZ); }
        void setHi(unsigned a, T v) { (a == 0 ? maxX : (a == 1 ? maxY : maxZ)) = v; }
        void setLo(unsigned a, T v) { (a == 0 ? minX : (a == 1 ? minY : minZ)) = v; }
        T extent(unsigned a) const { return hi(a) - lo(a); }
        // The box of one point.
        static Box at(T x, T y, T z) { return Box{x, y, z, x, y, z}; }
        // Contains nothing; grows into the box of what is added.
        static Box empty()
        {
            const T m = std::numeric_limits<T>::max();
            return Box{-m, -m, -m, m, m, m};
        }
        // Grows to contain the point.
        void add(T x, T y, T z)
        {
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
            maxZ = std::max(maxZ, z);
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            minZ = std::min(minZ, z);
        }
        void add(const Box& b)
        {
            add(b.maxX, b.maxY, b.maxZ);
            add(b.minX, b.minY, b.minZ);
        }
        // Closed intervals on every axis.
        bool touches(const Box& b) const;
        // The two halves on either side of the plane at s on axis a.
        Box below(unsigned a, T s) const;
        Box above(unsigned a, T s) const;
    };

    class Node {
    public:
        virtual ~Node() = default;
        virtual bool isLeaf() const = 0;
        virtual bool isBranch() const = 0;
    };

    class Branch;

private:
    // A leaf's three lists, of handles or, while the trie is built, of dense indices.
    template <class V, class E, class Tri>
    struct Lists {
        std::vector<V> vertices;
        std::vector<E> edges;
        std::vector<Tri> triangles;
    };
    using HandleLists = Lists<VertexIter, EdgeIter, TriangleIter>;
    // The splitting rules over either kind of lists (KDTrieBuild.h).
    struct Build;

public:
    class Leaf : public Node {
    public:
        Leaf() : contentKnown_(true) {}
        Leaf(int nv, int ne, int nt);
        explicit Leaf(const Surface<T>& surface);
        Leaf(const std::vector<VertexIter>& v, const std::vector<EdgeIter>& e,
             const std::vector<TriangleIter>& t);
        // Copies the lists and the content box.
        Leaf(const Leaf& other)
            : lists_(other.lists_), content_(other.content_), contentKnown_(other.contentKnown_)
        {}
        Leaf& operator=(const Leaf& other)
        {
            lists_ = other.lists_;
            content_ = other.content_;
            contentKnown_ = other.contentKnown_;
            return *this;
        }

        bool isLeaf() const override { return true; }
        bool isBranch() const override { return false; }
        bool isEmpty() const
        {
            return lists_.vertices.empty() && lists_.edges.empty() && lists_.triangles.empty();
        }

        // The branch that replaces this leaf at the given depth (the leaf stays unchanged).
        std::unique_ptr<Branch> split(const Box& box, unsigned depth) const;
        // Distribution on the axis of the box's longest extent at the mean vertex coordinate.
        std::unique_ptr<Branch> splitMean(const Box& box) const;

        const std::vector<VertexIter>& vertices() const { return lists_.vertices; }
        const std::vector<EdgeIter>& edges() const { return lists_.edges; }
        const std::vector<TriangleIter>& triangles() const { return lists_.triangles; }
        // The lists for changing; the content box is then unknown until refreshContent.
        std::vector<VertexIter>& vertices()
        {
            contentKnown_ = false;
            return lists_.vertices;
        }
        std::vector<EdgeIter>& edges()
        {
            contentKnown_ = false;
            return lists_.edges;
        }
        std::vector<TriangleIter>& triangles()
        {
            contentKnown_ = false;
            return lists_.triangles;
        }

        // The bounding box of everything listed (vertices, edge ends, triangle corners), which
        // lets a search pass over a leaf whose content lies too far away; inverted (every
        // minimum above its maximum) for an empty leaf. Known for a new empty leaf and for every
        // leaf after build; kept by the adds below, forgotten by the non-const lists.
        bool contentKnown() const { return contentKnown_; }
        const Box& content() const { return content_; }
        void refreshContent();
        // Append unless listed already, growing a known content box.
        void addVertex(VertexIter v);
        void addEdge(EdgeIter e);
        void addTriangle(TriangleIter t);

    private:
        friend struct KDTrie::Build;
        friend class KDTrie;

        HandleLists lists_;
        Box content_ = Box::empty();
        bool contentKnown_ = false;
        // A built leaf's part of the flat form in dense vertex indices, in one block
        // (KDTrieBuild.h), until the flat form takes it over.
        std::unique_ptr<std::uint32_t[]> built_;
    };

    class Branch : public Node {
    public:
        Branch(unsigned axis, T splitValue, std::unique_ptr<Node> below,
               std::unique_ptr<Node> above);
        Branch(const Branch& other) { copyFrom(other); }
        Branch& operator=(const Branch& other);

        bool isLeaf() const override { return false; }
        bool isBranch() const override { return true; }

        void copyFrom(const Branch& other);
        void splitChildren(Box box, unsigned depth);
        void setBelow(std::unique_ptr<Node> n) { below_ = std::move(n); }
        void setAbove(std::unique_ptr<Node> n) { above_ = std::move(n); }
        bool hasEmptyChild() const;

        unsigned axis() const { return axis_; }
        T splitValue() const { return splitValue_; }
        const Node* below() const { return below_.get(); }
        const Node* above() const { return above_.get(); }
        Node* below() { return below_.get(); }
        Node* above() { return above_.get(); }

    private:
        unsigned axis_ = 0;
        T splitValue_ = 0;
        std::unique_ptr<Node> below_;
        std::unique_ptr<Node> above_;
    };

    // One node of the trie's nodes laid out in one array, depth first: a branch's below child
    // follows it, its above child sits at index above. Null children have records of their own
    // (kind kNull), so that every branch has both.
    struct FlatNode {
        static constexpr std::uint32_t kLeaf = 3;
        static constexpr std::uint32_t kNull = 4;
        T splitValue;
        std::uint32_t kind;   // the axis of a branch, kLeaf or kNull
        std::uint32_t above;  // of a branch; of a leaf, its index in flatLeaves()
    };

    // A leaf of the flat form: its content box, its node (whose lists give the handles, at the
    // same positions as the flat lists) and its lists. Its vertices are a range of
    // flatPositions(), which holds every vertex once, in the order of the leaves. Its edges (two
    // ends each) and triangles (three corners each, corner k as Triangle<T>::vertex(k)) refer to
    // positions in flatPositions() through its table at flatSlots()[slots], which lists the
    // indices of its own vertices' positions first: a narrow leaf's table goes on with the other
    // positions its edges and triangles reach, and its references are bytes indexing the table,
    // at flatRefs()[refs]; a wide leaf, which reaches more positions than a byte can tell apart,
    // has its references as the positions' indices themselves after its own vertices'. Edges
    // come first, then triangles, each in the order of the leaf's lists.
    struct FlatLeaf {
        Box content;
        const Leaf* node;
        std::uint32_t vertices;
        std::uint32_t numVertices, numEdges, numTriangles;
        std::uint32_t slots, refs;
        bool contentKnown;
        bool wide;
        bool isEmpty() const { return numVertices == 0 && numEdges == 0 && numTriangles == 0; }
    };
    // The flat form's arrays, which for a large surface are tens of megabytes each: taken from
    // blocks a rebuild on the same thread reuses rather than from fresh pages.
    template <class V>
    using Array = typename DenseIndex<T>::template Array<V>;
    using Corners = std::array<SVector<3, T>, 3>;

    KDTrie() = default;
    KDTrie(const KDTrie& other) { copyFrom(other); }
    KDTrie& operator=(const KDTrie& other);
    ~KDTrie() = default;

    void clear();
    void build(const Surface<T>& surface);
    // Adds a triangle of the indexed surface, with those of its edges and vertices the trie does
    // not list yet, growing the box as needed. Nothing happens on a trie without a root (the
    // next build indexes everything).
    void insertTriangle(TriangleIter t);
    // One line on standard error: the number of leaves and the greatest depth.
    void printStatistics() const;
    void copyFrom(const KDTrie& other);

    const Node* root() const { return root_.get(); }
    Box box() const { return box_; }
    // The nodes as one array (root first), made by build and by copying, so that queries walk
    // contiguous records instead of nodes allocated one by one; empty without a root and after
    // insertTriangle, which may add nodes (the queries then walk the nodes themselves).
    const std::vector<FlatNode>& flatNodes() const { return flat_; }
    // The rest of the flat form, there whenever flatNodes() is not empty (see FlatLeaf).
    const std::vector<FlatLeaf>& flatLeaves() const { return flatLeaves_; }
    const Array<SVector<3, T>>& flatPositions() const { return form_->positions; }
    const Array<std::uint32_t>& flatSlots() const { return form_->slots; }
    const Array<std::uint8_t>& flatRefs() const { return form_->refs; }
    // Heap bytes of the flat form.
    std::size_t flatBytes() const;

private:
    // What the build partitions: the dense view of the surface, and the edges (in map order) with
    // their ends' dense indices and their handles. Dropped when the build is done.
    struct Geometry;
    // The flat form's arrays, shared by copies of the trie (none of it changes after the build).
    struct FlatForm {
        Array<SVector<3, T>> positions;
        Array<std::uint32_t> slots;
        Array<std::uint8_t> refs;
    };

    void collectStatistics(const Node* n, unsigned depth) const;
    // Lays out the built nodes and turns the leaves' dense lists into the flat form.
    void flatten(const Geometry& g);
    void appendFlat(Node* n, std::vector<Leaf*>& leaves);
    // Points the flat leaves at this trie's own nodes (after a copy).
    void pointFlatLeaves();
    void clearFlat();

    mutable std::uint32_t maxDepth_ = 0;
    mutable std::uint32_t numLeaves_ = 0;
    std::unique_ptr<Branch> root_;
    Box box_;
    std::vector<FlatNode> flat_;
    std::vector<FlatLeaf> flatLeaves_;
    std::shared_ptr<const FlatForm> form_;
};

// Coordinate a (0 x, 1 y, 2 z) of a vertex.
template <class T>
inline T vertexCoord(const Vertex<T>& v, unsigned a)
{
    return a == 0 ? v.x : (a == 1 ? v.y : v.z);
}

}  // namespace Vorn
