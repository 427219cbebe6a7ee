// CGAL's exact shortest paths (Surface_mesh_shortest_path over Surface_mesh with the
// Exact_predicates_inexact_constructions_kernel) on the queries of geodesic_data.h: (a) one
// source with add_source_point and build_sequence_tree, then the same continuing queries; (b) the
// same 100 single pairs. Each run also compares every distance with ours (largest relative
// difference, and the queries where ours is longer or shorter beyond 1e-9 relative).

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_shortest_path.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "geodesic/ShortestSurfaceDistance.h"
#include "geodesic_data.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Paths =
    CGAL::Surface_mesh_shortest_path<CGAL::Surface_mesh_shortest_path_traits<Kernel, Mesh>>;

// CGAL's mesh of one case with vertex handles by file index, our surface built from the same
// triangles for the comparison, and the count of faces add_face refused.
struct Anchor {
    Mesh mesh;
    std::vector<Mesh::Vertex_index> v;
    std::vector<Mesh::Vertex_index> targets;  // vertices with a face
    vmbench::GeodesicSurface ours;
    std::size_t refused = 0;

    // The weights of a face point in the order of CGAL's face (source and target of its
    // half-edge, then the target of the next).
    std::pair<Mesh::Face_index, Paths::Barycentric_coordinates> location(
        const vmtools::ObjMesh& m, const vmbench::FacePoint& p) const
    {
        // The file's face index is used as CGAL's face index directly, faces having been added in
        // the file's order.
        const Mesh::Face_index f(static_cast<Mesh::size_type>(p.face));
        const auto h = mesh.halfedge(f);
        const Mesh::Vertex_index order[3] = {mesh.source(h), mesh.target(h),
                                             mesh.target(mesh.next(h))};
        Paths::Barycentric_coordinates b = {{0, 0, 0}};
        // Matches each file corner with CGAL's order: for file corners (7, 3, 9) and CGAL order
        // (3, 9, 7), w[0] lands in b[2], w[1] in b[0], w[2] in b[1]; a corner found nowhere leaves
        // its weight 0.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                if (v[m.triangles[p.face][k]] == order[c])
                    b[c] = p.w[k];
        return {f, b};
    }
};

Anchor& anchor(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Anchor>> cache;
    // Built once per mesh name and cached, so CGAL's mesh and ours both come from the same c.mesh.
    auto& slot = cache[name];
    if (!slot) {
        const vmbench::GeodesicCase& c = vmbench::geodesicCase(name);
        slot = std::make_unique<Anchor>();
        for (const auto& p : c.mesh.vertices)
            slot->v.push_back(slot->mesh.add_vertex(Kernel::Point_3(p[0], p[1], p[2])));
        for (const auto& t : c.mesh.triangles)
            if (slot->mesh.add_face(slot->v[t[0]], slot->v[t[1]], slot->v[t[2]]) ==
                Mesh::null_face())
                ++slot->refused;
        vmtools::ObjMesh same;
        vmbench::buildSurface(c.mesh, slot->ours, same);
        // Targets follow our vertex order and our half-edge test, so theirs[i] lines up with the
        // walk over ours.v in oneSource.
        for (std::size_t i = 0; i < slot->v.size(); ++i)
            if (slot->ours.v[i]->second.halfEdge != nullptr)
                slot->targets.push_back(slot->v[i]);
    }
    return *slot;
}

struct Agreement {
    double worst = 0;
    std::size_t longer = 0;
    std::size_t shorter = 0;
    void add(double ours, double theirs)
    {
        // Relative to CGAL's distance; the floor 1e-300 keeps a zero distance from dividing by
        // zero. Ours 1.000000002 against theirs 1 gives r = 2e-9, counted as longer.
        const double r = (ours - theirs) / std::max(theirs, 1e-300);
        worst = std::max(worst, std::abs(r));
        longer += r > 1e-9;
        shorter += r < -1e-9;
    }
    void report(benchmark::State& state) const
    {
        state.counters["worst_rel_diff"] = worst;
        state.counters["ours_longer"] = double(longer);
        state.counters["ours_shorter"] = double(shorter);
    }
};

void oneSource(benchmark::State& state, const std::string& name)
{
    Anchor& a = anchor(name);
    const vmbench::GeodesicCase& c = vmbench::geodesicCase(name);
    // Locations are converted once, untimed, so the timed loop holds only CGAL's work.
    const auto [sf, sb] = a.location(c.mesh, c.source);
    std::vector<std::pair<Mesh::Face_index, Paths::Barycentric_coordinates>> points;
    for (const auto& p : c.points)
        points.push_back(a.location(c.mesh, p));
    double peak = 0;
    std::vector<double> theirs;
    for (auto _ : state) {
        const long long base = vmbench::HeapCount::live();
        vmbench::HeapCount::resetPeak();
        // A new Paths each iteration, so adding the source and building the sequence tree are
        // timed every time.
        Paths paths(a.mesh);
        paths.add_source_point(sf, sb);
        paths.build_sequence_tree();
        // Cleared each iteration, so after the loop theirs holds the last iteration's distances:
        // vertex targets first, then the 1,000 points, the order the comparison below reads them.
        theirs.clear();
        for (const auto v : a.targets)
            theirs.push_back(paths.shortest_distance_to_source_points(v).first);
        for (const auto& [f, b] : points)
            theirs.push_back(paths.shortest_distance_to_source_points(f, b).first);
        peak = std::max(peak, vmbench::HeapCount::peakMiBAbove(base));
    }
    // Ours on the same queries, continuing from one source.
    Vorn::ShortestSurfaceDistance<double> search(&a.ours.s);
    const auto source = a.ours.point(c.mesh, c.source);
    Agreement agree;
    std::size_t i = 0;
    // i advances only for vertices with a half-edge, the same skip that built a.targets.
    for (std::size_t k = 0; k < a.ours.v.size(); ++k) {
        if (a.ours.v[k]->second.halfEdge == nullptr)
            continue;
        Vorn::PointOnSurface<double> t;
        t.setOnVertex(a.ours.v[k]);
        search.distance(source, t);
        agree.add(search.bestDistance(), theirs[i++]);
    }
    for (const auto& p : c.points) {
        search.distance(source, a.ours.point(c.mesh, p));
        agree.add(search.bestDistance(), theirs[i++]);
    }
    state.counters["queries"] = double(theirs.size());
    state.counters["peak_MiB"] = peak;
    state.counters["refused_faces"] = double(a.refused);
    agree.report(state);
}

void singlePairs(benchmark::State& state, const std::string& name)
{
    Anchor& a = anchor(name);
    const vmbench::GeodesicCase& c = vmbench::geodesicCase(name);
    double peak = 0;
    std::vector<double> theirs;
    for (auto _ : state) {
        const long long base = vmbench::HeapCount::live();
        vmbench::HeapCount::resetPeak();
        theirs.clear();
        for (const auto& [p, q] : c.pairs) {
            // A fresh Paths per pair holds a single source point; only the distance is queried in
            // the timed loop.
            Paths paths(a.mesh);
            const auto [sf, sb] = a.location(c.mesh, p);
            paths.add_source_point(sf, sb);
            const auto [tf, tb] = a.location(c.mesh, q);
            theirs.push_back(paths.shortest_distance_to_source_points(tf, tb).first);
        }
        peak = std::max(peak, vmbench::HeapCount::peakMiBAbove(base));
    }
    Agreement agree;
    std::size_t points = 0;
    // Untimed: CGAL's path points for the mean, and our fresh-search distance for each pair
    // compared with theirs[i] from the last timed iteration.
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
        Paths paths(a.mesh);
        const auto [sf, sb] = a.location(c.mesh, c.pairs[i].first);
        paths.add_source_point(sf, sb);
        const auto [tf, tb] = a.location(c.mesh, c.pairs[i].second);
        std::vector<Kernel::Point_3> line;
        paths.shortest_path_points_to_source_points(tf, tb, std::back_inserter(line));
        points += line.size();
        Vorn::ShortestSurfaceDistance<double> search(&a.ours.s);
        search.distance(a.ours.point(c.mesh, c.pairs[i].first),
                        a.ours.point(c.mesh, c.pairs[i].second));
        agree.add(search.bestDistance(), theirs[i]);
    }
    state.counters["pairs"] = double(c.pairs.size());
    state.counters["peak_MiB"] = peak;
    // The mean counts CGAL's path points, not ours.
    state.counters["path_points_mean"] = double(points) / double(c.pairs.size());
    agree.report(state);
}

// Registers at static initialization under the cgal_ prefixes.
const bool registered = [] {
    vmbench::registerPerMesh("cgal_source", oneSource);
    vmbench::registerPerMesh("cgal_pairs", singlePairs);
    return true;
}();

}  // namespace
