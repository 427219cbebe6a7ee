// A 2000 x 2000 scan of a smooth surface with sensor noise and a few invalid cells, written by the
// OMC writer; its data block decoded by the class rule (the reader's way) and by the code tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "surfacefile/tom/OmcCodeTree.h"
#include "surfacefile/tom/OmcReader.h"
#include "surfacefile/tom/OmcWriter.h"

namespace {

constexpr int kSide = 2000;

struct Scan {
    std::string file;
    std::string data;
};

const Scan& scan()
{
    static const Scan s = [] {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 3.0);
        std::vector<std::int16_t> heights(std::size_t(kSide) * kSide);
        for (int r = 0; r < kSide; ++r) {
            for (int i = 0; i < kSide; ++i) {
                const double x = (i - kSide / 2) / 400.0, y = (r - kSide / 2) / 400.0;
                double h =
                    8000 * std::exp(-(x * x + y * y)) + 500 * std::sin(3 * x) + noise(random);
                if (random() % 500 == 0)
                    h = -20000;
                heights[std::size_t(r) * kSide + i] = static_cast<std::int16_t>(h);
            }
        }
        Scan out;
        std::FILE* f = std::tmpfile();
        OMC::Writer writer(f);
        if (!writer.write(heights, {}, kSide, kSide, 0.05f, 0.05f, 0.01f))
            std::abort();
        std::fflush(f);
        std::fseek(f, 0, SEEK_END);
        out.file.resize(std::size_t(std::ftell(f)));
        std::rewind(f);
        if (std::fread(out.file.data(), out.file.size(), 1, f) != 1)
            std::abort();
        std::fclose(f);
        out.data = out.file.substr(OMC::kHeaderSize52);
        return out;
    }();
    return s;
}

void BM_ClassRule(benchmark::State& state)
{
    const std::string& data = scan().data;
    for (auto _ : state) {
        auto values = OMC::decodeCodes(reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), std::size_t(kSide) * kSide);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_ClassRule)->Unit(benchmark::kMillisecond);

// The tree decode with its build, as the decoder of the format's own description does it.
void BM_CodeTree(benchmark::State& state)
{
    const std::string& data = scan().data;
    for (auto _ : state) {
        OMC::CodeTree tree;
        tree.build();
        auto values = OMC::Reader::walkCodes(tree, OMC::Reader::bytesToBits(data));
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_CodeTree)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole reader: header, data block, differences undone, heights scaled.
void BM_Reader(benchmark::State& state)
{
    const std::string& file = scan().file;
    for (auto _ : state) {
        std::FILE* f = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
        OMC::Reader reader(f);
        benchmark::DoNotOptimize(reader.heights.data());
        std::fclose(f);
    }
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

}  // namespace
