// Bit-exact image comparison and a way to run a check on every vector path and team size.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "image/GaussianBlur.h"
#include "image/Image.h"

namespace Vorn {
inline void PrintTo(const RGB<unsigned short>& p, std::ostream* os)
{
    *os << "(" << p[0] << "," << p[1] << "," << p[2] << ")";
}
}  // namespace Vorn

namespace vmtest {

inline std::string rectText(const Vorn::IntRect& r)
{
    std::ostringstream out;
    out << "[" << r.x.lo << "," << r.x.hi << ")x[" << r.y.lo << "," << r.y.hi << ")";
    return out.str();
}

// Same window, same pixel count and the same bytes.
template <class P>
::testing::AssertionResult sameImage(const Vorn::Image<P>& a, const Vorn::Image<P>& b)
{
    if (!(a.window_ == b.window_))
        return ::testing::AssertionFailure()
               << "windows " << rectText(a.window_) << " and " << rectText(b.window_);
    if (a.pixelCount() != b.pixelCount())
        return ::testing::AssertionFailure()
               << "pixel counts " << a.pixelCount() << " and " << b.pixelCount();
    for (std::size_t i = 0; i < a.pixelCount(); ++i)
        // Bit for bit, on purpose: the filters promise identical bits, not equal values.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(&a.pixels()[i], &b.pixels()[i], sizeof(P)) != 0)
            return ::testing::AssertionFailure()
                   << "first difference at memory index " << i << " (row " << i / a.stride()
                   << ", column " << i % a.stride() << ")";
    return ::testing::AssertionSuccess();
}

// Runs check once per vector path this processor has and per team size (1 and 3 threads),
// then restores the defaults.
inline void forEachFilterSetup(const std::function<void()>& check)
{
    const Vorn::FilterPath original = Vorn::filterPath();
    const int threads = omp_get_max_threads();
    for (Vorn::FilterPath path : Vorn::availableFilterPaths())
        for (int team : {1, 3}) {
            SCOPED_TRACE(std::string(Vorn::filterPathName(path)) + ", " + std::to_string(team) +
                         " thread(s)");
            Vorn::setFilterPath(path);
            omp_set_num_threads(team);
            check();
        }
    Vorn::setFilterPath(original);
    omp_set_num_threads(threads);
}

}  // namespace vmtest
