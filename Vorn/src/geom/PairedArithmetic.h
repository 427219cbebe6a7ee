#pragma once
// Two square roots, or two quotients, side by side. The corridor comparisons spend much of their
// time waiting for square roots and divisions, which the processor takes one after another
// however independent they are; in double precision on x86-64 a pair goes through one
// instruction at each step. Each lane forms its products, sums, correctly rounded root or
// quotient as the one-at-a-time expression does, so the numbers are the same.

#include <array>
#include <cmath>
#include <type_traits>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Vorn {

// {sqrt(u0 * u0 + v0 * v0), sqrt(u1 * u1 + v1 * v1)}.
template <class T>
inline std::array<T, 2> pairedRoots(T u0, T v0, T u1, T v1)
{
#if defined(__SSE2__) || defined(_M_X64)
    if constexpr (std::is_same_v<T, double>) {
        const __m128d u = _mm_set_pd(u1, u0);
        const __m128d v = _mm_set_pd(v1, v0);
        const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(u, u), _mm_mul_pd(v, v)));
        return {_mm_cvtsd_f64(r), _mm_cvtsd_f64(_mm_unpackhi_pd(r, r))};
    }
#endif
    return {std::sqrt(u0 * u0 + v0 * v0), std::sqrt(u1 * u1 + v1 * v1)};
}

// {n0 / d0, n1 / d1}.
template <class T>
inline std::array<T, 2> pairedQuotients(T n0, T d0, T n1, T d1)
{
#if defined(__SSE2__) || defined(_M_X64)
    if constexpr (std::is_same_v<T, double>) {
        const __m128d q = _mm_div_pd(_mm_set_pd(n1, n0), _mm_set_pd(d1, d0));
        return {_mm_cvtsd_f64(q), _mm_cvtsd_f64(_mm_unpackhi_pd(q, q))};
    }
#endif
    return {n0 / d0, n1 / d1};
}

}  // namespace Vorn
