// The parts of the DNG writer that its files, and the CR2 writer's, share: the JPEG streams of
// compressed tiles and strips (DngJpegTiles.cpp), the edits of a TIFF file's first directory once
// libtiff has written it and directories written whole (DngDirectory.cpp). Internal to the
// writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DngWriter.h"

namespace Vorn::dngparts {

// One tile as the JPEG stream its TileJpeg asks for: samples holds the tile's samples row after
// row (tileWidth x tileLength, those outside the picture repeating its edge); insideWidth and
// insideLength are the columns and rows of the tile that lie inside the picture. False with
// *why when the samples cannot be coded so.
bool jpegTile(const std::vector<std::uint16_t>& samples, unsigned tileWidth, unsigned tileLength,
              unsigned insideWidth, unsigned insideLength, const DngInfo::TileJpeg& j,
              std::vector<unsigned char>* out, std::string* why);

// The n bytes at at of a file in memory as a number in its byte order.
std::uint32_t readInteger(const std::vector<unsigned char>& in, std::size_t at, unsigned n,
                          bool little);

// Writes the first directory of a TIFF file anew at its end with the fields given in place of
// those of the same tags, and points the header at it; the old directory stays unreferenced.
bool replaceFirstDirectoryFields(std::vector<unsigned char>& file,
                                 const std::vector<DngTag>& fields, std::string* why);

// The entries of the first directory of a TIFF file held in memory (in the byte order its
// header gives), to store what libtiff does not write itself.
// Appends to a TIFF file (whose header gives its byte order) a directory of the fields given, a
// later field replacing an earlier one of its tag, its values stored before it, and the offset
// of the next directory; *at is where the directory starts.
bool appendDirectory(std::vector<unsigned char>& file, const std::vector<DngTag>& fields,
                     std::uint32_t next, std::size_t* at, std::string* why);

class FirstDirectory {
public:
    explicit FirstDirectory(std::vector<unsigned char>& bytes)
        : b_(bytes), little_(bytes.size() >= 8 && bytes[0] == 'I')
    {}

    // Sets the one SHORT or LONG value of tag. False when there is no such entry or the value
    // does not fit its type.
    bool setValue(std::uint16_t tag, std::uint64_t value);

    // Copies the values of tag, stored apart from its entry, to offset to and points the
    // entry there (values the entry holds itself stay there). False when there is no such
    // entry or its values do not fit there.
    bool moveValues(std::uint16_t tag, std::size_t to, std::size_t room);

private:
    // Where the entry of tag starts; 0 when there is none.
    std::size_t entry(std::uint16_t tag) const;
    std::uint32_t get(std::size_t at, int n) const
    {
        return readInteger(b_, at, unsigned(n), little_);
    }
    void put(std::size_t at, int n, std::uint32_t v);

    std::vector<unsigned char>& b_;
    bool little_;
};

}  // namespace Vorn::dngparts
