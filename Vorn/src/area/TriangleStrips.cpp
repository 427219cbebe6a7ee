#include "area/TriangleStrips.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "surface/ElementSets.h"
#include "surface/Triangle.h"

namespace Vorn {

namespace {

// Sorts handles by record address. Records made one after another lie in ascending runs (one per
// pool block), so the runs are found and merged; many short runs fall back to a full sort.
template <class Iter>
void sortByRecordAddress(std::vector<Iter>& v)
{
    const RecordAddressLess less;
    std::vector<std::size_t> runs{0};
    for (std::size_t i = 1; i < v.size(); ++i)
        if (less(v[i], v[i - 1])) {
            runs.push_back(i);
            if (runs.size() > 256) {
                std::sort(v.begin(), v.end(), less);
                return;
            }
        }
    runs.push_back(v.size());
    // Pairwise merges of neighbouring runs until one is left.
    while (runs.size() > 2) {
        std::vector<std::size_t> merged{0};
        for (std::size_t r = 0; r + 2 < runs.size(); r += 2) {
            std::inplace_merge(v.begin() + std::ptrdiff_t(runs[r]),
                               v.begin() + std::ptrdiff_t(runs[r + 1]),
                               v.begin() + std::ptrdiff_t(runs[r + 2]), less);
            merged.push_back(runs[r + 2]);
        }
        if (merged.back() != v.size())
            merged.push_back(v.size());
        runs.swap(merged);
    }
}

// The triangles of a surface in record-address order (the order of a TriangleSet), with a state
// per triangle: free, taken by an earlier strip, or part of the candidate being grown.
// Candidates are told apart by a stamp, so starting a new one clears nothing. The state is
// indexed by triangle id when ids are dense (the usual case), else through a hash map.
template <class T>
class StripState {
public:
    using TriangleIter = typename Surface<T>::TriangleIter;

    explicit StripState(const Surface<T>& surface)
    {
        order_.reserve(std::size_t(surface.numTriangles()));
        for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
            order_.push_back(t);
        sortByRecordAddress(order_);
        // The map is ordered by id: the last one is the largest.
        const std::uint64_t maxId = order_.empty() ? 0 : std::prev(surface.trisEnd())->first;
        dense_ = maxId < 4 * std::uint64_t(order_.size()) + 1024;
        if (dense_) {
            state_.assign(std::size_t(maxId) + 1, 0);
        } else {
            state_.assign(order_.size(), 0);
            for (std::uint32_t i = 0; i < order_.size(); ++i)
                sparseSlot_.emplace(order_[i]->first, i);
        }
    }

    // The free triangle of lowest record address; false when none is left.
    bool nextFree(TriangleIter& t)
    {
        while (cursor_ < order_.size() && state_[slot(order_[cursor_])] == kTaken)
            ++cursor_;
        if (cursor_ == order_.size())
            return false;
        t = order_[cursor_];
        return true;
    }

    void startCandidate()
    {
        if (++epoch_ == kTaken) {
            // Stamps wrapped around: forget every candidate and count again from 1.
            for (std::uint32_t& st : state_)
                if (st != kTaken)
                    st = 0;
            epoch_ = 1;
        }
    }
    // Free and not yet in the candidate: one look at the state.
    bool isOpen(TriangleIter t) const
    {
        const std::uint32_t s = state_[slot(t)];
        return s != kTaken && s != epoch_;
    }
    void addToCandidate(TriangleIter t) { state_[slot(t)] = epoch_; }
    void take(TriangleIter t) { state_[slot(t)] = kTaken; }

private:
    static constexpr std::uint32_t kTaken = ~std::uint32_t(0);

    std::size_t slot(TriangleIter t) const
    {
        return dense_ ? std::size_t(t->first) : sparseSlot_.find(t->first)->second;
    }

    std::vector<TriangleIter> order_;
    bool dense_ = true;
    std::unordered_map<unsigned, std::uint32_t> sparseSlot_;
    // kTaken, or the epoch of the last candidate that held the triangle (0: none).
    std::vector<std::uint32_t> state_;
    std::uint32_t epoch_ = 0;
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
    if (!state.isOpen(g->face))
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

// Calls f with the face of each triangle of a strip, in walking order.
template <class T, class F>
void forEachStripTriangle(const TriangleStrip<T>& strip, F f)
{
    const HalfEdge<T>* c = strip.front;
    bool p = strip.frontParity;
    for (std::uint32_t k = 0; k < strip.triangleCount; ++k) {
        f(c->face);
        c = p ? c->next->twin : c->next->next->twin;
        p = !p;
    }
}

}  // namespace

template <class T>
std::vector<typename Surface<T>::TriangleIter> stripTriangles(const TriangleStrip<T>& strip)
{
    std::vector<typename Surface<T>::TriangleIter> faces;
    faces.reserve(strip.triangleCount);
    forEachStripTriangle(strip,
                         [&faces](typename Surface<T>::TriangleIter t) { faces.push_back(t); });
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
        forEachStripTriangle(
            best, [&state](typename Surface<T>::TriangleIter face) { state.take(face); });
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
