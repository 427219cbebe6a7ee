// The kept-ears clipper's tests and cuts: each ear tested when its corners change (against every
// other corner as the round-by-round clipper reads them, or through a k-d tree of the corners'
// places), the cuts chosen before anything is cut, then made.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "area/fragments/KeptEarsClipper.h"

namespace Vorn::ear_detail {

namespace {

// What the queue may spend on one cycle, in corners looked at, queue entries taken (each counted
// as the queue's depth) and the tree's boxes and corners looked at, before the fill is given up:
// a floor, and so much a corner that outlines whose ears meet few corners (the sawtooths, spirals
// and jagged sawtooths measured take 200 to 450 a corner, random stars of 100,000 corners about
// 800) stay within it. Beyond it a cycle would take minutes.
constexpr std::uint64_t kQueueWorkFloor = std::uint64_t(1) << 24;
constexpr std::uint64_t kQueueWorkPerCorner = 4096;

// How far an ear's triangle is drawn out when the queue asks the tree for the corners in it, as a
// share of its size and of its coordinates.
constexpr double kDrawnOut = 1e-9;

// The longest cycle in float handed back to be cut round by round when the exact tests get stuck
// (about m^3 / 6 corners read in all).
constexpr std::size_t kHandedBackInFloat = 128;

}  // namespace

template <class T>
void Clipper<T>::setUp()
{
    vertex_.resize(size_);
    next_.resize(size_);
    prev_.resize(size_);
    side_.resize(size_);
    alive_.assign(size_, 1);
    ear_.assign(size_, Ear{});
    blocked_.assign(size_, {});
    D3 lo = toDouble(at_[0]), hi = lo;
    for (std::uint32_t i = 0; i < size_; ++i) {
        vertex_[i] = &half_[i]->vertex->second;
        next_[i] = i + 1 == size_ ? 0 : i + 1;
        prev_[i] = i == 0 ? size_ - 1 : i - 1;
        side_[i] = norm(subtract(at_[next_[i]], at_[i]));
        const D3 p = toDouble(at_[i]);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    spread_ = norm(subtract(hi, lo)) * (1 + 1e-9);
    flatten(at_.data(), size_, n_, flat_);
    if (choice_ != KeptChoice::queue)
        return;
    measure();
    // The tree hands over the corners that do not turn counter-clockwise: of the corners in an ear
    // (its sides and cut included), away from its corners' places, one lies farthest from the
    // cut, and it does not turn counter-clockwise, the inside lying beyond it.
    tree_.build(flat_);
    inTree_.assign(size_, 0);
    for (std::uint32_t v = 0; v < size_; ++v)
        inTree_[v] = turn(flat_[prev_[v]], flat_[v], flat_[next_[v]]) <= 0;
    for (std::uint64_t k = size_; k > 1; k /= 2)
        ++depth_;
}

template <class T>
void Clipper<T>::measure()
{
    perimeter_ = 0;
    area_ = D3(0.0, 0.0, 0.0);
    const D3 o = toDouble(at_[start_]);
    std::uint32_t v = start_;
    do {
        perimeter_ += double(side_[v]);
        area_ =
            add(area_, cross(subtract(toDouble(at_[v]), o), subtract(toDouble(at_[next_[v]]), o)));
        v = next_[v];
    } while (v != start_);
    area_ = scale(area_, 0.5);
    measuredAt_ = count_;
}

template <class T>
void Clipper<T>::treeInsert(std::uint32_t v)
{
    inTree_[v] = 1;
}

template <class T>
void Clipper<T>::treeRemove(std::uint32_t v)
{
    if (inTree_[v]) {
        inTree_[v] = 0;
        releaseBlocked(v);
    }
}

template <class T>
void Clipper<T>::markDirty(std::uint32_t a)
{
    if (alive_[a] && !ear_[a].dirty) {
        ear_[a].dirty = true;
        dirty_.push_back(a);
    }
}

template <class T>
void Clipper<T>::releaseBlocked(std::uint32_t v)
{
    for (std::uint32_t a : blocked_[v])
        if (ear_[a].blocker == v)
            markDirty(a);
    blocked_[v].clear();
}

template <class T>
void Clipper<T>::shapeOf(std::uint32_t a)
{
    Ear& e = ear_[a];
    const std::uint32_t b = next_[a], c = next_[b];
    const Vec3<T>& A = at_[a];
    const Vec3<T>& B = at_[b];
    const Vec3<T>& C = at_[c];
    e.opens = earOpens(flat_[prev_[a]], flat_[a], flat_[b], flat_[c], flat_[next_[c]]);
    e.cost = earTriangleCost(A, B, C, side_[a], side_[b]);
    e.sideCA = norm(subtract(C, A));
    e.area =
        scale(cross(subtract(toDouble(B), toDouble(A)), subtract(toDouble(C), toDouble(A))), 0.5);
    // In the queue's tree are the corners that do not turn counter-clockwise.
    if (choice_ == KeptChoice::queue) {
        if (turn(flat_[a], flat_[b], flat_[c]) > 0)
            treeRemove(b);
        else
            treeInsert(b);
    }
}

template <class T>
bool Clipper<T>::blocks(std::uint32_t a, std::uint32_t b, std::uint32_t c, const Vec3<T>* corners,
                        std::uint32_t v)
{
    ++work_;
    const Vertex<T>* p = vertex_[v];
    if (p == vertex_[a] || p == vertex_[b] || p == vertex_[c]) {
        if (insidePrism(corners, at_[v], n_))
            repeatedAt_ = std::min(repeatedAt_, round_);
        return false;
    }
    if (!inEar(flat_[a], flat_[b], flat_[c], flat_[v]))
        return false;
    ear_[a].blocker = v;
    blocked_[v].push_back(a);
    return true;
}

template <class T>
void Clipper<T>::testEmpty(std::uint32_t a)
{
    // As the round-by-round clipper: the corners from C's successor round to A's predecessor, up
    // to the first that blocks.
    const std::uint32_t b = next_[a], c = next_[b];
    const Vec3<T> corners[3] = {at_[a], at_[b], at_[c]};
    for (std::uint32_t v = next_[c]; v != a; v = next_[v])
        if (blocks(a, b, c, corners, v))
            return;
    ear_[a].admissible = true;
}

template <class T>
void Clipper<T>::testEmptyInTree(std::uint32_t a)
{
    const std::uint32_t b = next_[a], c = next_[b];
    const Vec3<T> corners[3] = {at_[a], at_[b], at_[c]};
    // The tree hands over the corners of the boxes the triangle, drawn out a hair beyond its
    // sides, reaches (so those on its sides too, whatever the rounding); the exact test decides.
    // The first that blocks ends the search. A corner at the place of one of the ear's own never
    // blocks it (it is that corner met again, outside the prism, or lies on no side's inside), so
    // the boxes holding only such places are passed over: a cycle that meets itself thousands of
    // times at one point would have every ear there look at all of them.
    const Flat triangle[3] = {flat_[a], flat_[b], flat_[c]};
    double reach = 0, size = 0;
    for (int i = 0; i < 3; ++i) {
        reach = std::max({reach, std::abs(triangle[i].x), std::abs(triangle[i].y)});
        size = std::max({size, std::abs(triangle[(i + 1) % 3].x - triangle[i].x),
                         std::abs(triangle[(i + 1) % 3].y - triangle[i].y)});
    }
    const auto visit = [&](std::uint32_t v) {
        return inTree_[v] && v != a && v != b && v != c && blocks(a, b, c, corners, v);
    };
    if (tree_.searchAwayFromCorners(triangle, 3, kDrawnOut * (reach + size), visit, work_))
        return;
    ear_[a].admissible = true;
}

template <class T>
void Clipper<T>::refreshDirty()
{
    for (std::size_t i = 0; i < dirty_.size(); ++i)
        shapeOf(dirty_[i]);
    for (std::uint32_t a : dirty_) {
        Ear& e = ear_[a];
        e.dirty = false;
        ++e.version;
        e.blocker = kNone;
        e.admissible = false;
        if (!e.opens)
            continue;
        if (choice_ == KeptChoice::asRoundByRound) {
            testEmpty(a);
        } else {
            testEmptyInTree(a);
            if (e.admissible) {
                queue_.push_back({queueKey(a), a, e.version});
                std::push_heap(queue_.begin(), queue_.end(), std::greater<Entry>());
                work_ += depth_;
            }
        }
    }
    dirty_.clear();
}

template <class T>
void Clipper<T>::cut(std::uint32_t a)
{
    const std::uint32_t b = next_[a], c = next_[b], p = prev_[a];
    const T sideCA = norm(subtract(at_[c], at_[a]));
    if (choice_ == KeptChoice::queue) {
        perimeter_ += double(sideCA) - double(side_[a]) - double(side_[b]);
        area_ = subtract(area_, ear_[a].area);
        treeRemove(b);
    }
    side_[a] = sideCA;
    next_[a] = c;
    prev_[c] = a;
    alive_[b] = 0;
    --count_;
    ++ear_[b].version;
    releaseBlocked(b);
    // The ears whose corners changed, and the two whose cut starts or ends at a corner whose
    // neighbour changed (its inside is tested there).
    markDirty(prev_[p]);
    markDirty(p);
    markDirty(a);
    markDirty(c);
    start_ = a;
}

template <class T>
Plan Clipper<T>::plan()
{
    Plan out;
    setUp();
    for (std::uint32_t a = 0; a < size_; ++a)
        markDirty(a);
    const std::uint64_t workLimit = kQueueWorkFloor + kQueueWorkPerCorner * std::uint64_t(size_);
    // Each round, as the round-by-round clipper: the ears tested, the next edge id asked for (a
    // cut takes it: the first round's id and one more a cut), the cheapest ear cut.
    const std::uint64_t firstId = surface_.getNextEdgeId();
    for (round_ = 0; count_ >= 4; ++round_) {
        if (choice_ == KeptChoice::queue && 2 * count_ <= measuredAt_)
            measure();
        refreshDirty();
        const std::uint64_t id = firstId + round_;
        const bool idFree = id < Surface<T>::kEdgeIdLimit && !hasEdgeId(surface_, id);
        if (choice_ == KeptChoice::queue && work_ > workLimit) {
            out.failure = EarClipFailure::tooMuchWork;
            break;
        }
        const std::uint32_t a = !idFree                                 ? kNone
                                : choice_ == KeptChoice::asRoundByRound ? chooseAsRoundByRound()
                                                                        : chooseFromQueue();
        if (a == kNone) {
            out.failure = EarClipFailure::noEar;
            break;
        }
        out.cuts.push_back(a);
        cut(a);
    }
    out.repeatedAt = repeatedAt_;
    out.threeLeft = count_ == 3;
    const std::uint32_t b = next_[start_];
    out.sound = out.threeLeft && turn(flat_[start_], flat_[b], flat_[next_[b]]) > 0;
    if (out.threeLeft && !out.sound)
        out.failure = EarClipFailure::noEar;
    out.work = work_;
    return out;
}

// Makes the plan's cuts, round by round as the round-by-round clipper would: the next edge id
// masked as it leaves it, the cut from A's predecessor to C and the ear closed.
template <class T>
KeptResult<T> applyPlan(Surface<T>& surface, std::vector<HalfEdge<T>*> half, const Plan& plan,
                        EarClipScratch<T>& scratch)
{
    const std::uint32_t size = std::uint32_t(half.size());
    std::vector<std::uint32_t> next(size), prev(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        next[i] = i + 1 == size ? 0 : i + 1;
        prev[i] = i == 0 ? size - 1 : i - 1;
    }
    // The note of a corner met again, as far as the rounds went.
    const auto noted = [&](std::uint64_t round) {
        if (plan.repeatedAt <= round)
            scratch.repeatedVertex = true;
    };
    HalfEdge<T>* h = half[0];
    for (std::size_t k = 0; k <= plan.cuts.size(); ++k) {
        if (k == plan.cuts.size() && plan.threeLeft)
            break;
        surface.setNextEdgeId(surface.getNextEdgeId() & 0xFFFFFFFFu);
        if (k == plan.cuts.size()) {
            noted(k);
            scratch.failure = plan.failure;
            return {KeptOutcome::failed, h};
        }
        const std::uint32_t a = plan.cuts[k], b = next[a], c = next[b];
        // The half-edge into C is B's: no walk round C, whose edges a fan of cuts multiplies.
        const auto made = half[b]->next == half[c]
                              ? surface.addEdgeBetween(half[prev[a]], half[c], half[b])
                              : surface.addEdgeBetween(half[prev[a]], half[c]);
        if (made == surface.edgesEnd()) {
            noted(k);
            scratch.failure = EarClipFailure::noEar;
            return {KeptOutcome::failed, h};
        }
        HalfEdge<T>* const h0 = &made->second.halfEdges[0];
        HalfEdge<T>* const h1 = &made->second.halfEdges[1];
        surface.closeTriangle(h1);
        h = h0;
        // The cut from A to C took B out of the cycle, if it went in where it should: after A's
        // predecessor, from A's vertex, with the half-edge after B as the ear's.
        if (!(half[b]->next == h1 && h0->next == half[c] && h0->vertex == half[a]->vertex)) {
            noted(k);
            return {KeptOutcome::handedBack, h};
        }
        half[a] = h0;
        next[a] = c;
        prev[c] = a;
    }
    noted(plan.cuts.size());
    return {KeptOutcome::threeLeft, h};
}

template class Clipper<double>;
template class Clipper<float>;

template <class T>
bool keptEarsApply(const std::vector<Vec3<T>>& at, const Vec3<T>& n)
{
    // The bounds on the costs take the normal's length as about 1, and no sum or product of
    // coordinates overflowing.
    const double length = norm(toDouble(n));
    if (!(length >= 0.5 && length <= 2) || at.empty() || at.size() >= kNone)
        return false;
    const double limit = std::is_same_v<T, float> ? 1e15 : 1e100;
    for (const Vec3<T>& p : at)
        for (int k = 0; k < 3; ++k)
            if (!(std::abs(double(p[k])) <= limit))
                return false;
    return true;
}

template <class T>
KeptResult<T> clipKeptEars(Surface<T>& surface, const std::vector<HalfEdge<T>*>& half,
                           const std::vector<Vec3<T>>& at, const Vec3<T>& n, KeptChoice choice,
                           EarClipScratch<T>& scratch)
{
    const Plan plan = Clipper<T>(surface, half, at, n, choice).plan();
    scratch.work += plan.work;
    // A choice that got stuck, or whose last triangle would not turn counter-clockwise, cuts
    // nothing: the cycle is not one the exact tests can fill. In float, whose rounded places can
    // cross a cycle over itself, a short one is handed back whole to be cut round by round, with
    // the tests in float where the exact ones find no ear.
    if (!plan.sound) {
        if (std::is_same_v<T, float> && half.size() <= kHandedBackInFloat)
            return {KeptOutcome::handedBack, half[0]};
        if (plan.repeatedAt != std::numeric_limits<std::uint64_t>::max())
            scratch.repeatedVertex = true;
        scratch.failure =
            plan.failure == EarClipFailure::none ? EarClipFailure::noEar : plan.failure;
        return {KeptOutcome::failed, half[0]};
    }
    return applyPlan(surface, half, plan, scratch);
}

#define VM_KEPT_EARS(T)                                                                   \
    template bool keptEarsApply<T>(const std::vector<Vec3<T>>&, const Vec3<T>&);          \
    template KeptResult<T> clipKeptEars<T>(Surface<T>&, const std::vector<HalfEdge<T>*>&, \
                                           const std::vector<Vec3<T>>&, const Vec3<T>&,   \
                                           KeptChoice, EarClipScratch<T>&);
VM_KEPT_EARS(double)
VM_KEPT_EARS(float)
#undef VM_KEPT_EARS

}  // namespace Vorn::ear_detail
