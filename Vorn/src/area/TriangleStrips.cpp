#include "area/TriangleStrips.h"

#include <algorithm>
#include <unordered_map>

#include "surface/ElementSets.h"
#include "surface/Triangle.h"

namespace Vorn {

namespace {

// The triangles of a surface numbered in record-address order (the order of a TriangleSet), with
// a state per triangle: free, taken by an earlier strip, or part of the candidate being grown.
// Candidates are told apart by a stamp, so starting a new one clears nothing.
template <class T>
class StripState {
public:
    using TriangleIter = typename Surface<T>::TriangleIter;

    explicit StripState(const Surface<T>& surface)
    {
        for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
            order_.push_back(t);
        // Records usually lie in id order already (pooled nodes, ascending ids).
        if (!std::is_sorted(order_.begin(), order_.end(), RecordAddressLess()))
            std::sort(order_.begin(), order_.end(), RecordAddressLess());
        std::uint64_t maxId = 0;
        for (const TriangleIter& t : order_)
            maxId = std::max<std::uint64_t>(maxId, t->first);
        // Ids are usually dense; a sparse numbering falls back to a hash map.
        dense_ = maxId < 4 * std::uint64_t(order_.size()) + 1024;
        if (dense_)
            slotOfId_.assign(std::size_t(maxId) + 1, 0);
        for (std::uint32_t i = 0; i < order_.size(); ++i) {
            if (dense_)
                slotOfId_[order_[i]->first] = i;
            else
                sparseSlot_.emplace(order_[i]->first, i);
        }
        taken_.assign(order_.size(), 0);
        stamp_.assign(order_.size(), 0);
    }

    // The free triangle of lowest record address; false when none is left.
    bool nextFree(TriangleIter& t)
    {
        while (cursor_ < order_.size() && taken_[cursor_] != 0)
            ++cursor_;
        if (cursor_ == order_.size())
            return false;
        t = order_[cursor_];
        return true;
    }

    void startCandidate() { ++epoch_; }
    bool isFree(TriangleIter t) const { return taken_[slot(t)] == 0; }
    bool inCandidate(TriangleIter t) const { return stamp_[slot(t)] == epoch_; }
    void addToCandidate(TriangleIter t) { stamp_[slot(t)] = epoch_; }
    void take(TriangleIter t) { taken_[slot(t)] = 1; }

private:
    std::uint32_t slot(TriangleIter t) const
    {
        return dense_ ? slotOfId_[t->first] : sparseSlot_.find(t->first)->second;
    }

    std::vector<TriangleIter> order_;
    bool dense_ = true;
    std::vector<std::uint32_t> slotOfId_;
    std::unordered_map<unsigned, std::uint32_t> sparseSlot_;
    std::vector<char> taken_;
    std::vector<std::uint64_t> stamp_;
    std::uint64_t epoch_ = 0;
    std::size_t cursor_ = 0;
};

// Whether a strip may cross from the triangle of h into the triangle of its twin: not a
// boundary, a triangle still free and not yet in this candidate, and no normal seam.
template <class T>
bool canCross(const HalfEdge<T>* h, const StripState<T>& state)
{
    const HalfEdge<T>* g = h->twin;
    if (g->isBoundary)
        return false;
    if (state.inCandidate(g->face) || !state.isFree(g->face))
        return false;
    return h->normal == g->next->normal && h->next->normal == g->normal;
}

template <class T>
TriangleStrip<T> growCandidate(HalfEdge<T>* start, StripState<T>& state)
{
    TriangleStrip<T> s;
    s.front = start;
    s.frontParity = true;
    s.back = start->next->twin;
    s.backParity = false;
    s.triangleCount = 1;
    while (canCross<T>(s.front, state)) {
        HalfEdge<T>* g = s.front->twin;
        state.addToCandidate(g->face);
        ++s.triangleCount;
        s.front = s.frontParity ? g->next : g->next->next;
        s.frontParity = !s.frontParity;
    }
    // The back half-edge lies beyond the strip, so its twin is the one inside.
    while (canCross<T>(s.back->twin, state)) {
        HalfEdge<T>* b = s.back;
        state.addToCandidate(b->face);
        ++s.triangleCount;
        s.back = s.backParity ? b->next->twin : b->next->next->twin;
        s.backParity = !s.backParity;
    }
    if (!s.frontParity) {
        s.front = s.front->next->next->twin;
        s.frontParity = true;
        --s.triangleCount;
    }
    return s;
}

}  // namespace

template <class T>
std::vector<typename Surface<T>::TriangleIter> stripTriangles(const TriangleStrip<T>& strip)
{
    std::vector<typename Surface<T>::TriangleIter> faces;
    faces.reserve(strip.triangleCount);
    const HalfEdge<T>* c = strip.front;
    bool p = strip.frontParity;
    for (std::uint32_t k = 0; k < strip.triangleCount; ++k) {
        faces.push_back(c->face);
        c = p ? c->next->twin : c->next->next->twin;
        p = !p;
    }
    return faces;
}

template <class T>
void buildTriangleStrips(const Surface<T>& surface, std::vector<TriangleStrip<T>>& strips)
{
    strips.clear();
    StripState<T> state(surface);
    typename Surface<T>::TriangleIter t;
    while (state.nextFree(t)) {
        TriangleStrip<T> best;
        for (unsigned i = 0; i < 3; ++i) {
            state.startCandidate();
            state.addToCandidate(t);
            TriangleStrip<T> candidate = growCandidate<T>(t->second.halfEdge(i), state);
            if (candidate.triangleCount > best.triangleCount)
                best = candidate;
        }
        for (const auto& face : stripTriangles(best))
            state.take(face);
        strips.push_back(best);
    }
}

template struct TriangleStrip<double>;
template struct TriangleStrip<float>;
template void buildTriangleStrips(const Surface<double>&, std::vector<TriangleStrip<double>>&);
template void buildTriangleStrips(const Surface<float>&, std::vector<TriangleStrip<float>>&);
template std::vector<Surface<double>::TriangleIter> stripTriangles(const TriangleStrip<double>&);
template std::vector<Surface<float>::TriangleIter> stripTriangles(const TriangleStrip<float>&);

}  // namespace Vorn
