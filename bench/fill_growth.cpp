// How the fill of an area grows with corners that crowd together (tests/area/CrowdedCorners.h):
// corners in a line on a square's side, holes with a corner on that side, holes meeting at one
// point. Each size is loaded from its records as a file's load does (PackedArea<float>::unpack
// onto one base triangle), and, alternating with it in the same run, the same polygon is
// triangulated by CGAL's constrained Delaunay triangulation (its loops inserted as closed
// constraints; a bench-only anchor). Each measurement runs in a fresh child process: CPU time and
// peak resident memory above the level before it.
//
//   fill_growth [line|side|point|all] [largest n] [share (1: one record a place; 0: one a loop)]
//               [anchor (1: CGAL beside each size; 0: ours alone)]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include "CrowdedCorners.h"
#include "area/PackedArea.h"
#include "fresh_process.h"

namespace {

using vmtest::Crowd;

struct Result {
    double cpu = 0;
    double mib = 0;
    std::size_t triangles = 0;
    bool filled = false;
};

Result ours(const vmtest::CrowdedArea& shape, bool share)
{
    return benchfp::inFreshProcess<Result>([&] {
        Vorn::Surface<double> base;
        vmtest::crowdBase(base);
        const Vorn::PackedArea<float> packed = vmtest::crowdRecords(shape, share);
        benchfp::PeakMemory peak;
        peak.reset();
        const double t0 = benchfp::cpuSeconds();
        std::string failure;
        Result r;
        {
            const Vorn::AreaOnSurface<double> area = packed.unpack(base, &failure);
            r.cpu = benchfp::cpuSeconds() - t0;
            r.mib = peak.mib();
            r.triangles = area.fragmentSurface().numTriangles();
        }
        r.filled = failure.empty() && r.triangles > 0;
        if (!failure.empty())
            std::fprintf(stderr, "  %s\n", failure.c_str());
        return r;
    });
}

Result cgal(const vmtest::CrowdedArea& shape)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using CDT =
        CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
    return benchfp::inFreshProcess<Result>([&] {
        std::vector<std::vector<K::Point_2>> loops;
        for (const auto& loop : shape.loops) {
            loops.emplace_back();
            for (const auto& [x, y] : loop)
                loops.back().emplace_back(vmtest::crowdPlace(x), vmtest::crowdPlace(y));
        }
        benchfp::PeakMemory peak;
        peak.reset();
        const double t0 = benchfp::cpuSeconds();
        Result r;
        {
            CDT cdt;
            for (const auto& loop : loops)
                cdt.insert_constraint(loop.begin(), loop.end(), true);
            r.cpu = benchfp::cpuSeconds() - t0;
            r.mib = peak.mib();
            r.triangles = cdt.number_of_faces();
        }
        r.filled = true;
        return r;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string which = argc > 1 ? argv[1] : "all";
    const long largest = argc > 2 ? std::atol(argv[2]) : 1000000;
    const bool share = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    const bool anchor = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    struct Kind {
        const char* name;
        Crowd crowd;
    };
    const Kind kinds[] = {
        {"line", Crowd::line}, {"side", Crowd::onSide}, {"point", Crowd::atPoint}};
    std::printf("%-6s %9s | %10s %9s | %10s %9s | %7s %7s\n", "kind", "n", "ours s", "ours MiB",
                "CGAL s", "CGAL MiB", "s/CGAL", "MiB/CGAL");
    for (const Kind& k : kinds) {
        if (which != "all" && which != k.name)
            continue;
        for (long n = 1000; n <= largest; n *= 10)
            for (const long m : {n, 3 * n}) {
                if (m > largest)
                    continue;
                const vmtest::CrowdedArea shape = vmtest::crowdedArea(k.crowd, m);
                // Alternating: the anchor first on every second size.
                Result a, b;
                if (!anchor) {
                    a = ours(shape, share);
                    b = a;
                } else if ((m / 1000) % 2 == 0) {
                    b = cgal(shape);
                    a = ours(shape, share);
                } else {
                    a = ours(shape, share);
                    b = cgal(shape);
                }
                std::printf("%-6s %9ld | %10.3f %9.1f | %10.3f %9.1f | %7.2f %7.2f%s\n", k.name, m,
                            a.cpu, a.mib, b.cpu, b.mib, a.cpu / b.cpu, a.mib / b.mib,
                            a.filled ? "" : "  (refused)");
                std::fflush(stdout);
            }
    }
    return 0;
}
