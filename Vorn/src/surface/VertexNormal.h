#pragma once
// A vertex normal shared by the half-edge corners that use it, counted by reference.

#include <cstdint>

namespace Vorn {

template <class T>
struct VertexNormal {
    T nx = 0;
    T ny = 0;
    T nz = 0;
    std::uint64_t refCount = 0;  // half-edges whose normal designates this record
};

}  // namespace Vorn
