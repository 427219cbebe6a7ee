// BMP reader on arbitrary bytes, with every request it knows and one it does not.
#include <cstdint>
#include <string>
#include <vector>

#include "Harness.h"
#include "codec/BmpTgaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.bmp", data, size);
    for (unsigned request : {9u, 10u, 11u, 12u, 13u, 14u}) {
        std::vector<unsigned char> out;
        unsigned w = 0, h = 0, code = request;
        std::string error;
        loadBmpFile(path, &out, &w, &h, &code, &error);
    }
    return 0;
}
