#pragma once
// TOM files for the loading tests, written from their contents by the TOM writer, and the real
// images they embed.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Scratch.h"
#include "realdata.h"
#include "surfacefile/tom/Contents.h"
#include "surfacefile/tom/Writer.h"

namespace vmtest {

// Writes contents as a TOM file; with header, that header replaces the counted one.
inline void writeTom(const std::string& path, const TOM::Contents& contents,
                     const TOM::Header* header = nullptr)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    bool ok = false;
    {
        TOM::Writer writer(f, true);
        ok = TOM::writeContents(writer, f, contents);
        ok = (header ? writer.closeWithHeader(*header) : writer.close()) && ok;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw std::runtime_error("TOM writer failed on " + path);
}

inline TOM::TriangleRecord triangleRecord(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return {a, TOM::kNoIndex, TOM::kNoIndex, b, TOM::kNoIndex, TOM::kNoIndex,
            c, TOM::kNoIndex, TOM::kNoIndex};
}

// The unit square in z = 0 as two triangles (0, 1, 2) and (0, 2, 3).
inline TOM::Contents unitSquare()
{
    TOM::Contents c;
    c.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    c.triangles = {triangleRecord(0, 1, 2), triangleRecord(0, 2, 3)};
    return c;
}

// A real image file under the shared image folder, whole.
inline std::string realImage(const std::string& relative)
{
    const std::filesystem::path p = realdataDir() / "image" / relative;
    if (!std::filesystem::is_regular_file(p))
        throw std::runtime_error("missing " + p.string());
    return readWholeFile(p);
}

inline const char* const kRealPng = "libpng/pngsuite/basn2c08.png";
inline const char* const kRealJpeg = "libjpeg-turbo/testorig.jpg";
inline const char* const kRealTiff = "libtiff/rgb-3c-8b.tiff";

}  // namespace vmtest
