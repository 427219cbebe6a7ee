/*
 * Encodes a height grid into a version 5.2 OMC file. write checks and mirrors the rows, picks a
 * marker level for invalid cells, and maps every value to 4v or 4v + 3. choosePasses then
 * differences the grid along the path walkSerpentine gives, with deltaPass pricing each pass
 * through codeLength. encodeValue turns each final value into a prefix code, and appendBits packs
 * it most significant bit first into a zeroed buffer. writeHeader runs only after encoding, since
 * the header carries the data and texture byte counts; on the stream it then comes before the data
 * bytes and the texture.
 */
#include "surfacefile/tom/OmcWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace OMC {

namespace {

// Puts header fields at their offsets: a text over its field, numbers little-endian.
struct FieldWriter {
    unsigned char* bytes;

    void operator()(std::size_t offset, const std::string& text, std::size_t width) const
    {
        // A text longer than width is cut to width bytes; a shorter one leaves the rest of the
        // field as it was, which is zero in writeHeader's buffer.
        std::copy_n(text.begin(), std::min(text.size(), width), bytes + offset);
    }
    template <class N>
    void operator()(std::size_t offset, const N& number) const
    {
        storeLittle(bytes + offset, number);
    }
};

// The boustrophedon path: row 0 left to right, row 1 right to left, and so on.
template <class Visit>
void walkSerpentine(std::int64_t width, std::int64_t rows, Visit&& visit)
{
    // Example: width 3 and rows 2 visit indices 0, 1, 2, 5, 4, 3, so each row's first visited cell
    // sits next to the previous row's last one.
    for (std::int64_t j = 0; j < rows; ++j) {
        if (j % 2 == 0) {
            for (std::int64_t i = 0; i < width; ++i)
                visit(j * width + i);
        } else {
            for (std::int64_t i = width - 1; i >= 0; --i)
                visit(j * width + i);
        }
    }
}

template <class N>
void appendLittle(std::string& out, N value)
{
    unsigned char raw[sizeof(N)];
    storeLittle(raw, value);
    out.append(reinterpret_cast<const char*>(raw), sizeof raw);
}

}  // namespace

Writer::Writer(std::FILE* file) : stream(std::make_unique<OutputFileStream>(file)) {}

Writer::~Writer() = default;

bool Writer::write(const std::vector<std::int16_t>& heights,
                   const std::vector<unsigned char>& texture, std::int16_t width, std::int16_t rows,
                   float spacingX, float spacingY, float heightScale)
{
    if (heights.empty() || width < 1 || rows < 1 ||
        heights.size() != std::size_t(width) * std::size_t(rows))
        return false;
    Header header;
    initHeader(header, width, rows, spacingX, spacingY, heightScale);

    const std::size_t w = std::size_t(width);
    std::vector<std::int32_t> grid(heights.size());
    // Row r of the input lands in row rows - 1 - r: with rows 3, input row 0 becomes grid row 2.
    for (std::size_t r = 0; r < std::size_t(rows); ++r)
        std::copy_n(heights.begin() + std::ptrdiff_t(r * w), w,
                    grid.begin() + std::ptrdiff_t((std::size_t(rows) - 1 - r) * w));

    const auto [low, high] = std::minmax_element(grid.begin(), grid.end());
    const std::int32_t g = *low;
    const std::int32_t e = *high;
    // s ends as the smallest value above the minimum, or as the maximum when every value equals
    // the minimum.
    std::int32_t s = e;
    for (std::int32_t v : grid)
        if (v > g && v < s)
            s = v;
    // The minimum is the marker only when it lies more than 2 below the next value; otherwise one
    // below it is. Example: values 5, 10, 12 give marker 5, so 5 stores as 20 and 10 as 43; values
    // 5, 6, 9 give marker 4, and every value stores as 4v + 3.
    const std::int32_t marker = s - g > 2 ? g : g - 1;
    header.zMin = static_cast<float>(marker) * heightScale;
    header.zMax = static_cast<float>(e) * heightScale;
    for (std::int32_t& v : grid)
        v = v > marker ? 4 * v + 3 : 4 * v;

    const bool ok = choosePasses(grid, width, rows, header.deltaPasses);
    // The reader's code ends at 2^21 - 1: a larger value would not read back as written.
    const bool codable = std::all_of(grid.begin(), grid.end(), [](std::int32_t v) {
        return std::abs(std::int64_t(v)) <= kLargestCodedMagnitude;
    });
    if (!ok || !codable)
        return false;

    // A magnitude below 2^22 has k at most 21, so its code is at most 20 + 1 + 21 = 42 bits and 8
    // bytes per value leave room; the buffer starts zeroed because appendBits only ORs ones in.
    std::vector<unsigned char> bits(grid.size() * 8, 0);
    std::size_t byteIndex = 0;
    int bitOffset = 0;
    for (std::int32_t v : grid) {
        std::uint32_t lowBits = 0;
        std::uint32_t highBits = 0;
        int lowLength = 0;
        int highLength = 0;
        encodeValue(v, lowBits, lowLength, highBits, highLength);
        appendBits(bits, byteIndex, bitOffset, lowBits, highBits, lowLength, highLength);
    }
    // byteIndex + 1 counts the partly filled last byte; when the bits end on a byte boundary it
    // adds one zero byte.
    header.dataByteCount = static_cast<std::int32_t>(byteIndex + 1);
    header.textureByteCount = static_cast<std::int32_t>(texture.size());
    if (texture.empty())
        header.textureKind = 1;

    if (!writeHeader(header) || !stream->write(bits.data(), byteIndex + 1))
        return false;
    return texture.empty() || stream->write(texture.data(), texture.size());
}

bool Writer::initHeader(Header& header, std::int16_t width, std::int16_t rows, float spacingX,
                        float spacingY, float heightScale)
{
    header = Header();
    // The identification text is padded with five zero bytes to 20 characters.
    header.idText = std::string("GFM GmbH OMC5.2") + std::string(5, '\0');
    header.width = width;
    header.rows = rows;
    header.kept84 = 1;
    // The identity laid out as three rows of four, with zero in each row's last place.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::copy_n(identity, 12, header.matrix);
    header.spacingX = spacingX;
    header.spacingY = spacingY;
    header.heightScale = heightScale;
    header.flag86 = false;
    // Halving is integer division: width 5 at spacing 0.5 gives xMin -1.0 and xMax 1.0.
    header.xMin = static_cast<float>(-(width / 2)) * spacingX;
    header.xMax = static_cast<float>(width / 2) * spacingX;
    header.yMin = static_cast<float>(-(rows / 2)) * spacingY;
    header.yMax = static_cast<float>(rows / 2) * spacingY;
    header.textureKind = 3;
    for (std::size_t i = 0; i < header.textBlock.texts.size(); ++i)
        header.textBlock.texts[i].assign(TextBlock::kTextWidths[i], '\0');
    header.textBlock.tail.assign(TextBlock::kTailWidth, '\0');
    return true;
}

bool Writer::writeHeader(const Header& header)
{
    unsigned char bytes[kHeaderSize52] = {};
    const FieldWriter put{bytes};
    visitHeader52(header, put);
    for (std::size_t i = 0; i < 12; ++i)
        put(kMatrixOffset + 4 * i, header.matrix[i]);
    bytes[kFlagOffset] = header.flag86 ? 1 : 0;
    visitTextBlock(header.textBlock, kTextBlockOffset, put);
    return stream->write(bytes, sizeof bytes);
}

bool Writer::choosePasses(std::vector<std::int32_t>& grid, std::int16_t width, std::int16_t rows,
                          std::int16_t& deltaPasses)
{
    // The first pass is applied to grid itself, so at least one pass is always kept.
    float previous = deltaPass(grid, width, rows);
    bool ok = previous > 1;
    std::vector<std::int32_t> copy = grid;
    for (std::int16_t passes = 1; passes < 5; ++passes) {
        const float estimate = deltaPass(copy, width, rows);
        ok = ok && estimate > 1;
        // Example: estimates 100, 80, 90 keep the two-pass grid and set deltaPasses to 2; the
        // third pass, made only on copy, is dropped.
        if (estimate >= previous) {
            deltaPasses = passes;
            return ok;
        }
        grid = copy;
        previous = estimate;
    }
    deltaPasses = 5;
    return ok;
}

float Writer::deltaPass(std::vector<std::int32_t>& grid, std::int16_t width, std::int16_t rows)
{
    if (grid.empty() || rows < 1 || width < 1)
        return 0;
    std::uint32_t previous = 0;
    std::int64_t bits = 0;
    walkSerpentine(width, rows, [&](std::int64_t index) {
        // Subtracting as unsigned wraps instead of overflowing, and the cast back gives the signed
        // difference. The first cell visited is differenced against 0.
        const std::uint32_t value = static_cast<std::uint32_t>(grid[std::size_t(index)]);
        const std::int32_t difference = static_cast<std::int32_t>(value - previous);
        grid[std::size_t(index)] = difference;
        previous = value;
        bits += codeLength(difference);
    });
    return static_cast<float>(bits) * 0.125f;
}

int Writer::codeLength(std::int32_t value) const
{
    // Negating as unsigned keeps INT32_MIN from overflowing.
    const std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    return magnitude >= (1u << 19) ? 38 : codeLengthOf(magnitude);
}

void Writer::encodeValue(std::int32_t value, std::uint32_t& lowBits, int& lowLength,
                         std::uint32_t& highBits, int& highLength) const
{
    lowBits = highBits = 0;
    lowLength = highLength = 0;
    const std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    if (magnitude >= (1u << 22))
        return;
    const std::uint64_t sign = value > 0 ? 1 : 0;
    std::uint64_t code = 0;
    int length = 0;
    if (magnitude == 0) {
        length = 2;
    } else if (magnitude == 1) {
        code = 0b010 << 1 | sign;
        length = 4;
    } else {
        // k is the position of the highest set bit; magnitude is at least 2 here, so __builtin_clz
        // gets a nonzero argument.
        const int k = 31 - __builtin_clz(magnitude);
        std::uint64_t prefix = 0;
        int prefixLength = 3;
        if (k <= 4) {
            prefix = std::uint64_t(k + 2);  // 011, 100, 101, 110
        } else {
            // From k = 5 the prefix is k - 2 ones and a zero, which is k - 1 bits, so k = 5 gives
            // 1110.
            prefixLength = k - 1;
            prefix = ((std::uint64_t(1) << (k - 2)) - 1) << 1;
        }
        length = prefixLength + 1 + k;
        // The code is the prefix, then the sign bit (1 for positive), then the magnitude without
        // its leading 1 in k bits. Example: 5 has k = 2 and codes as 100 1 01 with length 6; -5
        // codes as 100 0 01.
        code = (((prefix << 1) | sign) << k) | (magnitude - (1u << k));
    }
    // A 42-bit code splits into 32 low bits and 10 high bits.
    lowLength = std::min(length, 32);
    lowBits = static_cast<std::uint32_t>(code);
    highLength = length - lowLength;
    highBits = static_cast<std::uint32_t>(code >> 32);
}

void Writer::appendBits(std::vector<unsigned char>& buffer, std::size_t& byteIndex, int& bitOffset,
                        std::uint32_t lowBits, std::uint32_t highBits, int lowLength,
                        int highLength)
{
    auto put = [&](std::uint32_t bitsOf, int length) {
        // Bits go most significant first, each at 0x80 >> bitOffset: the six bits 100101 at the
        // start of a byte leave 0x94 with bitOffset 6.
        for (int bit = length - 1; bit >= 0; --bit) {
            if ((bitsOf >> bit) & 1)
                buffer[byteIndex] |= static_cast<unsigned char>(0x80 >> bitOffset);
            if (++bitOffset == 8) {
                bitOffset = 0;
                ++byteIndex;
            }
        }
    };
    put(highBits, highLength);
    put(lowBits, lowLength);
}

void Writer::appendU16(std::string& out, std::uint16_t value)
{
    appendLittle(out, value);
}

void Writer::appendU32(std::string& out, std::uint32_t value)
{
    appendLittle(out, value);
}

void Writer::appendU64(std::string& out, std::uint64_t value)
{
    appendLittle(out, value);
}

void Writer::appendFloat(std::string& out, float value)
{
    appendLittle(out, value);
}

void Writer::appendDouble(std::string& out, double value)
{
    appendLittle(out, value);
}

double Writer::oleDateNow()
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 25569 is the Unix epoch's day number on this scale: 86400 seconds give 25570.0.
    return seconds / 86400.0 + 25569.0;
}

}  // namespace OMC
