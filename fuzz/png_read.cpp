// libFuzzer target: the PNG reader on a stream over the input, with the requests callers make.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"
#include "codec/PngFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    // A picture declared larger than 4 megapixels is legal, but decoding it takes memory that
    // libFuzzer would report as a leak or an out-of-memory; the size check itself is tested.
    if (size >= 24) {
        const std::uint64_t w =
            std::uint64_t(data[16]) << 24 | data[17] << 16 | data[18] << 8 | data[19];
        const std::uint64_t h =
            std::uint64_t(data[20]) << 24 | data[21] << 16 | data[22] << 8 | data[23];
        if (w * h > (std::uint64_t(1) << 22))
            return 0;
    }
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size ? size : 1, "rb");
    if (!f)
        return 0;
    static const unsigned kRequests[] = {91, 11, 12, 9};
    std::vector<unsigned char> out;
    unsigned width = 0, height = 0, code = kRequests[size % 4];
    std::string error;
    if (size > 0)
        readPngStdio(f, &out, &width, &height, &code, &error);
    std::fclose(f);
    return 0;
}
