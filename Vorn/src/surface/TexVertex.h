#pragma once
// A texture vertex of an atlas: a position in one of the atlas's images, counted by reference.

#include <cstdint>

namespace Vorn {

class ImageA;

template <class T>
struct TexVertex {
    T u = 0;
    T v = 0;
    ImageA* image = nullptr;     // not owned; kept alive by the atlas's images
    std::uint64_t refCount = 0;  // queue entries, over all half-edges, holding this vertex
};

}  // namespace Vorn
