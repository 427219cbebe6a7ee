#pragma once
// Loop labels held in balanced sequence trees while a long run of edits goes on.
//
// Every edge edit that cuts a loop in two or joins two loops relabels whole cycles of half-edges,
// which costs a walk along loops as long as the curves. While a LoopLabelDeferral is alive, each
// cycle that an edit touches is instead one implicit treap of its half-edges in `next` order
// (rotated freely: a cycle has no start), its loop at the root; a join is a concatenation, a cut
// two splits, and the loop of a half-edge is found at its tree's root. The decisions and the new
// loop ids are those of the walks. Cycles no edit touched keep their `loop` fields; the others get
// them written once when the deferral ends. Meanwhile the `loop` field of a half-edge may be
// stale: code running under a deferral reads loops through LoopsOnSurface::loopOf only.

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loops/LoopsOnSurface.h"

namespace Vorn {

template <class T>
class LoopCycleTrees {
public:
    using HE = LoopHalfEdgeRecord<T>;
    using LoopIter = typename LoopMaps<T>::LoopIter;

    explicit LoopCycleTrees(const LoopsOnSurface<T>& loops) : loops_(loops) {}

    LoopIter loopOf(HE* h) { return root(nodeOf(h))->label; }
    void setLoop(HE* h, LoopIter L) { root(nodeOf(h))->label = L; }

    // A new cycle of two fresh half-edges (its loop is set by the caller).
    void newCycle(HE* u, HE* v)
    {
        Node* t = merge(fresh(u), fresh(v));
        t->label = {};
    }
    // Fresh half-edges u then v come right after x in x's cycle.
    void insertAfter(HE* x, HE* u, HE* v)
    {
        Node* t = rotateAfter(nodeOf(x));
        const LoopIter L = t->label;
        t = merge(t, merge(fresh(u), fresh(v)));
        t->label = L;
    }
    // A new edge he0 from a's end to b's origin within one cycle: a, he0, b ... and
    // pred(b), he1, a's old next ... become two cycles, both still under a's loop.
    void cutCycle(HE* a, HE* b, HE* he0, HE* he1)
    {
        Node* s = rotateAfter(nodeOf(a));
        const LoopIter L = s->label;
        auto [before, from] = split(s, index(nodeOf(b)));
        merge(from, fresh(he0))->label = L;
        merge(before, fresh(he1))->label = L;
    }
    // The same edge between two cycles: a, he0, b ... pred(b), he1, a's old next ... a, under
    // a's loop.
    void joinCycles(HE* a, HE* b, HE* he0, HE* he1)
    {
        const LoopIter L = loopOf(a);
        Node* tail = rotateAfter(nodeOf(a));
        Node* head = rotateFrom(nodeOf(b));
        merge(merge(fresh(he0), head), merge(fresh(he1), tail))->label = L;
    }
    // x and its next leave their cycle.
    void removePair(HE* x)
    {
        Node* s = rotateFrom(nodeOf(x));
        const LoopIter L = s->label;
        auto [pair, rest] = split(s, 2);
        release(pair);
        if (rest != nullptr)
            rest->label = L;
    }
    // he0 and he1 of one cycle leave it; the half-edges between them form two cycles, both
    // still under the old loop.
    void removeCut(HE* he0, HE* he1)
    {
        Node* s = rotateFrom(nodeOf(he0));
        const LoopIter L = s->label;
        auto [gone0, rest] = split(s, 1);
        release(gone0);
        auto [a, b] = split(rest, index(nodeOf(he1)));
        auto [gone1, c] = split(b, 1);
        release(gone1);
        if (a != nullptr)
            a->label = L;
        if (c != nullptr)
            c->label = L;
    }
    // he0 and he1 of two cycles leave them; what is left of he0's cycle is followed by what is
    // left of he1's, under he1's loop.
    void removeJoin(HE* he0, HE* he1)
    {
        const LoopIter L = loopOf(he1);
        auto [gone0, a] = split(rotateFrom(nodeOf(he0)), 1);
        auto [gone1, b] = split(rotateFrom(nodeOf(he1)), 1);
        release(gone0);
        release(gone1);
        if (Node* t = merge(a, b))
            t->label = L;
    }

    // Writes every tree's loop into the `loop` fields of its half-edges.
    void writeLabels()
    {
        std::vector<Node*> stack;
        for (Node& n : pool_) {
            if (n.he == nullptr || n.parent != nullptr)
                continue;
            stack.push_back(&n);
            while (!stack.empty()) {
                Node* x = stack.back();
                stack.pop_back();
                x->he->loop = n.label;
                if (x->left != nullptr)
                    stack.push_back(x->left);
                if (x->right != nullptr)
                    stack.push_back(x->right);
            }
        }
    }

private:
    struct Node {
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        HE* he = nullptr;  // null while the node is free
        LoopIter label{};  // meaningful at a root only
        std::uint32_t priority = 0;
        std::uint32_t size = 1;
    };

    static std::uint32_t sizeOf(const Node* x) { return x == nullptr ? 0 : x->size; }
    static void update(Node* x)
    {
        x->size = 1 + sizeOf(x->left) + sizeOf(x->right);
        if (x->left != nullptr)
            x->left->parent = x;
        if (x->right != nullptr)
            x->right->parent = x;
    }
    static Node* root(Node* x)
    {
        while (x->parent != nullptr)
            x = x->parent;
        return x;
    }
    // Position of x in its tree's sequence.
    static std::uint32_t index(const Node* x)
    {
        std::uint32_t i = sizeOf(x->left);
        for (; x->parent != nullptr; x = x->parent)
            if (x == x->parent->right)
                i += sizeOf(x->parent->left) + 1;
        return i;
    }
    // a's sequence followed by b's; the result is a root without a loop.
    static Node* merge(Node* a, Node* b)
    {
        if (a == nullptr || b == nullptr) {
            Node* t = a == nullptr ? b : a;
            if (t != nullptr)
                t->parent = nullptr;
            return t;
        }
        if (a->priority > b->priority) {
            a->right = merge(a->right, b);
            update(a);
            a->parent = nullptr;
            return a;
        }
        b->left = merge(a, b->left);
        update(b);
        b->parent = nullptr;
        return b;
    }
    // The first k of t's sequence and the rest, both roots (or null).
    static std::pair<Node*, Node*> split(Node* t, std::uint32_t k)
    {
        if (t == nullptr)
            return {nullptr, nullptr};
        std::pair<Node*, Node*> out;
        if (sizeOf(t->left) < k) {
            auto [l, r] = split(t->right, k - sizeOf(t->left) - 1);
            t->right = l;
            update(t);
            out = {t, r};
        } else {
            auto [l, r] = split(t->left, k);
            t->left = r;
            update(t);
            out = {l, t};
        }
        if (out.first != nullptr)
            out.first->parent = nullptr;
        if (out.second != nullptr)
            out.second->parent = nullptr;
        return out;
    }
    // The cycle of x as a tree starting at x, or ending at x; the loop stays at the root.
    static Node* rotateFrom(Node* x)
    {
        Node* r = root(x);
        const LoopIter L = r->label;
        auto [a, b] = split(r, index(x));
        Node* t = merge(b, a);
        t->label = L;
        return t;
    }
    static Node* rotateAfter(Node* x)
    {
        Node* r = root(x);
        const LoopIter L = r->label;
        auto [a, b] = split(r, index(x) + 1);
        Node* t = merge(b, a);
        t->label = L;
        return t;
    }

    std::uint32_t nextPriority()
    {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }
    Node* allocate(HE* h)
    {
        Node* n;
        if (free_.empty()) {
            n = &pool_.emplace_back();
        } else {
            n = free_.back();
            free_.pop_back();
            *n = Node{};
        }
        n->he = h;
        nodes_[h] = n;
        return n;
    }
    Node* fresh(HE* h)
    {
        Node* n = allocate(h);
        n->priority = nextPriority();
        return n;
    }
    void release(Node* t)
    {
        if (t == nullptr)
            return;
        release(t->left);
        release(t->right);
        nodes_.erase(t->he);
        t->he = nullptr;
        free_.push_back(t);
    }
    // The node of h, building the tree of h's whole cycle (labelled with h's own loop) the first
    // time an edit reaches it.
    Node* nodeOf(HE* h)
    {
        auto found = nodes_.find(h);
        if (found != nodes_.end())
            return found->second;
        std::vector<Node*> cycle;
        HE* q = h;
        do {
            cycle.push_back(allocate(q));
            q = q->next;
        } while (q != nullptr && q != h && cycle.size() <= loops_.walkLimit());
        Node* t = build(cycle, 0, cycle.size(), 0);
        t->parent = nullptr;
        t->label = h->loop;
        return cycle.front();
    }
    // A balanced tree over cycle[lo, hi); priorities fall with depth, random within a depth's band
    // so that later merges with fresh nodes stay balanced.
    Node* build(const std::vector<Node*>& cycle, std::size_t lo, std::size_t hi, unsigned depth)
    {
        if (lo >= hi)
            return nullptr;
        const std::size_t mid = lo + (hi - lo) / 2;
        Node* x = cycle[mid];
        const std::uint32_t band = depth >= 31 ? 1u : (0x80000000u >> depth);
        x->priority = band + nextPriority() % band;
        x->left = build(cycle, lo, mid, depth + 1);
        x->right = build(cycle, mid + 1, hi, depth + 1);
        update(x);
        return x;
    }

    const LoopsOnSurface<T>& loops_;
    std::uint32_t seed_ = 0x9E3779B9u;
    std::deque<Node> pool_;
    std::vector<Node*> free_;
    std::unordered_map<const HE*, Node*> nodes_;
};

// Defers the loop labels of `loops` to cycle trees for its lifetime.
template <class T>
class LoopLabelDeferral {
public:
    explicit LoopLabelDeferral(LoopsOnSurface<T>& loops) : loops_(loops), trees_(loops)
    {
        if (loops_.cycleTrees == nullptr)
            loops_.cycleTrees = &trees_;
    }
    ~LoopLabelDeferral()
    {
        if (loops_.cycleTrees != &trees_)
            return;
        loops_.cycleTrees = nullptr;
        trees_.writeLabels();
    }
    LoopLabelDeferral(const LoopLabelDeferral&) = delete;
    LoopLabelDeferral& operator=(const LoopLabelDeferral&) = delete;

private:
    LoopsOnSurface<T>& loops_;
    LoopCycleTrees<T> trees_;
};

}  // namespace Vorn
