// TIFF reader on arbitrary bytes.
#include <memory>
#include <string>

#include "bmp_read.h"
#include "image/Image.h"
#include "imagefile/TiffRead.h"

#include <tiffio.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet =
        (TIFFSetWarningHandler(nullptr), true);  // warnings stay on in the product
    (void)quiet;
    const std::string& path = fuzzInputPath(".tif");
    if (!writeFuzzInput(path, data, size))
        return 0;
    std::string error;
    const std::unique_ptr<Vorn::ImageA> image(loadTiffFile(path, &error));
    return 0;
}
