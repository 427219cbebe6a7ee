// The vector path of the image filters: one tile function per instruction set (scalar, SSE2,
// AVX2, AVX-512), all giving the same bits, and the one filterPath() chooses.
//
// Used by the image filters only.
#pragma once

#include "image/FilterTile.h"
#include "image/GaussianBlur.h"

namespace Vorn::filter {

template <class Job>
using TileFn = void (*)(const Job&, const Tile&, const double*, int, int, Scratch&);

template <class Job>
void tileScalar(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<1, 1>(job, t, k, m, strip, s);
}

#if defined(__x86_64__) || defined(__i386__)
template <class Job>
void tileSse2(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<2, 4>(job, t, k, m, strip, s);
}

template <class Job>
__attribute__((target("avx2"))) void tileAvx2(const Job& job, const Tile& t, const double* k, int m,
                                              int strip, Scratch& s)
{
    runTile<4, 8>(job, t, k, m, strip, s);
}

template <class Job>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void tileAvx512(
    const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<8, 16>(job, t, k, m, strip, s);
}
#endif

template <class Job>
TileFn<Job> tileFunction()
{
    switch (filterPath()) {
#if defined(__x86_64__) || defined(__i386__)
        case FilterPath::Avx512:
            return tileAvx512<Job>;
        case FilterPath::Avx2:
            return tileAvx2<Job>;
        case FilterPath::Sse2:
            return tileSse2<Job>;
#endif
        default:
            return tileScalar<Job>;
    }
}

}  // namespace Vorn::filter
