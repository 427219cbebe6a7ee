// The AAOP reader on arbitrary text, for double and float surfaces. Inputs are kept small: every
// radius becomes a vertex and the hole filler runs over the rings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Harness.h"
#include "meshfile/AaopReader.h"

template <class T>
void read(const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    Vorn::loadAAOP(path, &s, error);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.aop", data, size);
    read<double>(path);
    read<float>(path);
    return 0;
}
