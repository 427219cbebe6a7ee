// Anchors for save_tom, TurboJPEG at quality 85 (4:2:0, accurate DCT, as saveJPEG) on the eight
// images on 8 threads, and zlib's compress2 at level 6:
// - of the triangle records saveTOM writes (vertex and texture-vertex index per corner), after
//   the images;
// - of every compressed chunk of the very file saveTOM writes (taken from a save made before the
//   timing), each chunk and each image a job of one team of 8 threads, largest first: the same
//   compression work by the libraries alone, as parallel as its jobs allow.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "save_tom_scene.h"
#include "surfacefile/loader/TomSave.h"
#include "surfacefile/tom/Format.h"

namespace {

// Times the eight image encodings and one compress2 of the triangle records in the same iteration,
// so the result is a parallel JPEG phase followed by a serial zlib phase. The records and the
// output buffer are built once, before timing. compressBound gives a size that compress2 can
// always fit into, so nothing is allocated inside the loop for zlib.
void BM_TurboJpegAndCompress2(benchmark::State& state)
{
    benchtom::Scene& s = benchtom::scene();
    std::vector<std::array<std::uint32_t, 6>> records;
    // Each triangle becomes six 32-bit words: for each of its three corners, the vertex key from
    // vertex(i)->first, followed by 0xFFFFFFFF in the next slot.
    for (auto t = s.surface.trisBegin(); t != s.surface.trisEnd(); ++t)
        records.push_back({t->second.vertex(0)->first, 0xFFFFFFFFu, t->second.vertex(1)->first,
                           0xFFFFFFFFu, t->second.vertex(2)->first, 0xFFFFFFFFu});
    // Size of the record array as one contiguous block at 24 bytes per triangle; for example,
    // 1,002,528 triangles give 24,060,672 bytes.
    const uLong bytes = uLong(records.size() * sizeof records[0]);
    std::vector<Bytef> packed(compressBound(bytes));
    // Always eight threads, independent of any benchmark argument.
    omp_set_num_threads(8);
    std::size_t jpegBytes = 0;
    for (auto _ : state) {
        // Reset in each iteration so that jpeg_MB reports one pass's total; the reduction adds
        // each thread's private sum into it when the parallel loop ends.
        jpegBytes = 0;
#pragma omp parallel for schedule(static) reduction(+ : jpegBytes)
        for (int i = 0; i < benchtom::kImages; ++i) {
            // Each image creates and destroys its own TurboJPEG handle, so no handle is shared
            // between threads, and the handle setup cost falls inside the timing.
            tjhandle tj = tjInitCompress();
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            const auto& image = *s.images[std::size_t(i)];
            tjCompress2(tj, static_cast<const unsigned char*>(image.data()), image.width(), 0,
                        image.height(), TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, TJFLAG_ACCURATEDCT);
            jpegBytes += size;
            tjFree(jpeg);
            tjDestroy(tj);
        }
        // compress2 reads length as the buffer's capacity and overwrites it with the compressed
        // size, so it is reset to the full capacity before every call.
        uLongf length = uLongf(packed.size());
        compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(records.data()), bytes, 6);
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["jpeg_MB"] = double(jpegBytes) * 1e-6;
}
BENCHMARK(BM_TurboJpegAndCompress2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The uncompressed data of every compressed chunk of the scene's saved file.
std::vector<std::vector<Bytef>> compressedChunkData()
{
    // Writes the scene once with the same saveTOM arguments as save_tom's benchmark, reads the
    // whole file into memory and deletes it. A failed save returns an empty list, which the caller
    // reports as a skipped benchmark.
    benchtom::Scene& s = benchtom::scene();
    const std::string path =
        (std::filesystem::temp_directory_path() / "vm_bench_save_tom_anchor.tom").string();
    std::string error;
    if (!Vorn::saveTOM(path, s.surface, 2, 0, nullptr, false, false, error))
        return {};
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::vector<std::vector<Bytef>> chunks;
    // Chunks start right after the signature. Each one is a header, dataSize bytes of data and a
    // 4-byte trailer, and they are read in sequence until fewer bytes than a header remain.
    std::size_t at = sizeof TOM::kSignature;
    while (at + sizeof(TOM::ChunkHeader) <= file.size()) {
        TOM::ChunkHeader header;
        // Uses memcpy because the byte offset need not be aligned for ChunkHeader.
        std::memcpy(&header, file.data() + at, sizeof header);
        at += sizeof header;
        // Stops at a chunk whose data and trailer would run past the end of the file. The
        // subtraction cannot wrap, because the loop condition ensures that at <= file.size() here.
        if (header.dataSize + 4 > file.size() - at)
            break;
        // Only chunks flagged 'z' are inflated and kept; all other chunks are stepped over whole.
        if (TOM::hasFlag(header.flags, 'z')) {
            std::vector<Bytef> plain;
            z_stream z{};
            inflateInit(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
            z.avail_in = uInt(header.dataSize);
            int r = Z_OK;
            // Grows the output by 4 MiB (1 << 22 bytes) per round and resumes inflate at
            // total_out. The loop ends as soon as inflate returns anything other than Z_OK, such
            // as Z_STREAM_END at the end of the stream.
            while (r == Z_OK) {
                plain.resize(plain.size() + (std::size_t(1) << 22));
                z.next_out = plain.data() + z.total_out;
                z.avail_out = uInt(plain.size() - z.total_out);
                r = inflate(&z, Z_NO_FLUSH);
            }
            // Drops the unused tail of the last 4 MiB step.
            plain.resize(z.total_out);
            inflateEnd(&z);
            chunks.push_back(std::move(plain));
        }
        at += std::size_t(header.dataSize) + 4;  // the data, then its 4-byte trailer
    }
    return chunks;
}

void BM_TurboJpegAndCompress2OfEveryChunk(benchmark::State& state)
{
    benchtom::Scene& s = benchtom::scene();
    // Built before the timed loop, so the save and the inflation are not measured.
    const std::vector<std::vector<Bytef>> chunks = compressedChunkData();
    if (chunks.empty()) {
        state.SkipWithError("no compressed chunk");
        return;
    }
    // Jobs: images as -1 - index, chunks as their index; largest input first.
    std::vector<int> jobs;
    // Encodes image i as -1 - i (images 0..7 become -1..-8) and chunk c as c. The sign tells the
    // two kinds apart, and -1 - job recovers the image index.
    for (int i = 0; i < benchtom::kImages; ++i)
        jobs.push_back(-1 - i);
    for (std::size_t c = 0; c < chunks.size(); ++c)
        jobs.push_back(int(c));
    // Input bytes per job: width * height * 3 for an RGB image (for example 4096 * 4096 * 3 =
    // 50,331,648), or the inflated length for a chunk.
    auto inputBytes = [&](int job) {
        if (job < 0) {
            const auto& image = *s.images[std::size_t(-1 - job)];
            return std::size_t(image.width()) * std::size_t(image.height()) * 3;
        }
        return chunks[std::size_t(job)].size();
    };
    // Largest first, so long jobs start early and short ones fill the idle threads at the end.
    // stable_sort keeps equal sizes in listed order, with images ahead of chunks.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [&](int a, int b) { return inputBytes(a) > inputBytes(b); });
    std::size_t largestChunk = 0;
    for (const auto& c : chunks)
        largestChunk = std::max(largestChunk, c.size());
    omp_set_num_threads(8);
    std::size_t outBytes = 0;
    for (auto _ : state) {
        outBytes = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : outBytes)
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            const int job = jobs[j];
            if (job < 0) {
                tjhandle tj = tjInitCompress();
                unsigned char* jpeg = nullptr;
                unsigned long size = 0;
                const auto& image = *s.images[std::size_t(-1 - job)];
                tjCompress2(tj, static_cast<const unsigned char*>(image.data()), image.width(), 0,
                            image.height(), TJPF_RGB, &jpeg, &size, TJSAMP_420, 85,
                            TJFLAG_ACCURATEDCT);
                outBytes += size;
                tjFree(jpeg);
                tjDestroy(tj);
            } else {
                const auto& plain = chunks[std::size_t(job)];
                // Each chunk job allocates its own output buffer, so no buffer is shared between
                // threads; the allocation is included in the timing.
                std::vector<Bytef> packed(compressBound(uLong(plain.size())));
                uLongf length = uLongf(packed.size());
                compress2(packed.data(), &length, plain.data(), uLong(plain.size()), 6);
                outBytes += length;
            }
        }
        benchmark::DoNotOptimize(outBytes);
    }
    // The counters describe the workload; out_MB is the total output of the last timed pass.
    state.counters["chunks"] = double(chunks.size());
    state.counters["largest_chunk_MB"] = double(largestChunk) * 1e-6;
    state.counters["out_MB"] = double(outBytes) * 1e-6;
}
BENCHMARK(BM_TurboJpegAndCompress2OfEveryChunk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
