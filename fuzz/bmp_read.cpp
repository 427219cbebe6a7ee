// BMP reader on arbitrary bytes, with every request it knows and one it does not.
#include <string>
#include <vector>

#include "bmp_read.h"
#include "codec/BmpTgaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = fuzzInputPath(".bmp");
    if (!writeFuzzInput(path, data, size))
        return 0;
    for (unsigned request : {9u, 10u, 11u, 12u, 13u, 14u}) {
        std::vector<unsigned char> out;
        unsigned w = 0, h = 0, code = request;
        std::string error;
        loadBmpFile(path, &out, &w, &h, &code, &error);
    }
    return 0;
}
