// fillHoles on holes punched into real closed meshes (1- to 3-rings around five seeds each);
// the time covers the fill only, on a fresh copy of the punched surface.
#include <benchmark/benchmark.h>

#include "area/HoleFill.h"
#include "hole_punch.h"

namespace {

// Copies the triangle list into a Surface; the vertex iterators are kept in input order so each
// face's three indices pick their corners by position.
template <class T>
void build(const vmtools::ObjMesh& mesh, Vorn::Surface<T>& s)
{
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    for (const auto& f : mesh.triangles)
        s.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
}

// The punched surface is built once outside the loop, and each iteration fills a fresh copy made
// while timing is paused, so every run starts from the same open holes.
void fillPunched(benchmark::State& state, const benchholes::Case& c)
{
    Vorn::Surface<double> punched;
    build(c.mesh, punched);
    std::uint64_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Vorn::Surface<double> s(punched);
        state.ResumeTiming();
        Vorn::fillHoles<double>(s, std::numeric_limits<double>::max());
        // The triangles the fill added, as the difference from the punched surface's count.
        added = s.numTriangles() - punched.numTriangles();
        // Boundaries are rebuilt so that numBoundaries reports the loops still open after the
        // fill.
        s.buildBoundaries();
        state.counters["loops_left"] = double(s.numBoundaries());
    }
    state.counters["new_triangles"] = double(added);
    // kIsIterationInvariantRate multiplies by the iterations and divides by the time, and kInvert
    // turns the rate around: 5 holes filled in 0.001 s give 5e-6 / 0.001 = 0.005, inverted to 200
    // microseconds per hole.
    state.counters["us_per_hole"] =
        benchmark::Counter(double(c.holes) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Runs during static initialisation, so one benchmark per case is registered before the benchmark
// main starts; the cases are read once and kept static.
const int registered = [] {
    static const std::vector<benchholes::Case> all = benchholes::cases();
    for (const auto& c : all)
        benchmark::RegisterBenchmark(("fillHoles/" + c.name).c_str(), fillPunched, c)
            ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
