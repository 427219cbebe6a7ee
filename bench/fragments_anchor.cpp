// Anchor for the fragments benchmark: CGAL's Constrained_Delaunay_triangulation_2 triangulating
// the same pieces, one triangulation per cut triangle holding its corners and the curve's loop
// edges inside it as constraints (inputs gathered untimed). Linked with fragments.cpp so one run
// prints both. Built only with -DVIEWMINT_ANCHORS=ON; CGAL is installed by scripts/bench-anchors
// and never linked into the product.
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <vector>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include "fragments_data.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CDT =
    CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_intersections_tag>;

struct Piece {
    std::array<K::Point_2, 3> corners;
    std::vector<std::array<K::Point_2, 2>> segments;
};

std::vector<Piece> pieces()
{
    const benchfrag::Scene& s = benchfrag::scene();
    std::vector<Piece> out;
    std::map<const void*, std::size_t> index;
    for (const auto& t : benchfrag::cutTriangles(s)) {
        Piece p;
        for (unsigned c = 0; c < 3; ++c) {
            const auto& v = t->second.vertex(c)->second;
            p.corners[c] = K::Point_2(v.x, v.y);
        }
        index.emplace(&t->second, out.size());
        out.push_back(std::move(p));
    }
    // Each loop edge constrains the cut triangles both its ends touch.
    for (auto e = s.loops.edgesBegin(); e != s.loops.edgesEnd(); ++e) {
        const auto& a = e->second.halfEdges[0].vertex->second.point;
        const auto& b = e->second.halfEdges[1].vertex->second.point;
        const auto pa = a.position();
        const auto pb = b.position();
        for (const auto& t : Vorn::setIntersection(a.touchedTriangles(), b.touchedTriangles())) {
            const auto it = index.find(&t->second);
            if (it != index.end())
                out[it->second].segments.push_back(
                    {K::Point_2(pa[0], pa[1]), K::Point_2(pb[0], pb[1])});
        }
    }
    return out;
}

void cdtPieces(benchmark::State& state)
{
    const std::vector<Piece> all = pieces();
    std::size_t faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (const Piece& p : all) {
            CDT cdt;
            cdt.insert_constraint(p.corners[0], p.corners[1]);
            cdt.insert_constraint(p.corners[1], p.corners[2]);
            cdt.insert_constraint(p.corners[2], p.corners[0]);
            for (const auto& seg : p.segments)
                cdt.insert_constraint(seg[0], seg[1]);
            faces += cdt.number_of_faces();
        }
        benchmark::DoNotOptimize(faces);
    }
    state.counters["cut_triangles"] = double(all.size());
    state.counters["faces"] = double(faces);
    state.counters["per_cut_triangle"] =
        benchmark::Counter(double(all.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

BENCHMARK(cdtPieces)->Unit(benchmark::kMillisecond);

}  // namespace
