// The TSB reader on arbitrary bytes, for double and float surfaces.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Harness.h"
#include "meshfile/TsbReader.h"

template <class T>
void read(const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    Vorn::loadTSB(path, s, error);
    if (!s.checkConsistency(false))
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.tsb", data, size);
    read<double>(path);
    read<float>(path);
    return 0;
}
