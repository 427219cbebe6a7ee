// Anchor for the areas benchmark: CGAL's Polygon_mesh_processing::clip of the same grid (as a
// Surface_mesh) by the curve's polygon extruded into a closed prism from z = -1 to z = 1. The
// grid copy and the prism are made untimed; the clipped mesh's area is compared with the area of
// ours. Linked with areas.cpp so one run prints both. Built only with -DVIEWMINT_ANCHORS=ON; CGAL
// is installed by scripts/bench-anchors and never linked into the product.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/triangulate_faces.h>
#include <CGAL/Surface_mesh.h>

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

BENCHMARK(cgalClip)->Unit(benchmark::kMillisecond);

}  // namespace
