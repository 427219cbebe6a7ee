#pragma once
// The ear clipper as it was before it kept its ears between cuts: every round reads every ear of
// the cycle afresh, tests it against every other corner and costs it over the whole cycle, so an
// outline of n corners takes about n^3 steps. Its choice of ears is kept unchanged as the oracle
// the tests compare the product's clipper with (the same triangles in the same order, the same edge
// ids) and as the benchmark's anchor; never linked into the product.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "area/fragments/EarClip.h"
#include "area/fragments/EarGeometry.h"
#include "loops/LoopGeometry.h"

namespace vmtest::cubic {

// The geometry (the ears' exact tests among it) is the product's own: what is kept here is the
// choice.
using Vorn::ear_detail::originOf;

template <class T>
struct Corners {
    std::vector<Vorn::HalfEdge<T>*>& half;
    std::vector<Vorn::Vec3<T>>& at;

    std::uint64_t gather(Vorn::HalfEdge<T>* h, std::uint64_t limit)
    {
        half.clear();
        at.clear();
        Vorn::HalfEdge<T>* q = h;
        do {
            half.push_back(q);
            at.push_back(originOf(q));
            q = q->next;
        } while (q != h && q != nullptr && half.size() <= limit);
        return q == h ? half.size() : 0;
    }
};

// earClipHole with the caller's buffers, as it was: the orientation is loopOrientation's (the
// product reads the same decision faster); a failure's reason is left in scratch.failure.
template <class T>
bool earClipHole(Vorn::Surface<T>& surface, Vorn::HalfEdge<T>* h, const Vorn::PlaneFrame<T>& frame,
                 Vorn::EarClipScratch<T>& scratch)
{
    using namespace Vorn;
    const Vec3<T>& n = frame.normal;
    const std::uint64_t limit = 2 * surface.numEdges() + 2;
    Corners<T> k{scratch.half, scratch.at};
    const std::uint64_t length = k.gather(h, limit);
    const int o = loopOrientation<T>(h, n);
    scratch.failure = EarClipFailure::none;
    if (o == 0 || o == 2) {
        scratch.failure = o == 0 ? EarClipFailure::clockwise : EarClipFailure::neitherWay;
        return false;
    }
    std::vector<Vec3<T>>& rest = scratch.rest;
    std::vector<std::pair<T, std::size_t>>& ears = scratch.ears;
    std::vector<HalfEdge<T>*>& before = scratch.before;
    std::uint64_t m = h->next == h ? 1 : length;
    while (h->next != h && m >= 4) {
        const std::uint64_t saved = surface.getNextEdgeId();
        const bool idFree = saved < Surface<T>::kEdgeIdLimit &&
                            !(surface.edgesBegin() != surface.edgesEnd() &&
                              saved <= std::prev(surface.edgesEnd())->first &&
                              surface.findEdge(unsigned(saved)) != surface.edgesEnd());
        ears.clear();
        bool unordered = false;
        before.assign(m, nullptr);
        const auto predecessor = [&](std::size_t j, bool bounded) {
            if (before[j] == nullptr)
                before[j] = bounded ? fanPredecessor(k.half[j], 2 * surface.numEdges() + 2)
                                    : cyclePredecessor(k.half[j]);
            return before[j];
        };
        std::vector<ear_detail::Flat>& flat = scratch.flat;
        ear_detail::flatten(k.at.data(), k.at.size(), n, flat);
        std::vector<T>& length = scratch.length;
        length.resize(m);
        for (std::size_t j = 0; j < m; ++j)
            length[j] = norm(subtract(k.at[(j + 1) % m], k.at[j]));
        for (std::size_t i = 0; i < m; ++i) {
            if (ear_detail::earAdmissible(k.half.data(), k.at.data(), flat.data(), m, i, n,
                                          scratch.repeatedVertex, scratch.work) &&
                idFree && predecessor(i, false) != nullptr &&
                predecessor((i + 2) % m, true) != nullptr) {
                const T cost = ear_detail::roundEarCost(k.at.data(), length.data(), m, i, rest);
                unordered = unordered || std::isnan(cost);
                ears.emplace_back(cost, i);
            }
        }
        surface.setNextEdgeId(saved & 0xFFFFFFFFu);
        if (ears.empty()) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        std::size_t best = ears.front().second;
        if (unordered) {
            std::map<T, std::size_t> table;
            for (const auto& [cost, i] : ears)
                table[cost] = i;
            best = table.begin()->second;
        } else {
            T bestCost = ears.front().first;
            for (const auto& [cost, i] : ears)
                if (cost <= bestCost) {
                    bestCost = cost;
                    best = i;
                }
        }
        const auto cut = surface.addEdgeBetween(before[best], k.half[(best + 2) % m]);
        if (cut == surface.edgesEnd()) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        surface.closeTriangle(&cut->second.halfEdges[1]);
        h = &cut->second.halfEdges[0];
        m = h->next == h ? 1 : k.gather(h, limit);
    }
    if (m == 3) {
        std::vector<ear_detail::Flat>& flat = scratch.flat;
        ear_detail::flatten(k.at.data(), k.at.size(), n, flat);
        if (ear_detail::turn(flat[0], flat[1], flat[2]) <= 0) {
            scratch.failure = EarClipFailure::noEar;
            return false;
        }
        surface.closeTriangle(h);
    }
    return true;
}

}  // namespace vmtest::cubic
