#pragma once
// Writer of a version 5.2 OMC range scan over a caller-owned FILE opened "wb": a grid of 16-bit
// heights (rows mirrored, the isolated minimum taken as the marker of invalid cells, every
// value stored as 4v + 3 when valid and 4v otherwise), differenced along the serpentine path as
// long as the estimated size shrinks (at most five passes), then prefix-coded; an optional JPEG
// texture follows the data. The FILE is never closed here.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "surfacefile/tom/ByteStream.h"
#include "surfacefile/tom/OmcFormat.h"

namespace OMC {

class Writer {
public:
    explicit Writer(std::FILE* file);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // heights: width * rows values, row after row; texture: the bytes of a JPEG file, or none.
    // True when the whole file was written. False, with nothing written, for empty heights, a
    // count other than width * rows (width and rows at least 1), an estimate of 1 byte or less,
    // or differenced values the reader's code cannot hold (|v| >= 2^21); false after a failed
    // write, which may leave a partial file.
    bool write(const std::vector<std::int16_t>& heights, const std::vector<unsigned char>& texture,
               std::int16_t width, std::int16_t rows, float spacingX, float spacingY,
               float heightScale);

    bool initHeader(Header& header, std::int16_t width, std::int16_t rows, float spacingX,
                    float spacingY, float heightScale);
    bool writeHeader(const Header& header);
    // Differences grid in place by 1 to 5 passes; false when an estimate made is 1 byte or less.
    bool choosePasses(std::vector<std::int32_t>& grid, std::int16_t width, std::int16_t rows,
                      std::int16_t& deltaPasses);
    // One differencing pass along the serpentine path; the estimated size in bytes.
    float deltaPass(std::vector<std::int32_t>& grid, std::int16_t width, std::int16_t rows);
    // Estimated code length in bits (38 for every magnitude of 2^19 or more).
    int codeLength(std::int32_t value) const;
    // The code of value in two parts, the low 32 bits and the bits above them; length 0 for
    // |v| >= 2^22.
    void encodeValue(std::int32_t value, std::uint32_t& lowBits, int& lowLength,
                     std::uint32_t& highBits, int& highLength) const;
    // Appends the high part, then the low part, most significant bit first, ORed into the
    // zeroed buffer at the cursor.
    static void appendBits(std::vector<unsigned char>& buffer, std::size_t& byteIndex,
                           int& bitOffset, std::uint32_t lowBits, std::uint32_t highBits,
                           int lowLength, int highLength);

    static void appendU16(std::string& out, std::uint16_t value);
    static void appendU32(std::string& out, std::uint32_t value);
    static void appendU64(std::string& out, std::uint64_t value);
    static void appendFloat(std::string& out, float value);
    static void appendDouble(std::string& out, double value);
    // The current time (UTC) as an OLE Automation date: days since 1899-12-30 with the fraction
    // of the day.
    static double oleDateNow();

    std::unique_ptr<OutputStream> stream;
};

}  // namespace OMC
