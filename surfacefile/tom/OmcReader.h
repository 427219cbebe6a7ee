#pragma once
// Reader of one whole OMC range scan (versions 4.0 and 5.2) from a caller-owned FILE, in its
// constructor: the header, the heights decoded from the data block, and the JPEG texture block
// of a 5.2 file. Problems never throw: each adds one line to `errors` and sets `failed`.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "surfacefile/tom/ByteStream.h"
#include "surfacefile/tom/OmcCodeTree.h"
#include "surfacefile/tom/OmcFormat.h"

namespace OMC {

class Reader {
public:
    // Reads the three signature bytes from the file's current position, then the whole file
    // from offset 0. The file is never closed here.
    explicit Reader(std::FILE* file);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    std::shared_ptr<Header> header;  // null when no header could be read
    // Row 0 first, column 0 first within a row; may hold a few values past width * rows (the
    // zero padding of the data block decodes to extra values).
    std::vector<float> heights;
    std::string textureData;
    std::unique_ptr<InputStream> stream;
    bool failed = false;
    std::string errors;
    std::string version;  // "4.0" or "5.2" once the signature is recognised

    std::shared_ptr<Header> parseHeader();
    std::array<float, 12> parseMatrix(const std::string& bytes, std::size_t offset) const;
    TextBlock parseTextBlock(const std::string& bytes, std::size_t offset) const;
    // The values of the data block, decoded by the class rule of the code.
    std::vector<std::int32_t> decodeData(const std::string& bytes);
    // The same values through the code tree: the bits as characters '0' and '1', most
    // significant bit of each byte first, walked down the tree.
    static std::string bytesToBits(const std::string& bytes);
    static std::vector<std::int32_t> walkCodes(const CodeTree& tree, const std::string& bits);
    std::vector<std::int32_t> undoDeltas(const std::vector<std::int32_t>& values) const;
    std::vector<float> scaleHeights(const std::vector<std::int32_t>& values) const;
    void addError(const std::string& message);

    static std::uint16_t getU16(const unsigned char* p);
    static std::uint32_t getU32(const unsigned char* p);
    static std::uint64_t getU64(const unsigned char* p);
    static float getFloat(const unsigned char* p);
    static double getDouble(const unsigned char* p);

private:
    // Reads count bytes into out; false (out emptied) for a negative count, one past the end of
    // the file (checked before allocating where the file's size is known) or a short read.
    bool readBlock(std::int64_t count, std::string& out);

    std::FILE* file_;
};

// The values of a data block decoded by the class rule: the same values as the code tree's
// walk, including the 0 values of a code cut off by the end of the bits and of a run of
// nineteen ones, up to the first maxValues of them. sizeHint is the number of values expected
// (only reserves memory).
std::vector<std::int32_t> decodeCodes(const unsigned char* bytes, std::size_t count,
                                      std::size_t sizeHint, std::size_t maxValues = SIZE_MAX);

}  // namespace OMC
