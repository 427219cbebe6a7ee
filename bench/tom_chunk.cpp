// Reading and writing a Tris____ chunk of 1M triangles (36-byte records: vertex, texture-vertex
// and normal index per corner, compressed at level 6), against zlib's one-shot calls on the
// same bytes: uncompress into a preallocated buffer, compress2 at level 6.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

constexpr std::uint32_t kTriangles = 1000000;
constexpr std::uint32_t kGridWidth = 708;  // vertices per row of the grid the triangles cover

// Two triangles per grid cell, the same index for vertex, texture vertex and normal.
std::vector<TOM::TriangleRecord> gridTriangles()
{
    std::vector<TOM::TriangleRecord> tris(kTriangles);
    for (std::uint32_t t = 0; t < kTriangles; ++t) {
        const std::uint32_t cell = t / 2, row = cell / (kGridWidth - 1),
                            col = cell % (kGridWidth - 1);
        const std::uint32_t v = row * kGridWidth + col;
        const std::uint32_t corners[3] = {v, t % 2 ? v + kGridWidth + 1 : v + 1,
                                          t % 2 ? v + kGridWidth : v + kGridWidth + 1};
        for (int c = 0; c < 3; ++c)
            tris[t][3 * c] = tris[t][3 * c + 1] = tris[t][3 * c + 2] = corners[c];
    }
    return tris;
}

const std::vector<TOM::TriangleRecord>& triangles()
{
    static const std::vector<TOM::TriangleRecord> tris = gridTriangles();
    return tris;
}

void writeFile(std::FILE* f)
{
    TOM::Writer writer(f, true);
    writer.writeNormals({0, 0, 1});  // so that the chunk keeps the normal indices
    for (const TOM::TriangleRecord& t : triangles())
        writer.writeTris(t);
    writer.close();
}

// The file with the chunk, written once.
std::FILE* chunkFile()
{
    static std::FILE* f = [] {
        std::FILE* file = std::tmpfile();
        writeFile(file);
        return file;
    }();
    return f;
}

std::string compressedChunk()
{
    std::vector<char> plain(sizeof(TOM::TriangleRecord) * kTriangles);
    std::memcpy(plain.data(), triangles().data(), plain.size());
    std::string packed(compressBound(plain.size()), '\0');
    uLongf size = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
    packed.resize(size);
    return packed;
}

void BM_ReadTrisRecordByRecord(benchmark::State& state)
{
    std::FILE* f = chunkFile();
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::rewind(f);
        TOM::Reader reader(f);
        TOM::TriangleRecord t;
        std::uint32_t count = 0;
        while (reader.readTris(t)) {
            sum += t[0];
            ++count;
        }
        if (count != kTriangles || reader.failed)
            state.SkipWithError("chunk not read back");
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(state.iterations() * std::int64_t(36) * kTriangles);
}

void BM_ZlibUncompress(benchmark::State& state)
{
    const std::string packed = compressedChunk();
    std::vector<Bytef> plain(36 * std::size_t(kTriangles));
    for (auto _ : state) {
        uLongf size = plain.size();
        if (uncompress(plain.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(36) * kTriangles);
}

void BM_WriteTrisRecordByRecord(benchmark::State& state)
{
    std::FILE* f = std::tmpfile();
    triangles();
    for (auto _ : state) {
        std::rewind(f);
        writeFile(f);
    }
    std::fclose(f);
    state.SetBytesProcessed(state.iterations() * std::int64_t(36) * kTriangles);
}

void BM_ZlibCompress2(benchmark::State& state)
{
    std::vector<char> plain(36 * std::size_t(kTriangles));
    std::memcpy(plain.data(), triangles().data(), plain.size());
    std::vector<Bytef> packed(compressBound(plain.size()));
    for (auto _ : state) {
        uLongf size = packed.size();
        if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(plain.data()),
                      plain.size(), 6) != Z_OK)
            state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(36) * kTriangles);
}

}  // namespace

BENCHMARK(BM_ReadTrisRecordByRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrisRecordByRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress2)->Unit(benchmark::kMillisecond);
