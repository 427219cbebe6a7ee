// Anchors for the filter benchmarks: our unsharp mask and blur against OpenCV on the same
// 20-megapixel picture, all on one thread.
//   - OpenCV's GaussianBlur of a float image with a 15-tap kernel (sigma 2.5): the cost of a
//     plain, well-vectorised separable blur;
//   - the unsharp mask written with OpenCV's whole-image primitives (convert to float,
//     luminance, blur, factor, multiply, convert back): the cost of a chain of temporaries.
// Prints each time and the ratios against the goals: our unsharp mask at most 3 times the
// float blur alone and at most 0.3 of the OpenCV pipeline.
// Built only with -DVIEWMINT_ANCHORS=ON; OpenCV is installed by scripts/bench-anchors and
// never linked into the product.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "anchor_collector.h"
#include "filters_picture.h"
#include "image/GaussianBlur.h"

namespace {

using benchpic::Pixel;
using Vorn::Image;

constexpr double kSigma = 2.5;
constexpr double kAmount = 1.25;
constexpr int kTaps = 15;  // 2 * (ceil(3 * 2.5) - 1) + 1

const Image<Pixel>& picture()
{
    static const Image<Pixel> pic = benchpic::makePicture();
    return pic;
}

const Image<float>& lumPicture()
{
    static const Image<float> lum = benchpic::luminance(picture());
    return lum;
}

cv::Mat pictureMat()
{
    const Image<Pixel>& p = picture();
    return cv::Mat(p.height(), p.width(), CV_16UC3, const_cast<Pixel*>(p.pixels()));
}

void BM_OursUnsharpMask(benchmark::State& state)
{
    for (auto _ : state) {
        Image<Pixel> out = Vorn::unsharpMask(picture(), kSigma, 1.0, kAmount);
        benchmark::DoNotOptimize(out.pixels());
    }
}
BENCHMARK(BM_OursUnsharpMask)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_OursUnsharpMaskInPlace(benchmark::State& state)
{
    Image<Pixel> img = picture();
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(picture().begin(), picture().end(), img.begin());
        state.ResumeTiming();
        Vorn::unsharpMaskInPlace(img, kSigma, 1.0, kAmount);
        benchmark::DoNotOptimize(img.pixels());
    }
}
BENCHMARK(BM_OursUnsharpMaskInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_OursGaussianBlur(benchmark::State& state)
{
    for (auto _ : state) {
        Image<float> out = Vorn::gaussianBlur(lumPicture(), kSigma, 3.0);
        benchmark::DoNotOptimize(out.pixels());
    }
}
BENCHMARK(BM_OursGaussianBlur)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_OpenCvGaussianBlurFloat(benchmark::State& state)
{
    const Image<float>& lum = lumPicture();
    const cv::Mat in(lum.height(), lum.width(), CV_32F, const_cast<float*>(lum.pixels()));
    cv::Mat out;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(kTaps, kTaps), kSigma, kSigma);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvGaussianBlurFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The same blur into a new image every time, as gaussianBlur returns one.
void BM_OpenCvGaussianBlurFloatNewImage(benchmark::State& state)
{
    const Image<float>& lum = lumPicture();
    const cv::Mat in(lum.height(), lum.width(), CV_32F, const_cast<float*>(lum.pixels()));
    for (auto _ : state) {
        cv::Mat out;
        cv::GaussianBlur(in, out, cv::Size(kTaps, kTaps), kSigma, kSigma);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvGaussianBlurFloatNewImage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_OpenCvUnsharpPipeline(benchmark::State& state)
{
    const cv::Mat src = pictureMat();
    for (auto _ : state) {
        cv::Mat rgb, lum, blurred, detail, factor, keep, result;
        src.convertTo(rgb, CV_32FC3);
        cv::transform(rgb, lum, cv::Matx13f(1.0f / 3, 1.0f / 3, 1.0f / 3));
        cv::GaussianBlur(lum, blurred, cv::Size(kTaps, kTaps), kSigma, kSigma);
        cv::subtract(lum, blurred, detail);
        cv::divide(detail, lum, factor, kAmount);
        cv::add(factor, cv::Scalar(1.0), factor);
        cv::compare(cv::abs(detail), cv::Scalar(1.0), keep, cv::CMP_LE);
        factor.setTo(cv::Scalar(1.0), keep);
        cv::Mat factor3;
        cv::merge(std::vector<cv::Mat>{factor, factor, factor}, factor3);
        cv::multiply(rgb, factor3, rgb);
        rgb.convertTo(result, CV_16UC3);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_OpenCvUnsharpPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv)
{
    cv::setNumThreads(1);
    omp_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    benchanchor::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    auto& s = collector.seconds;
    std::printf("\nOne thread, %d x %d, sigma %.2f (%d taps), vector path %s\n", benchpic::kWidth,
                benchpic::kHeight, kSigma, kTaps, Vorn::filterPathName(Vorn::filterPath()));
    for (const auto& [name, secs] : s)
        std::printf("  %-36s %8.3f s\n", name.c_str(), secs);
    struct Ratio {
        const char *ours, *theirs, *text, *goal;
    };
    const Ratio ratios[] = {
        {"BM_OursUnsharpMask", "BM_OpenCvGaussianBlurFloat", "unsharpMask / OpenCV float blur",
         "<= 3"},
        {"BM_OursUnsharpMaskInPlace", "BM_OpenCvGaussianBlurFloat",
         "unsharpMaskInPlace / OpenCV float blur", "<= 3"},
        {"BM_OursUnsharpMask", "BM_OpenCvUnsharpPipeline", "unsharpMask / OpenCV unsharp chain",
         "<= 0.3"},
        {"BM_OursUnsharpMaskInPlace", "BM_OpenCvUnsharpPipeline",
         "unsharpMaskInPlace / OpenCV unsharp chain", "<= 0.3"},
        {"BM_OursGaussianBlur", "BM_OpenCvGaussianBlurFloatNewImage",
         "gaussianBlur / OpenCV blur into a new image", ""},
    };
    for (const Ratio& r : ratios)
        if (s.count(r.ours) && s.count(r.theirs))
            std::printf("  %-44s %6.2f  %s%s%s\n", r.text, s[r.ours] / s[r.theirs],
                        *r.goal ? "(goal " : "", r.goal, *r.goal ? ")" : "");
    benchmark::Shutdown();
    return 0;
}
