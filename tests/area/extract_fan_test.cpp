// Extracting areas whose fill fans many pieces from one corner (SawtoothSquare.h), whose pieces
// are grafted with fans of hundreds of spokes. The graft, as extractSurface makes it, is the same
// with every fan walked, and stays within n log n steps of its walks.

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "SawtoothSquare.h"
#include "SurfaceIds.h"
#include "area/AreaOnSurface.h"
#include "area/PackedArea.h"
#include "surface/Graft.h"
#include "surface/RigidTransform.h"

namespace {

using S = Vorn::Surface<double>;

// extractSurface(false) with b's fans indexed from the given steps (UINT64_MAX: all walked): the
// surface and the steps walked round the fans of both surfaces.
S extracted(const Vorn::AreaOnSurface<double>& area, std::uint64_t indexSteps, std::uint64_t& steps)
{
    S r;
    steps = 0;
    EXPECT_TRUE(vmtest::graftAsExtracted(area, indexSteps, r, steps));
    return r;
}

// The most triangles round one vertex.
std::uint64_t largestFan(const S& s)
{
    std::uint64_t most = 0;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        std::uint64_t n = 0;
        Vorn::walkFan(v->second.halfEdge, [&](Vorn::HalfEdge<double>* h) {
            n += h->isBoundary ? 0 : 1;
            return false;
        });
        most = std::max(most, n);
    }
    return most;
}

TEST(ExtractFan, SawtoothSideGraftsAsWalkedWithinNLogNSteps)
{
    for (const std::int64_t n : {400, 1600}) {
        SCOPED_TRACE(n);
        S base;
        vmtest::crowdBase(base);
        std::string failure;
        const Vorn::AreaOnSurface<double> area =
            vmtest::crowdRecords(vmtest::sawtoothSquare(n), true).unpack(base, &failure);
        ASSERT_EQ(failure, "");
        const S& pieces = area.fragmentSurface();
        // The shape does what it is for: one corner's fan holds a good share of the pieces.
        ASSERT_GE(largestFan(pieces), std::uint64_t(n / 4));

        std::uint64_t walkedSteps = 0, indexedSteps = 0;
        S walked = extracted(area, UINT64_MAX, walkedSteps);
        S indexed = extracted(area, S::kFanIndexSteps, indexedSteps);
        S own = area.extractSurface(false);
        const std::string picture = vmtest::idPicture(indexed);
        EXPECT_EQ(vmtest::firstDifference(picture, vmtest::idPicture(walked)), "");
        EXPECT_EQ(vmtest::firstDifference(picture, vmtest::idPicture(own)), "");
        EXPECT_EQ(indexed.numTriangles(), pieces.numTriangles());

        const double t = double(pieces.numTriangles());
        EXPECT_LE(double(indexedSteps), 4.0 * t * std::log2(t));
        EXPECT_GT(double(walkedSteps), 4.0 * t * std::log2(t));
    }
}

}  // namespace
