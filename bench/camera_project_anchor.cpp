// Anchor for camera_project: OpenCV's undistortPoints on the two radial lenses, one thread.
// Our lens polynomial maps the image plane to the ideal plane, the inverse of OpenCV's direction,
// so OpenCV undistorting our ideal points (in pixels, fx = fy = 1 / pixel size, centre = principal
// point, k1 = K1) solves the same equation as our radial inversion. OpenCV runs with its default
// criteria (5 iterations) and with (COUNT + EPS, 100, 1e-12); ours is the whole project from the
// world point. Same points, same error measure: distance in pixels from the pixel each point was
// made from. Built only with -DVIEWMINT_ANCHORS=ON; OpenCV comes from scripts/bench-anchors.
#include <benchmark/benchmark.h>

#include <chrono>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "camera_scene.h"

namespace {

using namespace benchcam;

enum class Method { Ours, CvDefault, CvIter100 };

const char* methodName(Method m)
{
    switch (m) {
        case Method::Ours:
            return "ours_project";
        case Method::CvDefault:
            return "opencv_default";
        default:
            return "opencv_count_eps_100_1e-12";
    }
}

void BM_Undistort(benchmark::State& state, Lens lens, Method method)
{
    cv::setNumThreads(1);
    const Model m = makeModel(lens);
    const cv::Matx33d camera(1 / pixel, 0, m.pp[0], 0, 1 / pixel, m.pp[1], 0, 0, 1);
    const cv::Vec4d dist(m.K[1], 0, 0, 0);
    const cv::TermCriteria iter100(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
    std::vector<V3> points;
    std::vector<cv::Point2d> ideal, undistorted;
    std::vector<V2> uv;
    std::vector<char> ok;
    ErrorStats stats;
    bool measureErrors = true;
    for (auto _ : state) {
        double seconds = 0;
        for (int y0 = 0; y0 < height; y0 += blockRows) {
            const int y1 = std::min(height, y0 + blockRows);
            makePoints(m, y0, y1, points);
            const std::size_t n = points.size();
            uv.resize(n);
            ok.assign(n, 1);
            if (method != Method::Ours) {
                // Ideal points in pixels: the pinhole projection of each world point.
                ideal.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const V3& p = points[i];
                    ideal[i] = cv::Point2d(m.f * p[0] / p[2] / pixel + m.pp[0],
                                           m.f * p[1] / p[2] / pixel + m.pp[1]);
                }
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (method == Method::Ours) {
                for (std::size_t i = 0; i < n; ++i)
                    ok[i] = m.project(points[i], uv[i]);
            } else if (method == Method::CvDefault) {
                cv::undistortPoints(ideal, undistorted, camera, dist);
            } else {
                cv::undistortPoints(ideal, undistorted, camera, dist, cv::noArray(), cv::noArray(),
                                    iter100);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!measureErrors)
                continue;
            for (std::size_t i = 0; i < n; ++i) {
                if (method != Method::Ours)
                    uv[i] =
                        V2(undistorted[i].x / pixel + m.pp[0], undistorted[i].y / pixel + m.pp[1]);
                stats.add(int(i % width), y0 + int(i / width), ok[i], uv[i]);
            }
        }
        measureErrors = false;
        state.SetIterationTime(seconds);
    }
    state.counters["ns_per_point"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_px"] = stats.worst;
    state.counters["p999_px"] = stats.percentile(0.999);
    state.counters["failures"] = double(stats.failures);
}

void registerAll()
{
    for (Lens lens : {Lens::Barrel, Lens::Pincushion}) {
        for (Method method : {Method::Ours, Method::CvDefault, Method::CvIter100}) {
            const std::string name =
                std::string("undistort/") + lensName(lens) + "/" + methodName(method);
            benchmark::RegisterBenchmark(name.c_str(), BM_Undistort, lens, method)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
}

const int registered = (registerAll(), 0);

}  // namespace
