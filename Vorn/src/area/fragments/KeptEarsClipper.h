#pragma once
// The clipper behind KeptEars.h, shared by the files that define its members: the ears' tests and
// the cuts (KeptEars.cpp), and the two ways to choose the next ear (KeptEarsChoice.cpp). Not part
// of the fragments' interface.

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "area/fragments/EarGeometry.h"
#include "area/fragments/KeptEars.h"

namespace Vorn::ear_detail {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

using D3 = Vec3<double>;

template <class T>
D3 toDouble(const Vec3<T>& p)
{
    return D3(double(p[0]), double(p[1]), double(p[2]));
}

// Half the rounding unit of T and of double.
template <class T>
constexpr double kUnit = double(std::numeric_limits<T>::epsilon()) / 2;
constexpr double kUnitD = std::numeric_limits<double>::epsilon() / 2;

// What choosing the ears of a cycle came to, before anything is cut: the corner of each ear cut,
// in order; whether three corners were left or the round after the cuts failed, and why; the
// first round whose tests met a corner of an ear again; whether the cuts make a sound
// triangulation (three corners left that turn counter-clockwise: the last triangle faces n); and
// the work the choice took.
struct Plan {
    std::vector<std::uint32_t> cuts;
    bool threeLeft = false;
    EarClipFailure failure = EarClipFailure::none;
    std::uint64_t repeatedAt = std::numeric_limits<std::uint64_t>::max();
    bool sound = false;
    std::uint64_t work = 0;
};

// The corners of one cycle, each known by its place in the cycle when the clip began (its label):
// labels keep the cycle's order as corners leave it. Chooses the ears to cut without cutting.
template <class T>
class Clipper {
public:
    using HE = HalfEdge<T>;

    Clipper(const Surface<T>& surface, const std::vector<HE*>& half, const std::vector<Vec3<T>>& at,
            const Vec3<T>& n, KeptChoice choice)
        : surface_(surface),
          n_(n),
          choice_(choice),
          half_(half),
          at_(at),
          size_(std::uint32_t(half.size())),
          count_(size_)
    {}

    Plan plan();

private:
    // The tests and costs of the ear at corner a (A = a, B and C the two after it).
    struct Ear {
        T cost = 0;    // the ear triangle's shape cost, as the round-by-round clipper sums it
        T sideCA = 0;  // |C - A|
        D3 area = D3(0.0, 0.0, 0.0);    // the ear's vector area
        std::uint32_t blocker = kNone;  // a corner in it (the first in the cycle's order)
        std::uint32_t version = 0;      // moved on whenever its tests change (queue entries)
        bool opens = false;             // earOpens: B turns, the cut leaves A and C inwards
        bool admissible = false;
        bool dirty = false;
    };
    void setUp();
    void markDirty(std::uint32_t a);
    // Ears blocked by v, which no longer blocks: tested again.
    void releaseBlocked(std::uint32_t v);
    // Tests and costs of every ear whose corners or blocker changed.
    void refreshDirty();
    void shapeOf(std::uint32_t a);
    void testEmpty(std::uint32_t a);
    void testEmptyInTree(std::uint32_t a);
    // The test of corner v against the ear a, b, c (its corners' positions): false when it lets
    // the ear be; true, with the ear blocked by it, when it stops the search.
    bool blocks(std::uint32_t a, std::uint32_t b, std::uint32_t c, const Vec3<T>* corners,
                std::uint32_t v);
    // The cheapest ear as the round-by-round clipper chooses it; kNone for none.
    std::uint32_t chooseAsRoundByRound();
    // Bounds on the cost the round-by-round clipper computes for the ear at a, given the cycle's
    // perimeter and vector area (sums in double).
    void costBounds(std::uint32_t a, double perimeter, const D3& area, double& lo,
                    double& hi) const;
    T wholeCost(std::uint32_t a);
    std::uint32_t chooseFromQueue();
    double queueKey(std::uint32_t a) const;
    // The cycle's perimeter and vector area summed afresh, in double (the queue moves them on by
    // each cut's own and sums them again as often as the cycle halves: their rounding stays that
    // of a few cuts).
    void measure();
    // Whether the tree hands v over; taken out, the ears v blocked are tested again.
    void treeInsert(std::uint32_t v);
    void treeRemove(std::uint32_t v);
    void cut(std::uint32_t a);

    const Surface<T>& surface_;
    const Vec3<T> n_;
    const KeptChoice choice_;
    std::uint64_t round_ = 0;
    std::uint64_t repeatedAt_ = std::numeric_limits<std::uint64_t>::max();
    std::vector<HE*> half_;
    std::vector<Vec3<T>> at_;
    const std::uint32_t size_;
    std::uint32_t count_;
    std::uint32_t start_ = 0;  // the corner the round-by-round clipper reads each round from
    std::vector<const Vertex<T>*> vertex_;
    std::vector<std::uint32_t> next_, prev_;
    std::vector<T> side_;  // from the corner to the next
    std::vector<char> alive_;
    std::vector<Ear> ear_;
    std::vector<std::uint32_t> dirty_;
    std::vector<std::vector<std::uint32_t>> blocked_;
    // A bound on any distance between two corners.
    double spread_ = 0;
    std::vector<Vec3<T>> rest_;
    std::vector<std::pair<double, std::uint32_t>> lows_;
    // The corners' places in the plane about n, which the ears' tests are decided on.
    std::vector<Flat> flat_;
    // The queue's: every corner's place in a tree, and which of them it hands over (those that
    // do not turn counter-clockwise, still in the cycle); the ears cheapest first (key, corner,
    // the ear's version when queued).
    FlatPointTree tree_;
    std::vector<char> inTree_;
    struct Entry {
        double key;
        std::uint32_t a;
        std::uint32_t version;
        bool operator>(const Entry& o) const { return key > o.key || (key == o.key && a > o.a); }
    };
    std::vector<Entry> queue_;
    // The cycle's perimeter and vector area, and how many corners it had when they were summed.
    double perimeter_ = 0;
    D3 area_ = D3(0.0, 0.0, 0.0);
    std::uint32_t measuredAt_ = 0;
    // The work done: corners looked at, costs summed, queue entries taken (each counted as the
    // queue's depth) and the tree's boxes and corners looked at; the queue's depth.
    std::uint64_t work_ = 0;
    std::uint64_t depth_ = 1;
};

}  // namespace Vorn::ear_detail
