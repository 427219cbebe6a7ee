// The STL loader (which decides binary or ASCII) and both readers on their own, on arbitrary
// bytes, for double and float surfaces; a surface that loads must pass the consistency check.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Harness.h"
#include "meshfile/StlReader.h"

template <class T>
void readAll(const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    if (Vorn::loadSTL(path, &s, error) && !s.checkConsistency(true))
        std::abort();
    if (Vorn::loadBinarySTL(path, &s, error) && !s.checkConsistency(true))
        std::abort();
    if (Vorn::loadAsciiSTL(path, &s, error) && !s.checkConsistency(true))
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("in.stl", data, size);
    readAll<double>(path);
    readAll<float>(path);
    return 0;
}
