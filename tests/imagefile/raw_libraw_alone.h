// The raw samples LibRaw alone lays from a file: its own stream and loader, none of the decoder's
// checks, streams or loaders between, over the picture it saves (its margins cut off). For the
// tests that hold a loader of the decoder's to LibRaw's.
#pragma once

#include <libraw/libraw.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace rawtest {

// Row after row, top first; empty when LibRaw cannot open or unpack the file.
inline std::vector<unsigned> librawAlone(const std::string& path)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    std::vector<unsigned> out;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS)
        return out;
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    for (unsigned row = 0; row < s.height; ++row)
        for (unsigned col = 0; col < s.width; ++col)
            out.push_back(
                raw->imgdata.rawdata.raw_image[std::size_t(row + s.top_margin) * s.raw_pitch / 2 +
                                               col + s.left_margin]);
    return out;
}

}  // namespace rawtest
