#pragma once
// OMC range scans: the header record, the text block of version 5.2, the field layout of the
// 5.2 header shared by the reader and the writer, and the prefix code of the stored values.
//
// A value v is one code word: 00 for 0, 010 and the sign bit for +-1, otherwise the class prefix
// of k (2^k <= |v| < 2^(k+1)), the sign bit (1 positive) and |v| - 2^k in k bits. The prefixes
// are 011, 100, 101, 110 for k = 1 ... 4 and k - 2 ones followed by a zero for k >= 5.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace OMC {

constexpr std::size_t kHeaderSize40 = 140;
constexpr std::size_t kHeaderSize52 = 944;
// Magnitudes the reader's code table holds: up to 2^21 - 1.
constexpr std::int32_t kLargestCodedMagnitude = (1 << 21) - 1;

// The 788-byte text block of a 5.2 header (offsets 144 to 931): kept, never interpreted.
struct TextBlock {
    static constexpr std::array<std::size_t, 10> kTextWidths = {40, 20, 20,  20, 40,
                                                                40, 40, 300, 40, 20};
    static constexpr std::size_t kTailWidth = 182;

    std::array<std::string, 10> texts;
    std::uint64_t values[2] = {0, 0};
    unsigned char bytes[2] = {0, 0};
    std::int32_t numbers[2] = {0, 0};
    std::string tail;
};

struct Header {
    std::string idText;
    float matrix[12] = {};
    float spacingX = 0;
    float spacingY = 0;
    float heightScale = 0;
    std::int16_t width = 0;
    std::int16_t rows = 0;
    std::int16_t kept84 = 0;  // 5.2: written as 1
    bool flag86 = false;      // 5.2: written as 0
    float xMin = 0;
    float xMax = 0;
    float yMin = 0;
    float yMax = 0;
    float zMin = 0;
    float zMax = 0;
    std::int32_t dataByteCount = 0;
    std::int32_t textureByteCount = 0;
    std::int32_t kept120[3] = {0, 0, 0};
    std::int16_t deltaPasses = 0;
    std::int16_t kept134[4] = {0, 0, 0, 0};
    std::int16_t textureKind = 0;
    TextBlock textBlock;  // 5.2 only
    // 4.0 only.
    std::string text12;
    std::string text32;
    std::string text51;
    std::string text88;
    unsigned char bytes42[4] = {0, 0, 0, 0};
    std::int16_t kept46 = 0;
    unsigned char bytes48[3] = {0, 0, 0};
};

// Visits every field of the text block with its offset in the header: visit(offset, text,
// width) for texts and visit(offset, number) for numbers.
template <class Block, class Visit>
void visitTextBlock(Block& block, std::size_t offset, Visit&& visit)
{
    for (std::size_t i = 0; i < block.texts.size(); ++i) {
        visit(offset, block.texts[i], TextBlock::kTextWidths[i]);
        offset += TextBlock::kTextWidths[i];
    }
    for (auto& v : block.values) {
        visit(offset, v);
        offset += sizeof v;
    }
    for (auto& b : block.bytes) {
        visit(offset, b);
        offset += sizeof b;
    }
    for (auto& n : block.numbers) {
        visit(offset, n);
        offset += sizeof n;
    }
    visit(offset, block.tail, TextBlock::kTailWidth);
}

// Visits the fields of a 5.2 header that lie outside the matrix, the flag of offset 86 and the
// text block, in the same two forms.
template <class H, class Visit>
void visitHeader52(H& h, Visit&& visit)
{
    visit(0, h.idText, 20);
    visit(68, h.spacingX);
    visit(72, h.spacingY);
    visit(76, h.heightScale);
    visit(80, h.width);
    visit(82, h.rows);
    visit(84, h.kept84);
    visit(88, h.xMin);
    visit(92, h.xMax);
    visit(96, h.yMin);
    visit(100, h.yMax);
    visit(104, h.zMin);
    visit(108, h.zMax);
    visit(112, h.dataByteCount);
    visit(116, h.textureByteCount);
    for (std::size_t i = 0; i < 3; ++i)
        visit(120 + 4 * i, h.kept120[i]);
    visit(132, h.deltaPasses);
    for (std::size_t i = 0; i < 4; ++i)
        visit(134 + 2 * i, h.kept134[i]);
    visit(142, h.textureKind);
}

constexpr std::size_t kMatrixOffset = 20;
constexpr std::size_t kFlagOffset = 86;
constexpr std::size_t kTextBlockOffset = 144;

template <class N>
using UnsignedOf = std::conditional_t<
    sizeof(N) == 8, std::uint64_t,
    std::conditional_t<sizeof(N) == 4, std::uint32_t,
                       std::conditional_t<sizeof(N) == 2, std::uint16_t, std::uint8_t>>>;

// Little-endian number of sizeof(N) bytes at p.
template <class N>
N loadLittle(const unsigned char* p)
{
    UnsignedOf<N> bits = 0;
    for (std::size_t i = sizeof(N); i-- > 0;)
        bits = static_cast<UnsignedOf<N>>((std::uint64_t(bits) << 8) | p[i]);
    N value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

template <class N>
void storeLittle(unsigned char* p, N value)
{
    UnsignedOf<N> bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < sizeof(N); ++i)
        p[i] = static_cast<unsigned char>(std::uint64_t(bits) >> (8 * i));
}

// Code length in bits of a value whose magnitude is below 2^22.
inline int codeLengthOf(std::uint32_t magnitude)
{
    if (magnitude == 0)
        return 2;
    if (magnitude == 1)
        return 4;
    const int k = 31 - __builtin_clz(magnitude);
    return k <= 4 ? 4 + k : 2 * k;
}

}  // namespace OMC
