// libFuzzer target: a whole TOM file loaded into the surface of a capture (metadata, ids,
// normals, texture images decoded on two threads, atlases, transform) and into a plain float
// surface without textures. The input goes through a file: texture decoders reopen it.
#include <omp.h>

#include <cstdint>
#include <string>

#include "Harness.h"
#include "surfacefile/loader/TomLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        omp_set_num_threads(2);
        return true;
    }();
    (void)once;
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.tom", data, size);
    std::string error;
    Vorn::AppSurface<double> capture;
    Vorn::loadTOM(path, capture, error, true);
    Vorn::Surface<float> plain;
    Vorn::loadTOM(path, plain, error, false);
    return 0;
}
