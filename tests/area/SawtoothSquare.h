#pragma once
// A square whose bottom side is a sawtooth of one-step teeth, on CrowdedCorners.h's lattice (one
// base triangle): its fill fans about half of its pieces from one corner, which is what the
// extraction of an area grafts round one vertex; and that graft as the extraction makes it.

#include <cstdint>
#include <utility>
#include <vector>

#include "CrowdedCorners.h"
#include "area/AreaOnSurface.h"
#include "surface/Graft.h"
#include "surface/RigidTransform.h"

namespace vmtest {

// The square with n corners on its bottom side, every other one a lattice step above the side.
inline CrowdedArea sawtoothSquare(std::int64_t n)
{
    const std::int64_t s = kCrowdSide;
    const std::int64_t step = s / (n + 1);
    CrowdedArea a;
    std::vector<std::pair<std::int64_t, std::int64_t>> outline{{0, 0}};
    for (std::int64_t i = 1; i <= n; ++i)
        outline.push_back({i * step, i % 2});
    outline.insert(outline.end(), {{s, 0}, {s, s}, {0, s}});
    a.loops.push_back(outline);
    return a;
}

// extractSurface(false) as it makes the surface, into r with r's fans indexed from indexSteps
// (UINT64_MAX: every fan walked): the graft's result; the steps walked round the fans of both
// surfaces are added to steps.
inline bool graftAsExtracted(const Vorn::AreaOnSurface<double>& area, std::uint64_t indexSteps,
                             Vorn::Surface<double>& r, std::uint64_t& steps)
{
    r.setFanIndexSteps(indexSteps);
    area.base()->copyTriangles(area.interior(), r, false, false);
    const Vorn::Surface<double>& pieces = area.fragmentSurface();
    Vorn::TriangleSet<double> all;
    for (auto t = pieces.trisBegin(); t != pieces.trisEnd(); ++t)
        all.insert(t);
    Vorn::EdgeSet<double> taken;
    const std::uint64_t before = r.fanStepsWalked();
    const bool complete = Vorn::graftTriangles(pieces, taken, all, r, true, steps);
    steps += r.fanStepsWalked() - before;
    Vorn::fillVertexNormals(r);
    return complete;
}

}  // namespace vmtest
