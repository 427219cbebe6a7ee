#pragma once
// Loop vertex points by id for the triangle filler's cycle walks: the loop graphs keep their
// vertices in a tree map, and the walks ask for tens of thousands of ids.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loops/PointOnSurface.h"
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
        std::size_t capacity = 16;
        while (capacity < 2 * graph.vertexCount())
            capacity *= 2;
        slots.assign(capacity, Slot{0, nullptr});
        for (auto v = graph.verticesBegin(); v != graph.verticesEnd(); ++v) {
            if (v->first == ~0u)
                continue;
            std::size_t i = slotOf(v->first);
            while (slots[i].point != nullptr)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = Slot{v->first, &v->second.point};
        }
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

}  // namespace Vorn
