#pragma once
// What the files that define Surface's members share: the id rules of the adds and the bounded
// walk around a vertex fan. Not part of the surface's interface.

#include <cstdint>

#include "platform/Console.h"
#include "surface/Surface.h"

namespace Vorn::surface_detail {

inline constexpr std::uint64_t kLastId = 0xFFFFFFFFu;

// The counter rule for an accepted explicit id.
inline void raiseCounter(std::uint64_t& counter, unsigned id)
{
    if (id >= counter)
        counter = std::uint64_t(id) + 1;
}

// Whether id is free in map: ids usually come in ascending order, so a key above the largest
// one is answered without a search.
template <class Map>
bool idFree(const Map& map, unsigned id)
{
    return map.empty() || map.rbegin()->first < id || map.find(id) == map.end();
}

inline void warnLine(const char* text)
{
    writeConsoleLine(ConsoleStream::err, text);
}

}  // namespace Vorn::surface_detail

namespace Vorn {

template <class T>
template <class Pred>
HalfEdge<T>* Surface<T>::fanFind(HalfEdgeT* start, Pred pred) const
{
    HalfEdgeT* h = start;
    for (std::uint64_t steps = walkLimit(); steps > 0 && h != nullptr; --steps) {
        if (pred(h))
            return h;
        h = h->twin->next;
        if (h == start)
            break;
    }
    return nullptr;
}

}  // namespace Vorn
