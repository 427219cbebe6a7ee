// The HEDS reader on arbitrary bytes: the geometry into double and float surfaces from a memory
// stream, and for the double surface the extras after it.
#include <cstdint>
#include <sstream>
#include <string>

#include "Harness.h"
#include "camera/AppSurface.h"
#include "meshfile/HalfEdgeIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        Vorn::AppSurface<double> s;
        Vorn::HalfEdge_IO reader;
        if (reader.loadGeom<double>(s, in, 0)) {
            std::string error;
            Vorn::readHEDSExtras(&s, in, reader.type, error);
        }
    }
    {
        std::istringstream in(bytes);
        Vorn::Surface<float> s;
        Vorn::HalfEdge_IO reader;
        reader.loadGeom<float>(s, in, 0);
    }
    return 0;
}
