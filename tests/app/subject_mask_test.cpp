// The subject mask of the per-image step on a sample capture with its surface, loaded by the
// driver as for viewmint -3d: it must equal the coverage the capture's generator rasterised
// itself, except at pixel centres within 1e-6 px of the subject's silhouette.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"
#include "app/ProcessImage.h"
#include "app/RunState.h"

namespace {

using V2 = Vorn::SVector<2, double>;
using V3 = Vorn::SVector<3, double>;

// The bytes of a binary PGM, top row first.
std::vector<unsigned char> readPgm(const std::string& path, int& w, int& h)
{
    std::istringstream in(vmtest::readWholeFile(path));
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    // The one whitespace byte after maxval ends the header. Skipping it keeps the binary raster
    // from being read one byte off.
    in.get();
    std::vector<unsigned char> out(std::size_t(w) * std::size_t(h));
    // One byte per pixel is read, w times h in all. A short file leaves the stream failed, and the
    // check below reports that with the path.
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
    EXPECT_EQ(magic, "P5");
    EXPECT_TRUE(in) << path;
    return out;
}

// Distance from p to the closed segment a-b. The projection parameter is clamped to [0, 1], and a
// zero-length segment falls back to a. Example: a=(0,0), b=(2,0), p=(3,1) gives s=6/4=1.5, clamped
// to 1, so the distance is hypot(1,1)≈1.414.
double segmentDistance(V2 p, V2 a, V2 b)
{
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    const double s =
        len2 > 0 ? std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(p[0] - a[0] - s * dx, p[1] - a[1] - s * dy);
}

// The projected edges between a triangle facing the camera and one facing away (or none).
std::vector<std::pair<V2, V2>> silhouette(const Vorn::Surface<double>& s,
                                          const Vorn::CameraModel<double>& cam)
{
    // A triangle faces the camera when its normal has a positive dot product with the vector from
    // its first vertex to the camera position.
    auto faces = [&](Vorn::Surface<double>::TriangleIter t) {
        const V3 n = t->second.normal();
        const auto& v = t->second.vertex(0)->second;
        const V3 toCam(cam.pos[0] - v.x, cam.pos[1] - v.y, cam.pos[2] - v.z);
        return n[0] * toCam[0] + n[1] * toCam[1] + n[2] * toCam[2] > 0;
    };
    std::vector<std::pair<V2, V2>> out;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned k = 0; k < 3; ++k) {
            const Vorn::HalfEdge<double>* h = t->second.halfEdge(k);
            // The isBoundary test short-circuits, so faces is never called on a boundary twin. An
            // edge with a boundary twin counts as silhouette whenever its own triangle faces the
            // camera.
            const bool other = !h->twin->isBoundary && faces(h->twin->face);
            if (!faces(t) || other)
                continue;
            const auto& a = h->vertex->second;
            const auto& b = h->next->vertex->second;
            V2 pa, pb;
            // An edge is kept only when both of its ends project.
            if (cam.project(V3(a.x, a.y, a.z), pa) && cam.project(V3(b.x, b.y, b.z), pb))
                out.emplace_back(pa, pb);
        }
    return out;
}

TEST(SubjectMask, EqualsTheGeneratorsCoverageAwayFromTheSilhouette)
{
    vmtest::ScratchDir dir;
    const vmtest::RunResult made =
        vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM,
                           {"--out", "cap", "--count", "3", "--width", "160", "--height", "120",
                            "--triangles", "4000", "--write-coverage"},
                           dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::string tom = dir.file("cap/subject.tom");
    const char* argv[] = {"viewmint", "-3d", tom.c_str()};
    RunState state(3, argv);
    // The cameras, base names and surface read below are valid only once prepareRun returns
    // continueRun.
    ASSERT_EQ(prepareRun(state), continueRun);
    ASSERT_EQ(state.cameras.cameras.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(state.baseNames[i]);
        Vorn::Image<unsigned char> mask;
        ASSERT_TRUE(subjectMask(state, i, mask));
        int w = 0, h = 0;
        const std::vector<unsigned char> coverage =
            readPgm(dir.file("cap/" + state.baseNames[i] + ".coverage.pgm"), w, h);
        ASSERT_EQ(mask.window(), Vorn::makeRect(0, w, 0, h));
        const auto edges = silhouette(state.surface, state.cameras.cameras[i]);
        std::size_t covered = 0, onSilhouette = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The PGM stores its top row first, so mask row y is file row h-1-y. With h=120,
                // y=0 reads file row 119.
                const unsigned char want = coverage[std::size_t(h - 1 - y) * w + x];
                covered += want != 0;
                if (mask.pixel(x, y) == want)
                    continue;
                // Only mismatched pixels pay for the search over every silhouette edge.
                double nearest = 1e300;
                for (const auto& [a, b] : edges)
                    nearest = std::min(nearest, segmentDistance(V2(x, y), a, b));
                ++onSilhouette;
                EXPECT_LE(nearest, 1e-6) << "pixel " << x << "," << y << " mask "
                                         << int(mask.pixel(x, y)) << " coverage " << int(want);
            }
        // At least a tenth of the pixels must be covered, 1920 at 160x120, so an empty mask
        // matching empty coverage cannot pass.
        EXPECT_GT(covered, std::size_t(w) * h / 10);
        // At most four silhouette mismatches are allowed per image.
        EXPECT_LE(onSilhouette, 4u);
    }
}

}  // namespace
