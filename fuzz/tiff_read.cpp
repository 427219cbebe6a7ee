// TIFF reader on arbitrary bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "Harness.h"
#include "image/Image.h"
#include "imagefile/TiffRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.tif", data, size);
    std::string error;
    const std::unique_ptr<Vorn::ImageA> image(loadTiffFile(path, &error));
    return 0;
}
