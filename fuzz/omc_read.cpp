// libFuzzer target: the OMC reader over the input (header, data block decoded by the class rule,
// texture block), with the decoded values checked against the reader's own bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Harness.h"
#include "surfacefile/tom/OmcReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    if (size == 0)
        return 0;
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f)
        return 0;
    {
        OMC::Reader reader(f);
        // At most one value per two bits of the data block.
        if (reader.header && reader.heights.size() > 4 * std::size_t(size))
            std::abort();
    }
    std::fclose(f);
    return 0;
}
