#pragma once
// What the flat edge graph knows while it builds and hands on to the region filler: the overlay's
// points by id, entered as the graph adds them, and what it saw of the corners' base fans.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "loops/LoopsOnSurface.h"
#include "platform/Prefetch.h"

namespace Vorn {

// Loop vertex points by id: open addressing with each id beside its point, so that a look-up
// reads one slot. The all-ones id is not held (ask the graph for it).
template <class T>
class PointsById {
public:
    template <class Graph>
    void fill(const Graph& graph)
    {
        reserve(graph.vertexCount());
        for (auto v = graph.verticesBegin(); v != graph.verticesEnd(); ++v)
            add(v->first, &v->second.point);
    }
    // Room for n points; empties the table.
    void reserve(std::uint64_t n)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity *= 2;
        slots.assign(capacity, Slot{0, nullptr});
    }
    // Enters a point under an id not held yet (the all-ones id is left out); at most the number
    // reserved.
    void add(unsigned id, const PointOnSurface<T>* point)
    {
        if (id == ~0u || slots.empty())
            return;
        std::size_t i = slotOf(id);
        while (slots[i].point != nullptr)
            i = (i + 1) & (slots.size() - 1);
        slots[i] = Slot{id, point};
    }
    void prefetch(unsigned id) const
    {
        if (!slots.empty())
            prefetchMemory(&slots[slotOf(id)]);
    }
    const PointOnSurface<T>* find(unsigned id) const
    {
        if (slots.empty())
            return nullptr;
        for (std::size_t i = slotOf(id);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i].point == nullptr || slots[i].id == id)
                return slots[i].point;
        }
    }

private:
    struct Slot {
        unsigned id;
        const PointOnSurface<T>* point;
    };
    std::size_t slotOf(unsigned id) const
    {
        return std::size_t((std::uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
    }
    std::vector<Slot> slots;
};

// Filled by the flat edge graph as it commits (nothing when it leaves the build to the overlay
// loop graph).
template <class T>
struct EdgeGraphHandOver {
    // The graph committed: points holds every overlay point under its id.
    bool made = false;
    // Every copied edge at a corner was met in the walk of the corner's base fan (from the
    // vertex's half-edge, h := h.twin.next, shorter than kFanWalkLimit). Then a corner touches a
    // cut triangle exactly when it is one of the triangle's corners: the triangle's two edges at
    // it are copied edges, so the fan walk meets the triangle's half-edge leaving it.
    bool cornerFansHoldCopied = false;
    PointsById<T> points;
};

}  // namespace Vorn
