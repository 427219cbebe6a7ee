// libFuzzer target: the JPEG reader on a memory block, with the requests callers make.
#include <cstdint>
#include <string>
#include <vector>

#include "Harness.h"
#include "codec/JpegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    // Skip inputs with any frame header declaring more than 4 megapixels: legal, but their
    // memory would be reported by libFuzzer; the size check itself is tested.
    for (std::size_t i = 0; i + 8 < size; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xF0) != 0xC0 || data[i + 1] == 0xC4 ||
            data[i + 1] == 0xC8 || data[i + 1] == 0xCC)
            continue;
        const std::uint64_t h = std::uint64_t(data[i + 5]) << 8 | data[i + 6];
        const std::uint64_t w = std::uint64_t(data[i + 7]) << 8 | data[i + 8];
        if (w * h > (std::uint64_t(1) << 22))
            return 0;
    }
    static const unsigned kRequests[] = {11, 136, 9, 12};
    std::vector<unsigned char> out;
    unsigned width = 0, height = 0, code = kRequests[size % 4];
    std::string error;
    decodeJpegMemory(data, unsigned(size), &out, &width, &height, &code, &error);
    return 0;
}
