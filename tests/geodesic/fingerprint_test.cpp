// The exact search's results hashed over a table of surfaces and queries: one source continued to
// every vertex, single pairs from fresh searches with their paths, and geodesic paths joined over
// several waypoints. The hashes pin the results bit for bit: a change to how the search keeps or
// finds its records must not move them, and a search handed a shared dense view of the surface
// must give what a search that makes its own gives.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fnv1a.h"
#include "GeodesicMeshes.h"
#include "MeshFile.h"
#include "geodesic/GeodesicPath.h"
#include "geodesic/ShortestSurfaceDistance.h"
#include "realdata.h"
#include "surface/DenseIndex.h"

namespace {

using vmtest::BuiltSurface;

template <class T>
struct Hasher {
    vmtest::Fnv1a f;
    void number(T x) { f.add(&x, sizeof x); }
    void count(std::uint64_t n) { f.add(&n, sizeof n); }
    void point(const Vorn::PointOnSurface<T>& p)
    {
        const unsigned char flags =
            (p.inTriangle ? 1 : 0) | (p.onEdge ? 2 : 0) | (p.onVertex ? 4 : 0);
        f.add(&flags, 1);
        if (p.inTriangle)
            count(p.triangle->first);
        const auto at = p.position();
        for (unsigned c = 0; c < 3; ++c)
            number(at[c]);
    }
    void path(const std::vector<Vorn::PointOnSurface<T>>& points)
    {
        count(points.size());
        for (const auto& p : points)
            point(p);
    }
};

// How a search is made: on its own, or with one dense view of the surface shared by all.
enum class Made { own, sharedView };

template <class T>
struct SearchMaker {
    const Vorn::Surface<T>* surface;
    Made made;
    std::shared_ptr<const Vorn::DenseIndex<T>> view =
        made == Made::sharedView ? std::make_shared<const Vorn::DenseIndex<T>>(*surface) : nullptr;

    Vorn::ShortestSurfaceDistance<T> operator()() const
    {
        return view ? Vorn::ShortestSurfaceDistance<T>(surface, view)
                    : Vorn::ShortestSurfaceDistance<T>(surface);
    }
};

// One source continued to every vertex, then pairs between vertices each from a fresh search,
// with paths; then geodesic paths through several vertices.
template <class T>
std::uint64_t queriesHash(const BuiltSurface<T>& b, const std::vector<Vorn::PointOnSurface<T>>& at,
                          Made made)
{
    Hasher<T> h;
    const SearchMaker<T> make{&b.s, made};
    auto continued = make();
    for (std::size_t i = 1; i < at.size(); ++i) {
        continued.distance(at[0], at[i]);
        h.count(continued.found());
        h.number(continued.bestDistance());
        if (i % 5 == 0 && continued.found())
            h.path(continued.path());
    }
    for (std::size_t i = 0; i + 1 < at.size(); i += 3) {
        const std::size_t j = at.size() - 1 - i / 2;
        auto fresh = make();
        fresh.distance(at[i], at[j]);
        h.count(fresh.found());
        h.number(fresh.bestDistance());
        if (fresh.found()) {
            h.path(fresh.path());
            h.point(fresh.pointAtFraction(T(0.375)));
        }
    }
    for (std::size_t i = 0; i + 3 < at.size(); i += 7)
        h.path(Vorn::geodesicPath<T>(&b.s, {at[i], at[i + 3], at[i + 1], at.back()}));
    return h.f.value();
}

template <class T>
std::vector<Vorn::PointOnSurface<T>> everyVertexAfter(const Vorn::PointOnSurface<T>& first,
                                                      const BuiltSurface<T>& b)
{
    std::vector<Vorn::PointOnSurface<T>> at{first};
    for (unsigned i = 0; i < b.v.size(); ++i)
        at.push_back(vmtest::vertexPoint(b, i));
    return at;
}

template <class T>
Vorn::PointOnSurface<T> inFace(const BuiltSurface<T>& b, std::size_t face, double u, double v)
{
    Vorn::PointOnSurface<T> p;
    p.setInTriangle(b.t.at(face), Vorn::SVector<3, T>(T(1 - u - v), T(u), T(v)), true);
    return p;
}

struct SyntheticCase {
    const char* name;
    vmtools::ObjMesh (*mesh)();
    std::size_t sourceFace;  // the source at weights 0.2, 0.3, 0.5 of this face's corners
    std::uint64_t hashDouble;
    std::uint64_t hashFloat;
};

const SyntheticCase syntheticCases[] = {
    {"bumpy grid", [] { return vmtest::bumpyGrid(9, 366); }, 77, 4075243849481140419u,
     13791954469459300859u},
    {"cube", [] { return vmtest::unitCube(4); }, 5, 4190686754329378380u, 2294231618304820087u},
    {"cylinder", [] { return vmtest::openCylinder(16, 6, 1.0, 0.4); }, 100, 8677628516943108934u,
     3233672579736394651u},
};

template <class T>
class GeodesicFingerprintTest : public ::testing::Test {};
TYPED_TEST_SUITE(GeodesicFingerprintTest, vmtest::Precisions);

TYPED_TEST(GeodesicFingerprintTest, SyntheticSurfaces)
{
    using T = TypeParam;
    for (const SyntheticCase& c : syntheticCases) {
        SCOPED_TRACE(c.name);
        const BuiltSurface<T> b(c.mesh());
        const auto source = inFace(b, c.sourceFace, 0.3, 0.5);
        const auto at = everyVertexAfter(source, b);
        const std::uint64_t expected = sizeof(T) == sizeof(double) ? c.hashDouble : c.hashFloat;
        for (const Made made : {Made::own, Made::sharedView}) {
            SCOPED_TRACE(made == Made::own ? "own view" : "shared view");
            EXPECT_EQ(queriesHash(b, at, made), expected);
        }
    }
}

TEST(GeodesicFingerprintTest, RealMesh)
{
    VM_REQUIRE_REALDATA();
    vmtools::ObjMesh m;
    std::string error;
    ASSERT_TRUE(vmtest::readMeshFile(
        (vmtest::realdataDir() / "mesh" / "trimesh" / "featuretype.STL").string(), m, error))
        << error;
    const BuiltSurface<double> b(m);
    // Seeded surface points on faces the surface took, read from the generator's raw output so
    // that every standard library picks the same.
    std::mt19937_64 rng(20261214);
    std::vector<Vorn::PointOnSurface<double>> at;
    while (at.size() < 40) {
        const std::size_t face = rng() % b.t.size();
        if (b.t[face] == b.s.trisEnd())
            continue;
        const double u = double(rng() >> 11) / 9007199254740992.0;
        const double v = double(rng() >> 11) / 9007199254740992.0 * (1 - u);
        at.push_back(inFace(b, face, u, v));
    }
    for (const Made made : {Made::own, Made::sharedView}) {
        SCOPED_TRACE(made == Made::own ? "own view" : "shared view");
        EXPECT_EQ(queriesHash(b, at, made), 9487322782667712704u);
    }
}

}  // namespace
