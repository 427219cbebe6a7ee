// Extracting an area whose fill fans many pieces from one corner (tests/area/SawtoothSquare.h: a
// square whose bottom side is a sawtooth of n one-step teeth, on one base triangle) as a surface:
// extractSurface(false), against the fill's own time, the load of the same records
// (PackedArea<float>::unpack onto the base), the two measured alternately size by size in the
// same run; and, up to a size given, the same graft with every fan walked
// (setFanIndexSteps(UINT64_MAX) on the surface grafted into: the walks the graft took before its
// fans were indexed, which graft the same surface). Each measurement runs in a fresh child process
// (fresh_process.h): CPU seconds, the median of the repetitions.
//
//   graft_fan [largest n] [largest n walked] [repetitions]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GridLoops.h"
#include "SawtoothSquare.h"
#include "area/AreaOnSurface.h"
#include "area/PackedArea.h"
#include "camera/AppSurface.h"
#include "camera/CutAreaOut.h"
#include "fresh_process.h"
#include "platform/Console.h"
#include "surface/Graft.h"
#include "surface/RigidTransform.h"

namespace {

using S = Vorn::Surface<double>;
using Area = Vorn::AreaOnSurface<double>;

enum class Step { load, extract, walked };

struct Result {
    double cpu = 0;
    std::uint64_t triangles = 0;
};

// extractSurface(false) as it is made, with every fan of the surface grafted into walked.
S extractWalked(const Area& area)
{
    S r;
    std::uint64_t steps = 0;
    vmtest::graftAsExtracted(area, UINT64_MAX, r, steps);
    return r;
}

Result measure(std::int64_t n, Step step)
{
    return benchfp::inFreshProcess<Result>([&] {
        S base;
        vmtest::crowdBase(base);
        const Vorn::PackedArea<float> packed =
            vmtest::crowdRecords(vmtest::sawtoothSquare(n), true);
        std::string failure;
        Result r;
        double t0 = benchfp::cpuSeconds();
        const Area area = packed.unpack(base, &failure);
        if (!failure.empty())
            std::fprintf(stderr, "  %s\n", failure.c_str());
        if (step == Step::load) {
            r.cpu = benchfp::cpuSeconds() - t0;
            r.triangles = area.fragmentSurface().numTriangles();
            return r;
        }
        t0 = benchfp::cpuSeconds();
        const S cut = step == Step::extract ? area.extractSurface(false) : extractWalked(area);
        r.cpu = benchfp::cpuSeconds() - t0;
        r.triangles = cut.numTriangles();
        return r;
    });
}

// The grid-lab cut of the unit grid with n corners in a line: the area's build (the fill) or the
// cut; the triangles left after the cut.
Result measureCut(long n, bool cut)
{
    return benchfp::inFreshProcess<Result>([&] {
        // The cut's line of its own edge count and the fill's warnings are not wanted here.
        const ScopedConsoleSink quiet([](ConsoleStream, const std::string&, ConsoleEnd) {});
        Vorn::AppSurface<double> s;
        vmtools::buildUnitGrid<double>(s, 1);
        s.buildBoundaries();
        std::vector<vmtools::GridPoint> outline;
        for (long i = 0; i <= n; ++i)
            outline.push_back({0.2 + 0.6 * double(i) / double(n), 0.1});
        outline.push_back({0.8, 0.7});
        const vmtools::GridDrawer<double> drawer(s, 1);
        Result r;
        double t0 = benchfp::cpuSeconds();
        const Area area(s, drawer.outline(outline));
        if (!cut) {
            r.cpu = benchfp::cpuSeconds() - t0;
            return r;
        }
        t0 = benchfp::cpuSeconds();
        Vorn::cutAreaOut(s, area);
        r.cpu = benchfp::cpuSeconds() - t0;
        r.triangles = s.numTriangles();
        return r;
    });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const long largest = argc > 1 ? std::atol(argv[1]) : 320000;
    const long largestWalked = argc > 2 ? std::atol(argv[2]) : 20000;
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const long largestCut = argc > 4 ? std::atol(argv[4]) : 32000;
    std::printf("%8s %9s | %9s %9s %9s | %8s %8s\n", "n", "triangles", "load s", "extract s",
                "walked s", "ext/load", "walk/ext");
    for (long n = 5000; n <= largest; n *= 4) {
        std::vector<double> load, extract, walked;
        std::uint64_t triangles = 0;
        for (int k = 0; k < repetitions; ++k) {
            // Alternating: the extraction first on every second repetition.
            const bool extractFirst = k % 2 == 1;
            if (extractFirst)
                extract.push_back(measure(n, Step::extract).cpu);
            const Result l = measure(n, Step::load);
            load.push_back(l.cpu);
            triangles = l.triangles;
            if (!extractFirst)
                extract.push_back(measure(n, Step::extract).cpu);
            if (n <= largestWalked)
                walked.push_back(measure(n, Step::walked).cpu);
        }
        const double e = median(extract), l = median(load);
        const double w = walked.empty() ? 0 : median(walked);
        std::printf("%8ld %9llu | %9.3f %9.3f %9.3f | %8.3f %8.1f\n", n,
                    (unsigned long long)triangles, l, e, w, e / l, w / e);
        std::fflush(stdout);
    }
    std::printf("\n%8s %9s | %9s %9s | %8s\n", "n", "triangles", "fill s", "cut s", "cut/fill");
    for (long n = 2000; n <= largestCut; n *= 4) {
        std::vector<double> fill, cut;
        std::uint64_t triangles = 0;
        for (int k = 0; k < repetitions; ++k) {
            const bool cutFirst = k % 2 == 1;
            if (cutFirst)
                cut.push_back(measureCut(n, true).cpu);
            fill.push_back(measureCut(n, false).cpu);
            if (!cutFirst) {
                const Result c = measureCut(n, true);
                cut.push_back(c.cpu);
                triangles = c.triangles;
            }
        }
        const double c = median(cut), f = median(fill);
        std::printf("%8ld %9llu | %9.3f %9.3f | %8.3f\n", n, (unsigned long long)triangles, f, c,
                    c / f);
        std::fflush(stdout);
    }
    return 0;
}
