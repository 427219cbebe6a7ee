// PGM and PPM readers on arbitrary bytes, from a memory stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Harness.h"
#include "image/Image.h"
#include "imagefile/PnmRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    if (size == 0)
        return 0;
    for (auto reader : {readPgmStdio, readPpmStdio}) {
        FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (!f)
            return 0;
        std::string error;
        const std::unique_ptr<Vorn::ImageA> image(reader(f, &error));
        std::fclose(f);
    }
    return 0;
}
