// The OBJ reader on arbitrary text: the input up to its first NUL byte is the .obj file, the
// rest the .mtl file it may name ("mtllib m.mtl"). Double and float surfaces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harness.h"
#include "meshfile/ObjReader.h"

template <class T>
void read(const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    Vorn::loadOBJ(path, s, error);
    if (!s.checkConsistency(false))
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(text, 0, size);
    const std::size_t objSize = nul ? std::size_t(static_cast<const char*>(nul) - text) : size;
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("m.obj", text, objSize);
    scratch.put("m.mtl", text + objSize + (nul ? 1 : 0), size - objSize - (nul ? 1 : 0));
    read<double>(path);
    read<float>(path);
    return 0;
}
