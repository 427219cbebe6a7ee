// Perspective camera: round trips pixel -> ray -> points -> pixel over a table of lens models,
// the distortion limits and the interface's small operations.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "camera/CameraModel.h"
#include "geom/Rotation.h"

using Model = Vorn::CameraModel<double>;
using V2 = Vorn::SVector<2, double>;
using V3 = Vorn::SVector<3, double>;

namespace {

// The pixel pitch is in the same length unit as f = 24. With it the 5472 by 3648 sensor is about
// 35.0 by 23.3.
constexpr double pixel = 0.0064;

// A 5472 x 3648 camera turned about all three axes, principal point off the centre.
Model baseModel()
{
    Model m;
    m.R = Vorn::quaternionToRotation<double>({0.93, 0.12, -0.27, 0.21});
    m.rotSet = true;
    m.pos = {150, -320, 1400};
    m.posSet = true;
    m.f = 24;
    m.fSet = true;
    m.pixSize = {pixel, pixel};
    // The principal point sits 3.25 px right of and 7.5 px above the pixel centre (2735.5,
    // 1823.5).
    m.pp = {2735.5 + 3.25, 1823.5 - 7.5};
    m.imDomain = Vorn::makeRect(0, 5472, 0, 3648);
    return m;
}

struct LensCase {
    const char* name;
    Model model;
};

// Later tests index this list: 0 pinhole, 1 barrel, 2 turning point, 3 full model, 4 negative f, 5
// and 6 datum forms. The order must stay fixed.
std::vector<LensCase> lensCases()
{
    std::vector<LensCase> out;
    Model pin = baseModel();
    out.push_back({"pinhole", pin});
    Model barrel = baseModel();
    barrel.K[1] = 6.8e-4;
    out.push_back({"barrel K1 > 0", barrel});
    Model turning = baseModel();
    turning.K[1] = -1.5e-3;  // turning radius 14.9 mm, inside the 21 mm half-diagonal
    out.push_back({"K1 < 0, turning point in the image", turning});
    Model full = baseModel();
    full.K = {1, 2.1e-4, -3.5e-7, 1.2e-10};
    full.P1 = 2.5e-5;
    full.P2 = -1.7e-5;
    full.Q = {1.1e-5, -0.8e-5, 0.6e-5, -0.9e-5, 1.3e-5, 0.4e-5};
    full.skew = 1.5e-3;
    out.push_back({"K1..K3, P1, P2, Q and skew", full});
    Model negative = baseModel();
    negative.f = -24;
    negative.R = Vorn::quaternionToRotation<double>({0.21, -0.27, 0.12, 0.93});
    negative.K[1] = 3e-4;
    out.push_back({"f < 0", negative});
    // The two datum variants differ only in gamma; applyDatum() is called after every datum field
    // is set.
    for (double gamma : {-1.0 / 1300, 0.0}) {
        Model datum = baseModel();
        datum.datum = {5, -12, 30};
        datum.datumSet = true;
        datum.alpha = {0.8, -1.1};
        datum.alphaSet = true;
        datum.beta = 1300.0 / 24;
        datum.betaSet = true;
        datum.gamma = gamma;
        datum.gammaSet = true;
        datum.K[1] = 4e-4;
        datum.applyDatum();
        out.push_back({gamma == 0 ? "datum form, gamma 0" : "datum form, gamma non-zero", datum});
    }
    // rMax and rMaxDist are read by the tests, so every case must have its limits computed here.
    for (LensCase& c : out)
        c.model.updateDistortionLimits();
    return out;
}

// Image-plane radius of a pixel, before the lens model.
double planeRadius(const Model& m, double u, double v)
{
    // The skew term is taken out of the row offset before scaling by pixel size. The principal
    // point gives radius 0.
    const double xp = u - m.pp[0];
    const double yp = (v - m.pp[1]) - m.skew * xp;
    return std::hypot(xp * m.pixSize[0], yp * m.pixSize[1]);
}

V3 along(const Vorn::CameraRay<double>& r, double t)
{
    return V3(r.origin[0] + t * r.direction[0], r.origin[1] + t * r.direction[1],
              r.origin[2] + t * r.direction[2]);
}

}  // namespace

TEST(CameraModel, RoundTripPixelRayPointPixel)
{
    for (const LensCase& c : lensCases()) {
        SCOPED_TRACE(c.name);
        const Model& m = c.model;
        double worst = 0;
        int tested = 0;
        for (int i = 0; i <= 24; ++i) {
            for (int j = 0; j <= 16; ++j) {
                // The grid has 25 by 17 samples, running from the outer pixel edge -0.5 to 5471.5
                // and 3647.5, with 3 depths each, for at most 1275 trials.
                const double u = -0.5 + 5472.0 * i / 24, v = -0.5 + 3648.0 * j / 16;
                if (planeRadius(m, u, v) >= m.rMax)
                    continue;  // beyond the turning point the pixel is not the inverse
                const auto r = m.ray(V2(u, v));
                ASSERT_NEAR(std::hypot(r.direction[0], r.direction[1], r.direction[2]), 1, 1e-15);
                for (double t : {200.0, 1500.0, 6000.0}) {
                    V2 uv;
                    ASSERT_TRUE(m.project(along(r, t), uv)) << u << " " << v << " " << t;
                    // worst keeps the largest error in either pixel coordinate over all pixels and
                    // depths of the case.
                    worst = std::max({worst, std::abs(uv[0] - u), std::abs(uv[1] - v)});
                    ++tested;
                }
            }
        }
        // Over 600 trials must remain after the turning-point case skips pixels beyond rMax.
        EXPECT_GT(tested, 600);
        EXPECT_LE(worst, 1e-9);
    }
}

TEST(CameraModel, DistortionLimits)
{
    const auto cases = lensCases();
    // The corner farthest from (2738.75, 1816) is (-0.5, 3647.5), and its pixel offsets are turned
    // into plane units.
    const double h = std::hypot(0.5 + 2738.75, 3647.5 - 1816) * pixel;  // farthest corner
    // No turning point: rMax is ten corner radii.
    EXPECT_DOUBLE_EQ(cases[1].model.rMax, 10 * h);
    // Pinhole and barrel both give ten corner radii. The pinhole match is exact, and with no
    // distortion its rMaxDist equals rMax.
    EXPECT_EQ(cases[0].model.rMax, 10 * h);
    EXPECT_EQ(cases[0].model.rMaxDist, cases[0].model.rMax);
    // K1 < 0: just below the turning radius sqrt(1 / (3 |K1|)).
    const Model& m = cases[2].model;
    // r + K1 r^3 has derivative 1 + 3 K1 r^2, which is zero at r = sqrt(1/(3|K1|)), about 14.9.
    const double turn = std::sqrt(1 / (3 * 1.5e-3));
    EXPECT_LT(m.rMax, turn);
    EXPECT_GT(m.rMax, turn * (1 - 1e-15));
    // rMaxDist is the distorted radius r(1 + K1 r^2) at rMax, with K1 = -1.5e-3.
    EXPECT_DOUBLE_EQ(m.rMaxDist, m.rMax * (1 - 1.5e-3 * m.rMax * m.rMax));
    // Ideal radii just below rMaxDist are inverted, just above rejected.
    for (double scale : {1 - 1e-9, 1 - 1e-13, 1 + 1e-13, 1 + 1e-9}) {
        const double r = m.rMaxDist * scale;
        const double x = r * 0.6, y = r * 0.8;
        // Camera coordinates (x, y, f) project to the ideal point (x, y).
        V3 p;
        for (int k = 0; k < 3; ++k)
            p[k] = m.pos[k] + x * m.R[k] + y * m.R[3 + k] + m.f * m.R[6 + k];
        V2 uv;
        const bool ok = m.project(p, uv);
        EXPECT_EQ(ok, scale < 1) << scale;
        if (ok) {
            // Whatever inverse is found stays inside the undistorted limit rMax.
            EXPECT_LT(planeRadius(m, uv[0], uv[1]), m.rMax * (1 + 1e-12));
        }
    }
}

TEST(CameraModel, PinholeFormulaAndRejections)
{
    Model m = baseModel();
    m.updateDistortionLimits();
    V3 p;
    for (int k = 0; k < 3; ++k)
        p[k] = m.pos[k] + 40 * m.R[k] + 25 * m.R[3 + k] + 900 * m.R[6 + k];
    V2 uv;
    ASSERT_TRUE(m.project(p, uv));
    double c[3];
    // Rows of R applied to p - pos give the camera coordinates back.
    for (int k = 0; k < 3; ++k)
        c[k] = m.R[3 * k] * (p[0] - m.pos[0]) + m.R[3 * k + 1] * (p[1] - m.pos[1]) +
               m.R[3 * k + 2] * (p[2] - m.pos[2]);
    // With no distortion or skew, u = f·x/z / pixel + pp.
    EXPECT_NEAR(uv[0], m.f * c[0] / c[2] / pixel + m.pp[0], 1e-9);
    EXPECT_NEAR(uv[1], m.f * c[1] / c[2] / pixel + m.pp[1], 1e-9);
    // The principal point itself (r = 0) needs no search.
    V3 axis;
    for (int k = 0; k < 3; ++k)
        axis[k] = m.pos[k] + 500 * m.R[6 + k];
    // A point on the optical axis has r = 0 and lands on the principal point.
    ASSERT_TRUE(m.project(axis, uv));
    EXPECT_NEAR(uv[0], m.pp[0], 1e-9);
    EXPECT_NEAR(uv[1], m.pp[1], 1e-9);
    // In the plane through pos perpendicular to the view, and behind it: rejected.
    V3 side, behind;
    for (int k = 0; k < 3; ++k) {
        side[k] = m.pos[k] + 100 * m.R[k];
        behind[k] = m.pos[k] - 100 * m.R[6 + k];
    }
    // side has camera depth 0 and behind has depth -100; both are refused.
    EXPECT_FALSE(m.project(side, uv));
    EXPECT_FALSE(m.project(behind, uv));
    // With f < 0 the camera looks along -row 2.
    m.f = -24;
    EXPECT_TRUE(m.project(behind, uv));
    EXPECT_FALSE(m.project(axis, uv));
}

TEST(CameraModel, UnsetPrincipalPointRejectsOffAxisPoints)
{
    Model m = baseModel();
    m.pp = {NAN, NAN};
    // An unset (NaN) principal point makes both limits zero.
    m.updateDistortionLimits();
    EXPECT_EQ(m.rMax, 0);
    EXPECT_EQ(m.rMaxDist, 0);
    V3 p;
    for (int k = 0; k < 3; ++k)
        p[k] = m.pos[k] + 3 * m.R[k] + 500 * m.R[6 + k];
    V2 uv;
    // The point sits 3 units off the axis at depth 500, so any radius above zero exceeds the zero
    // limit and projection fails.
    EXPECT_FALSE(m.project(p, uv));
}

TEST(CameraModel, SetImageDomainRecomputesTheLimits)
{
    Model m = baseModel();
    m.K[1] = 6.8e-4;
    // setImageDomain() recomputes the limits. In 0..100 the farthest corner from the principal
    // point becomes (-0.5, -0.5).
    m.setImageDomain(Vorn::makeRect(0, 100, 0, 100));
    EXPECT_EQ(m.imageDomain(), Vorn::makeRect(0, 100, 0, 100));
    const double h = std::hypot(0.5 + 2738.75, 0.5 + 1816) * pixel;
    EXPECT_DOUBLE_EQ(m.rMax, 10 * h);
}

TEST(CameraModel, SizesFootprintsAndFocusModel)
{
    Model m = baseModel();
    V3 p;
    for (int k = 0; k < 3; ++k)
        p[k] = m.pos[k] + 300 * m.R[6 + k] + 400 * m.R[k];
    // 300 along the axis and 400 sideways give a range of 500, the 3-4-5 triangle.
    EXPECT_DOUBLE_EQ(m.range(p), 500);
    // The pixel size is range·pixel/f.
    EXPECT_DOUBLE_EQ(m.pixelSize(0, p), 500 * pixel / 24);
    EXPECT_DOUBLE_EQ(m.pixelSizeAtDistance(1, 240), 240 * pixel / 24);
    const V3 tc = m.toCamera(p);
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(tc[k], m.pos[k] - p[k]);
    const V3 unit = m.unitToCamera(p);
    EXPECT_NEAR(std::hypot(unit[0], unit[1], unit[2]), 1, 1e-15);
    // The footprint uses the axis depth 300, not the range: (300/24·pixel)².
    const double fp = (300.0 / 24) * (300.0 / 24) * pixel * pixel;
    EXPECT_NEAR(m.pixelFootprint(p), fp, 1e-15);
    EXPECT_FALSE(m.hasFocusModel());
    EXPECT_EQ(m.blurredPixelFootprint(p), m.pixelFootprint(p));
    // A focus model is present once focusHyperbola is set.
    m.focusHyperbola = {0.5, 2, 0.001, 3};
    EXPECT_TRUE(m.hasFocusModel());
    // (1/300 - 0.001)·3 = 0.007, and sqrt(4 + 4.9e-5) ≈ 2.0000122, so b ≈ 2.5000122 and the
    // blurred footprint is b²·fp.
    const double b = 0.5 + std::sqrt(4 + std::pow((1.0 / 300 - 0.001) * 3, 2));
    EXPECT_NEAR(m.blurredPixelFootprint(p), b * b * fp, 1e-12);
}

TEST(CameraModel, ProjectFromAllThreadsEqualsOneThread)
{
    // The full lens model (case 3) exercises every distortion term.
    const Model m = lensCases()[3].model;
    std::vector<V3> points;
    for (int i = 0; i < 2000; ++i) {
        // Pixel (2.7i, 1.8i) stays inside 5472 by 3648 for i < 2000, and the depth is 300 + i.
        const auto r = m.ray(V2(i * 2.7, i * 1.8));
        points.push_back(along(r, 300 + i));
    }
    std::vector<V2> ref(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        ASSERT_TRUE(m.project(points[i], ref[i]));
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own mismatches slot, so no counter is shared. Results must
        // equal the single-thread reference exactly.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < points.size(); ++i) {
                V2 uv;
                if (!m.project(points[i], uv) || !(uv == ref[i]))
                    ++mismatches[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << t;
}
