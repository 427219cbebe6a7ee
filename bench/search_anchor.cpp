// CGAL's AABB_tree over a Surface_mesh of the same triangles as search_bench, on the same queries:
// build (with accelerate_distance_queries), closest_point and first_intersection on one thread.
// Each query benchmark also counts, after its timing, the queries on which our search disagrees:
// distances differing by more than 1e-12 relative, ray hits by more than 1e-9 in the parameter
// (or hit against miss).

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <limits>

#include "search/ClosestSurfacePoint.h"
#include "search_data.h"

namespace {

using K = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<Mesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;
using Vec = Vorn::SVector<3, double>;

// Holds the library's mesh and tree next to this project's surface and search, all built from the
// same file. The tree is a unique_ptr because it can only be built after the mesh is filled.
struct Anchor {
    Mesh mesh;
    std::unique_ptr<Tree> tree;
    Vorn::Surface<double> surface;
    Vorn::ClosestSurfacePoint<double> ours;
};

// Builds everything on a name's first use and caches it, so the build, closest and ray benchmarks
// of a mesh share one tree and one search.
Anchor& anchor(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Anchor>> cache;
    auto& slot = cache[name];
    if (!slot) {
        slot = std::make_unique<Anchor>();
        const vmtools::ObjMesh& m = vmbench::searchMesh(name);
        std::vector<Mesh::Vertex_index> cv;
        std::vector<Vorn::Surface<double>::VertexIter> ov;
        for (const auto& p : m.vertices) {
            cv.push_back(slot->mesh.add_vertex(K::Point_3(p[0], p[1], p[2])));
            ov.push_back(slot->surface.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2])));
        }
        for (const auto& t : m.triangles) {
            // Both sides index exactly the triangles the half-edge surface accepts.
            if (slot->surface.addTriangle(ov[t[0]], ov[t[1]], ov[t[2]]) != slot->surface.trisEnd())
                slot->mesh.add_face(cv[t[0]], cv[t[1]], cv[t[2]]);
        }
        // The tree spans every face of the mesh, which holds only the triangles the half-edge
        // surface accepted.
        slot->tree =
            std::make_unique<Tree>(faces(slot->mesh).first, faces(slot->mesh).second, slot->mesh);
        // Prepares the tree for distance queries during setup, so no timed closest_point pays for
        // it.
        slot->tree->accelerate_distance_queries();
        slot->ours.setSurface(&slot->surface);
        slot->ours.findClosest(Vec(0.0, 0.0, 0.0));
    }
    return *slot;
}

// Each iteration constructs a new tree, including the distance-query acceleration, and discards
// it, so every iteration measures a complete build.
void build(benchmark::State& state, const std::string& name)
{
    Anchor& a = anchor(name);
    for (auto _ : state) {
        Tree tree(faces(a.mesh).first, faces(a.mesh).second, a.mesh);
        tree.accelerate_distance_queries();
        benchmark::DoNotOptimize(tree.size());
    }
    state.counters["triangles"] = double(a.mesh.number_of_faces());
}

void closest(benchmark::State& state, const std::string& name, bool near)
{
    Anchor& a = anchor(name);
    const auto& q = vmbench::searchQueries(name);
    const auto& points = near ? q.near : q.uniform;
    for (auto _ : state) {
        double sum = 0;
        for (const auto& p : points)
            sum += a.tree->closest_point(K::Point_3(p[0], p[1], p[2])).x();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * points.size()));
    // The comparison runs after the timing. The tolerance is 1e-12 * max(1, theirs): absolute
    // below distance 1, relative above it. For example, a distance of 5 allows a difference of
    // 5e-12.
    std::size_t differ = 0;
    for (const auto& p : points) {
        const K::Point_3 x(p[0], p[1], p[2]);
        const double theirs = std::sqrt(CGAL::squared_distance(x, a.tree->closest_point(x)));
        a.ours.findClosest(Vec(p[0], p[1], p[2]));
        differ += std::abs(a.ours.distance() - theirs) > 1e-12 * std::max(1.0, theirs);
    }
    state.counters["disagree"] = double(differ);
}

void rays(benchmark::State& state, const std::string& name)
{
    Anchor& a = anchor(name);
    const auto& q = vmbench::searchQueries(name);
    // Returns the distance from the origin to the first hit, or -1 on a miss. Since the query
    // directions are unit length, this distance equals the ray parameter. If the hit is a segment,
    // the distance to its source point is used.
    auto cast = [&](const vmbench::P3& o, const vmbench::P3& d) {
        const K::Point_3 origin(o[0], o[1], o[2]);
        const auto hit =
            a.tree->first_intersection(K::Ray_3(origin, K::Vector_3(d[0], d[1], d[2])));
        if (!hit)
            return -1.0;
        if (const K::Point_3* p = boost::get<K::Point_3>(&hit->first))
            return std::sqrt(CGAL::squared_distance(origin, *p));
        const K::Segment_3* s = boost::get<K::Segment_3>(&hit->first);
        return std::sqrt(CGAL::squared_distance(origin, s->source()));
    };
    for (auto _ : state) {
        double sum = 0;
        for (const auto& [o, d] : q.rays)
            sum += cast(o, d);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * q.rays.size()));
    // Our cast accepts no hit below the parameter 0.001; rays CGAL sees hit before that are
    // counted apart (they matter on meshes measured in metres).
    std::size_t differ = 0, hits = 0, nearOrigin = 0;
    for (const auto& [o, d] : q.rays) {
        const double theirs = cast(o, d);
        // Rays the library sees hit within 0.001 are counted only in near_origin and are left out
        // of both hits and disagree.
        if (theirs >= 0 && theirs < 0.001) {
            ++nearOrigin;
            continue;
        }
        const bool found = a.ours.castRay(Vec(o[0], o[1], o[2]), Vec(d[0], d[1], d[2]),
                                          std::numeric_limits<double>::max(), 0);
        hits += found;
        // A ray disagrees when exactly one side finds a hit, or when both find one and the
        // distances differ by more than 1e-9 * max(1, theirs).
        differ += found != (theirs >= 0) ||
                  (found && std::abs(a.ours.distance() - theirs) > 1e-9 * std::max(1.0, theirs));
    }
    state.counters["hits"] = double(hits);
    state.counters["near_origin"] = double(nearOrigin);
    state.counters["disagree"] = double(differ);
}

// The "cgal_" prefix keeps these names apart from the search benchmark's "build", "closest_*" and
// "ray".
const bool registered = [] {
    vmbench::registerPerMesh("cgal_build", build);
    vmbench::registerPerMesh("cgal_closest_uniform", [](benchmark::State& s, const std::string& n) {
        closest(s, n, false);
    });
    vmbench::registerPerMesh("cgal_closest_near", [](benchmark::State& s, const std::string& n) {
        closest(s, n, true);
    });
    vmbench::registerPerMesh("cgal_ray", rays);
    return true;
}();

}  // namespace
