// KD-trie build, closest-point and ray queries on one thread over the meshes of search_data.h.

#include <benchmark/benchmark.h>

#include <limits>

#include "search/ClosestSurfacePoint.h"
#include "search_data.h"

namespace {

using Vec = Vorn::SVector<3, double>;

// A surface together with the search set on it. It is cached through a unique_ptr, so the address
// passed to setSurface stays the same for the life of the cache.
struct Indexed {
    Vorn::Surface<double> surface;
    Vorn::ClosestSurfacePoint<double> search;
};

// Builds the named mesh's surface and search on the first call and returns the same object on
// every later call with that name, so all benchmarks of a mesh share it.
Indexed& indexed(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Indexed>> cache;
    auto& slot = cache[name];
    if (!slot) {
        slot = std::make_unique<Indexed>();
        const vmtools::ObjMesh& m = vmbench::searchMesh(name);
        std::vector<Vorn::Surface<double>::VertexIter> v;
        for (const auto& p : m.vertices)
            v.push_back(slot->surface.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2])));
        for (const auto& t : m.triangles)
            slot->surface.addTriangle(v[t[0]], v[t[1]], v[t[2]]);
        slot->search.setSurface(&slot->surface);
        // A query made during setup, outside every timed loop; its result is discarded.
        slot->search.findClosest(Vec(0.0, 0.0, 0.0));
    }
    return *slot;
}

// Heap bytes of the trie's nodes: every node and the handle lists of the leaves (the flat form,
// which is all the trie keeps besides, is added by the caller).
std::size_t trieBytes(const Vorn::KDTrie<double>::Node* n)
{
    using Trie = Vorn::KDTrie<double>;
    // A null child contributes nothing. A branch adds its own size and both subtrees recursively.
    // A leaf adds the capacity, not the size, of its three handle lists, since capacity is what
    // the heap actually holds.
    if (n == nullptr)
        return 0;
    if (n->isBranch()) {
        const auto& b = static_cast<const Trie::Branch&>(*n);
        return sizeof(Trie::Branch) + trieBytes(b.below()) + trieBytes(b.above());
    }
    const auto& l = static_cast<const Trie::Leaf&>(*n);
    return sizeof(Trie::Leaf) + l.vertices().capacity() * sizeof(Trie::VertexIter) +
           l.edges().capacity() * sizeof(Trie::EdgeIter) +
           l.triangles().capacity() * sizeof(Trie::TriangleIter);
}

// Rebuilds the same trie object from the cached surface in every iteration; the size counter then
// describes the trie left by the last build.
void build(benchmark::State& state, const std::string& name)
{
    Indexed& x = indexed(name);
    Vorn::KDTrie<double> trie;
    for (auto _ : state) {
        trie.build(x.surface);
        benchmark::DoNotOptimize(trie.root());
    }
    const double triangles = double(x.surface.numTriangles());
    state.counters["triangles"] = triangles;
    const std::size_t flat = trie.flatBytes();
    // Node bytes plus the flat form, per triangle; for example, 48,000,000 bytes over 1,000,000
    // triangles gives 48.
    state.counters["bytes_per_triangle"] = double(trieBytes(trie.root()) + flat) / triangles;
}

void closest(benchmark::State& state, const std::string& name, bool near)
{
    Indexed& x = indexed(name);
    const auto& q = vmbench::searchQueries(name);
    const auto& points = near ? q.near : q.uniform;
    for (auto _ : state) {
        // Summing the distances keeps every query's result live, so the loop cannot be optimised
        // away.
        double sum = 0;
        for (const auto& p : points) {
            x.search.findClosest(Vec(p[0], p[1], p[2]));
            sum += x.search.distance();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * points.size()));
    // The search's own counters over one pass, per query.
    x.search.resetStatistics();
    for (const auto& p : points)
        x.search.findClosest(Vec(p[0], p[1], p[2]));
    const double n = double(points.size());
    state.counters["far_children_per_query"] = double(x.search.secondBranchesTaken()) / n;
    state.counters["leaves_per_query"] = double(x.search.leafChecks()) / n;
    state.counters["triangles_per_query"] = double(x.search.triangleChecks()) / n;
}

void rays(benchmark::State& state, const std::string& name)
{
    Indexed& x = indexed(name);
    const auto& q = vmbench::searchQueries(name);
    const double far = std::numeric_limits<double>::max();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& [o, d] : q.rays)
            hits += x.search.castRay(Vec(o[0], o[1], o[2]), Vec(d[0], d[1], d[2]), far, 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * q.rays.size()));
    // The traversal's own counters over one pass, per ray.
    x.search.resetStatistics();
    for (const auto& [o, d] : q.rays)
        x.search.castRay(Vec(o[0], o[1], o[2]), Vec(d[0], d[1], d[2]), far, 0);
    const double n = double(q.rays.size());
    // For rays, secondBranchesTaken is reported under the name entries_per_ray.
    state.counters["entries_per_ray"] = double(x.search.secondBranchesTaken()) / n;
    state.counters["leaves_per_ray"] = double(x.search.leafChecks()) / n;
    state.counters["triangles_per_ray"] = double(x.search.triangleChecks()) / n;
}

// Registration runs during static initialisation, through this variable's initialiser, before the
// benchmark library parses its arguments. Each call adds one benchmark per mesh name.
const bool registered = [] {
    vmbench::registerPerMesh("build", build);
    vmbench::registerPerMesh(
        "closest_uniform", [](benchmark::State& s, const std::string& n) { closest(s, n, false); });
    vmbench::registerPerMesh(
        "closest_near", [](benchmark::State& s, const std::string& n) { closest(s, n, true); });
    vmbench::registerPerMesh("ray", rays);
    return true;
}();

}  // namespace
