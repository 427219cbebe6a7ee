#pragma once
// The input file of the fuzz targets whose readers take a path (bmp_read, tiff_read): one
// temporary file per fuzzing process, rewritten with every input, removed when the process ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/FileUtil.h"

inline const std::string& fuzzInputPath(const char* suffix)
{
    static const std::string path = [suffix] {
        std::string p;
        if (!createTempFile(suffix, &p))
            std::abort();
        static std::string forExit;
        forExit = p;
        std::atexit([] { removeFile(forExit); });
        return p;
    }();
    return path;
}

inline bool writeFuzzInput(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}
