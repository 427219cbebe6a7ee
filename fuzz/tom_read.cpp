// libFuzzer target: the TOM reader over the input, through the whole calling order of the
// loaders (thumbnail, metadata, geometry, images, atlases, landmarks, selection, loops, named
// loop sets, transform); compressed chunks inflate within the reader's budget for the input.
#include <cstdint>
#include <cstdio>

#include "Harness.h"
#include "surfacefile/tom/Contents.h"
#include "surfacefile/tom/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    if (size == 0)
        return 0;
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!f)
        return 0;
    {
        TOM::Reader reader(f);
        if (!reader.failed) {
            TOM::Contents contents;
            TOM::readContents(reader, f, contents);
        }
    }
    std::fclose(f);
    return 0;
}
