// An area on a grid of g x g unit cells (2 g^2 base triangles) whose every triangle holds an
// outline and holes of its own (tests/area/HoledGrid.h), written as a TOM file and loaded as
// surface-info loads it (loadTOM: the base, the records joined, checked and filled). Each size
// runs in a fresh child process: CPU time and peak resident memory above the level before it.
// A quarter and half of g run first, so that the rows show how the load grows with triangles.
//
//   fill_grid G [HOLES]              loads g/4, g/2 and g cells (10 holes a triangle)
//   fill_grid --write G OUT [HOLES]  writes the file of g cells as OUT (for bench/fill_grid.sh)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "HoledGrid.h"
#include "camera/AppSurface.h"
#include "fresh_process.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/tom/Writer.h"

namespace {

// The file, its area's records in compressed chunks (the writer stores them plain; a file may
// hold them either way, and compressed they are a sixth of the file).
bool writeFile(const std::string& path, int g, int holes)
{
    TOM::Contents c = vmtest::holedGridFile(g, holes);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = false;
    {
        TOM::Writer writer(f, true);
        const auto chunk = [&](const char* id, const auto& records) {
            ok = writer.beginChunk(id, TOM::kCompressedFlags) &&
                 writer.append(records.data(), records.size() * sizeof records[0]) &&
                 writer.writeChunk() && ok;
        };
        TOM::Contents area;
        area.loopVertices.swap(c.loopVertices);
        area.loopModes.swap(c.loopModes);
        area.loopEdges.swap(c.loopEdges);
        ok = TOM::writeContents(writer, f, c);
        chunk("LoopVrts", area.loopVertices);
        chunk("LVModes_", area.loopModes);
        chunk("LoopEdgs", area.loopEdges);
        ok = writer.close() && ok;
    }
    return std::fclose(f) == 0 && ok;
}

struct Result {
    double cpu = 0;
    double mib = 0;
    std::size_t cut = 0;  // fragment triangles of the area
    bool filled = false;
};

Result load(const std::string& path)
{
    return benchfp::inFreshProcess<Result>([&] {
        benchfp::PeakMemory peak;
        peak.reset();
        const double t0 = benchfp::cpuSeconds();
        Result r;
        {
            Vorn::AppSurface<double> s;
            std::string error;
            r.filled = Vorn::loadTOM(path, s, error, false) && s.area().hasCutTriangles();
            r.cpu = benchfp::cpuSeconds() - t0;
            r.mib = peak.mib();
            r.cut = s.area().fragmentSurface().numTriangles();
        }
        return r;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--write") {
        const int g = std::atoi(argv[2]);
        const int holes = argc > 4 ? std::atoi(argv[4]) : 10;
        if (g < 1 || !writeFile(argv[3], g, holes)) {
            std::fprintf(stderr, "fill_grid: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    const int largest = argc > 1 ? std::atoi(argv[1]) : 84;
    const int holes = argc > 2 ? std::atoi(argv[2]) : 10;
    char folder[] = "/tmp/fill_grid.XXXXXX";
    if (largest < 4 || mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "usage: fill_grid G [HOLES] (G at least 4)\n");
        return 2;
    }
    const std::string path = std::string(folder) + "/grid.tom";
    std::printf("%6s %9s %10s | %8s %9s %12s\n", "g", "triangles", "file KiB", "s", "MiB", "cut");
    for (const int g : {largest / 4, largest / 2, largest}) {
        if (!writeFile(path, g, holes))
            return 1;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long bytes = std::ftell(f);
        std::fclose(f);
        const Result r = load(path);
        std::printf("%6d %9d %10.0f | %8.2f %9.1f %12zu%s\n", g, 2 * g * g, double(bytes) / 1024,
                    r.cpu, r.mib, r.cut, r.filled ? "" : "  (refused)");
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
