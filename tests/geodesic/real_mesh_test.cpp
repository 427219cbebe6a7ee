// Searches on a real CAD mesh in both precisions: every query ends, and the float distance agrees
// with the double one.

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "GeodesicMeshes.h"
#include "MeshFile.h"
#include "geodesic/ShortestSurfaceDistance.h"
#include "realdata.h"

namespace {

// A point inside a face of the mesh by the weights of the face's corners.
struct FacePoint {
    std::size_t face;
    std::array<double, 3> w;
};

struct PairCase {
    FacePoint from;
    FacePoint to;
};

template <class T>
Vorn::PointOnSurface<T> placed(const vmtest::BuiltSurface<T>& b, const FacePoint& p)
{
    const auto t = b.t.at(p.face);
    Vorn::PointOnSurface<T> out;
    out.setInTriangle(t, t->second.pointAt(Vorn::SVector<3, T>(T(p.w[0]), T(p.w[1]), T(p.w[2]))),
                      false);
    return out;
}

// The first two went round a corner for ever in float: a corridor turning about one vertex
// through every triangle of its fan came back tied with the corridors already there, rounding
// let it win a sliver of an edge each time round, and the search never ran out of work.
const PairCase adisPairs[] = {
    {{4224, {0.17414646612807216, 0.086926259375082693, 0.73892727449684514}},
     {151, {0.077060065043505821, 0.71543506148610136, 0.20750487347039281}}},
    {{3496, {0.073033795354328856, 0.060280983907610455, 0.86668522073806065}},
     {1119, {0.053322662142729627, 0.31328815513987118, 0.63338918271739919}}},
    {{4154, {0.2139949736775224, 0.19576375476116184, 0.59024127156131578}},
     {2575, {0.078901673797659722, 0.55979563654389863, 0.36130268965844164}}},
    {{7275, {0.12579590334115037, 0.49355938969862867, 0.38064470696022096}},
     {1594, {0.89066756492377952, 0.031734746382671271, 0.077597688693549202}}},
};

TEST(GeodesicRealMeshTest, FloatSearchesEndAndAgreeWithDouble)
{
    VM_REQUIRE_REALDATA();
    vmtools::ObjMesh m;
    std::string error;
    ASSERT_TRUE(vmtest::readMeshFile(
        (vmtest::realdataDir() / "mesh" / "trimesh" / "ADIS16480.STL").string(), m, error))
        << error;
    const vmtest::BuiltSurface<double> bd(m);
    const vmtest::BuiltSurface<float> bf(m);
    for (const PairCase& c : adisPairs) {
        SCOPED_TRACE("faces " + std::to_string(c.from.face) + " to " + std::to_string(c.to.face));
        Vorn::ShortestSurfaceDistance<double> exact(&bd.s);
        exact.distance(placed(bd, c.from), placed(bd, c.to));
        ASSERT_TRUE(exact.found());
        const double expected = exact.bestDistance();
        // In a child process under an alarm, so that a search that does not end fails the test
        // instead of hanging it; the child's exit code says whether the distance agreed.
        EXPECT_EXIT(
            {
                alarm(120);
                Vorn::ShortestSurfaceDistance<float> search(&bf.s);
                search.distance(placed(bf, c.from), placed(bf, c.to));
                const bool agrees = search.found() && std::abs(double(search.bestDistance()) -
                                                               expected) <= 1e-4 * expected;
                std::exit(agrees ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
