// The arithmetic of the image filters, written once over "lanes": GCC/Clang vector types of N
// pixels. Every lane does exactly the operations of one pixel of the plain definition, in the
// same order, so the bits do not depend on N, on the instruction set or on the band split. The
// build forbids FMA contraction, which would otherwise change the roundings.
//
// Used by GaussianBlur.cpp and UnsharpMask.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#define VM_INLINE inline __attribute__((always_inline))

// The lane helpers pass vectors by value, but they are always inlined into code of the matching
// instruction set, so the calling convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Vorn::filter {

// N lanes of each element type. The filters use N = doubles per vector register for the two
// passes and N = floats per register for the per-pixel stages; arithmetic on vectors of twice
// the register width is split into two register operations by the compiler.
template <int N>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * N)));
    typedef float F __attribute__((vector_size(4 * N)));
    typedef std::int32_t I __attribute__((vector_size(4 * N)));
    typedef std::uint16_t H __attribute__((vector_size(2 * N)));
};

template <class V, class T>
VM_INLINE V loadLanes(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
VM_INLINE void storeLanes(T* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class V, class S>
VM_INLINE V splat(S s)
{
    V v;
    for (int l = 0; l < int(sizeof v / sizeof v[0]); ++l)
        v[l] = s;
    return v;
}

// Lane l of the result is element Pick::index(l) of the concatenation of a and b.
template <class Pick, class V, std::size_t... L>
VM_INLINE V shuffleLanes(const V& a, const V& b, std::index_sequence<L...>)
{
    return __builtin_shufflevector(a, b, Pick::index(int(L))...);
}

// Three vectors of P lanes hold P interleaved RGB pixels (3P samples). Channel C is gathered in
// two shuffles: first the samples that lie in the first two vectors, then those of the third.
template <int P, int C>
struct FromFirstTwo {
    static constexpr int index(int l)
    {
        const int s = 3 * l + C;
        return s < 2 * P ? s : 0;  // 0: filled in by FromThird
    }
};
template <int P, int C>
struct FromThird {
    static constexpr int index(int l)
    {
        const int s = 3 * l + C;
        return s < 2 * P ? l : P + (s - 2 * P);
    }
};
template <int P, int C, class V>
VM_INLINE V channel(const V& a, const V& b, const V& c)
{
    constexpr auto lanes = std::make_index_sequence<P>{};
    return shuffleLanes<FromThird<P, C>>(shuffleLanes<FromFirstTwo<P, C>>(a, b, lanes), c, lanes);
}

// The reverse: the per-pixel value of P pixels repeated for the three samples of each pixel,
// part V (0, 1, 2) of the interleaved order.
template <int P, int V>
struct Spread {
    static constexpr int index(int l) { return (V * P + l) / 3; }
};

template <int P>
VM_INLINE void loadSamples(const std::uint16_t* p, typename Lanes<P>::I s[3])
{
    using H = typename Lanes<P>::H;
    using I = typename Lanes<P>::I;
    for (int v = 0; v < 3; ++v)
        s[v] = __builtin_convertvector(loadLanes<H>(p + v * P), I);
}

#define VM_UNROLL _Pragma("GCC unroll 8")

// Each step of the two passes handles U vectors of N lanes, so that the processor has U
// independent chains of additions in flight; the remainder falls back to one vector, then to
// single lanes.

// Horizontal pass: out[j] = in[j+m]*k[0] + sum over i = 1..m of (in[j+m-i] + in[j+m+i]) * k[i],
// in double, in increasing i; columns j .. n-1.
template <int N, int U>
VM_INLINE void rowPass(const double* in, double* out, int j, int n, const double* k, int m)
{
    using D = typename Lanes<N>::D;
    for (; j + N * U <= n; j += N * U) {
        const double* c = in + j + m;
        D acc[U];
        VM_UNROLL for (int u = 0; u < U; ++u) acc[u] = loadLanes<D>(c + u * N) * k[0];
        for (int i = 1; i <= m; ++i) {
            const double w = k[i];
            VM_UNROLL for (int u = 0; u < U; ++u) acc[u] =
                acc[u] + (loadLanes<D>(c + u * N - i) + loadLanes<D>(c + u * N + i)) * w;
        }
        VM_UNROLL for (int u = 0; u < U; ++u) storeLanes(out + j + u * N, acc[u]);
    }
    if constexpr (U > 1)
        rowPass<N, 1>(in, out, j, n, k, m);
    else if constexpr (N > 1)
        rowPass<1, 1>(in, out, j, n, k, m);
}

// Vertical pass over 2m+1 row-pass rows (rows[m] is the centre), rounded to float at the end;
// columns j .. n-1.
template <int N, int U>
VM_INLINE void columnPass(const double* const* rows, float* out, int j, int n, const double* k,
                          int m)
{
    using D = typename Lanes<N>::D;
    using F = typename Lanes<N>::F;
    for (; j + N * U <= n; j += N * U) {
        D acc[U];
        VM_UNROLL for (int u = 0; u < U; ++u) acc[u] = k[0] * loadLanes<D>(rows[m] + j + u * N);
        for (int i = 1; i <= m; ++i) {
            const double w = k[i];
            const double* up = rows[m - i] + j;
            const double* down = rows[m + i] + j;
            VM_UNROLL for (int u = 0; u < U; ++u) acc[u] =
                acc[u] + (loadLanes<D>(up + u * N) + loadLanes<D>(down + u * N)) * w;
        }
        VM_UNROLL for (int u = 0; u < U; ++u)
            storeLanes(out + j + u * N, __builtin_convertvector(acc[u], F));
    }
    if constexpr (U > 1)
        columnPass<N, 1>(rows, out, j, n, k, m);
    else if constexpr (N > 1)
        columnPass<1, 1>(rows, out, j, n, k, m);
}

}  // namespace Vorn::filter
