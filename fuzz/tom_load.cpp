// libFuzzer target: a whole TOM file loaded into the surface of a capture (metadata, ids,
// normals, texture images decoded on two threads, atlases, transform) and into a plain float
// surface without textures. The input goes through a file: texture decoders reopen it.
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "surfacefile/loader/TomLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool once = [] {
        omp_set_num_threads(2);
        return true;
    }();
    (void)once;
    char path[] = "/tmp/tom_load_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        std::string error;
        Vorn::AppSurface<double> capture;
        Vorn::loadTOM(path, capture, error, true);
        Vorn::Surface<float> plain;
        Vorn::loadTOM(path, plain, error, false);
    }
    unlink(path);
    return 0;
}
