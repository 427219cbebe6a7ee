// ".sfcm" camera model reader on arbitrary bytes, from a memory stream; a model that loads is
// written out and projects a point.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Harness.h"
#include "camera/CameraModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Vorn::CameraModel<double> m;
    if (!m.readSFCM(in))
        return 0;
    std::ostringstream out;
    m.writeSFCM(out);
    Vorn::SVector<2, double> uv;
    m.project(Vorn::SVector<3, double>(m.pos[0] + 1, m.pos[1] + 2, m.pos[2] + 3), uv);
    return 0;
}
