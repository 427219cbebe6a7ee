// Anchor for the areas benchmark: CGAL's Polygon_mesh_processing::clip of the same grid (as a
// Surface_mesh) by the curve's polygon extruded into a closed prism from z = -1 to z = 1. The
// grid copy and the prism are made untimed; the clipped mesh's area is compared with the area of
// ours. Beside it, CGAL's exact planar union and difference of the two curves' polygons give
// the areas the grid's union and difference must have. Linked with areas.cpp so one run prints
// both. Built only with -DVIEWMINT_ANCHORS=ON; CGAL
// is installed by scripts/bench-anchors and never linked into the product.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <map>
#include <vector>

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Polygon_with_holes_2.h>
#include <CGAL/Surface_mesh.h>

#include "area/AreaAlgebra.h"
#include "area/AreaOnSurface.h"
#include "areas_data.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The scene's grid as a Surface_mesh: same vertices, same triangles with the same corners.
Mesh gridMesh(const Vorn::Surface<double>& base)
{
    Mesh m;
    std::map<unsigned, Mesh::Vertex_index> index;
    for (auto v = base.vertsBegin(); v != base.vertsEnd(); ++v)
        index[v->first] = m.add_vertex(K::Point_3(v->second.x, v->second.y, v->second.z));
    for (auto t = base.trisBegin(); t != base.trisEnd(); ++t)
        m.add_face(index.at(t->second.vertex(0)->first), index.at(t->second.vertex(1)->first),
                   index.at(t->second.vertex(2)->first));
    return m;
}

// The counter-clockwise polygon extruded into a closed, outward-facing, triangulated prism.
Mesh prism(const std::vector<vmtools::GridPoint>& corners)
{
    Mesh m;
    std::vector<Mesh::Vertex_index> lo;
    std::vector<Mesh::Vertex_index> hi;
    for (const auto& c : corners) {
        lo.push_back(m.add_vertex(K::Point_3(c[0], c[1], -1)));
        hi.push_back(m.add_vertex(K::Point_3(c[0], c[1], 1)));
    }
    const std::size_t n = corners.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t q = (k + 1) % n;
        m.add_face(lo[k], lo[q], hi[q], hi[k]);
    }
    m.add_face(hi);
    m.add_face(std::vector<Mesh::Vertex_index>(lo.rbegin(), lo.rend()));
    PMP::triangulate_faces(m);
    return m;
}

void cgalClip(benchmark::State& state)
{
    const benchareas::Scene& s = benchareas::scene();
    const Mesh grid = gridMesh(s.base);
    const Mesh clipper = prism(s.a.corners);
    double area = 0;
    std::size_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Mesh m = grid;
        Mesh c = clipper;
        state.ResumeTiming();
        PMP::clip(m, c);
        area = PMP::area(m);
        faces = m.number_of_faces();
        benchmark::DoNotOptimize(area);
    }
    const Vorn::AreaOnSurface<double> ours(s.base, s.a.points);
    state.counters["faces"] = double(faces);
    state.counters["area"] = area;
    state.counters["rel_diff_ours"] = std::abs(ours.area() - area) / area;
    state.counters["rel_diff_polygon"] = std::abs(s.a.polygonArea - area) / area;
}

// The union and difference of the two curves' polygons in the plane (exact kernel): the areas
// the grid results must have, timed for scale.
using KE = CGAL::Exact_predicates_exact_constructions_kernel;
using Polygon = CGAL::Polygon_2<KE>;
using PolygonWithHoles = CGAL::Polygon_with_holes_2<KE>;

Polygon polygon(const std::vector<vmtools::GridPoint>& corners)
{
    Polygon p;
    for (const auto& c : corners)
        p.push_back(KE::Point_2(c[0], c[1]));
    return p;
}

double areaOf(const std::vector<PolygonWithHoles>& pieces)
{
    KE::FT sum = 0;
    for (const auto& pwh : pieces) {
        sum += pwh.outer_boundary().area();
        for (auto h = pwh.holes_begin(); h != pwh.holes_end(); ++h)
            sum += h->area();  // holes run clockwise: negative area
    }
    return CGAL::to_double(sum);
}

// ours: the same operation on the grid areas of the two curves, run once untimed to compare.
template <class Op, class Ours>
void cgalPlanar(benchmark::State& state, Op op, Ours ours)
{
    const benchareas::Scene& s = benchareas::scene();
    const Polygon a = polygon(s.a.corners);
    const Polygon b = polygon(s.b.corners);
    double area = 0;
    for (auto _ : state) {
        std::vector<PolygonWithHoles> out;
        op(a, b, out);
        area = areaOf(out);
        benchmark::DoNotOptimize(area);
    }
    const Vorn::AreaOnSurface<double> oursA(s.base, s.a.points);
    const Vorn::AreaOnSurface<double> oursB(s.base, s.b.points);
    state.counters["area"] = area;
    state.counters["rel_diff_ours"] = std::abs(ours(oursA, oursB).area() - area) / area;
}

void cgalJoin2D(benchmark::State& state)
{
    cgalPlanar(
        state,
        [](const Polygon& a, const Polygon& b, std::vector<PolygonWithHoles>& out) {
            PolygonWithHoles u;
            if (CGAL::join(a, b, u))
                out.push_back(u);
        },
        [](const auto& a, const auto& b) { return Vorn::uniteAreas(a, b, false); });
}

void cgalDifference2D(benchmark::State& state)
{
    cgalPlanar(
        state,
        [](const Polygon& a, const Polygon& b, std::vector<PolygonWithHoles>& out) {
            CGAL::difference(a, b, std::back_inserter(out));
        },
        [](const auto& a, const auto& b) { return Vorn::subtractArea(a, b); });
}

BENCHMARK(cgalClip)->Unit(benchmark::kMillisecond);
BENCHMARK(cgalJoin2D)->Unit(benchmark::kMillisecond);
BENCHMARK(cgalDifference2D)->Unit(benchmark::kMillisecond);

}  // namespace
