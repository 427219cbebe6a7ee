/*
 * Reads an OMC range scan. The constructor parses the header, reads the data block, decodes its
 * prefix code into integers, undoes the delta passes row by row and scales the result into
 * heights. For a 5.2 file with a texture it then reads the texture block as raw bytes. Problems
 * are gathered through addError into failed and errors. decodeCodes classifies each code from a
 * 64-bit window of the block, while bytesToBits and walkCodes decode the same data through a
 * CodeTree. Header fields are taken by FieldReader through the shared field visitors, so the
 * layout lives in one place.
 */
#include "surfacefile/tom/OmcReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace OMC {

namespace {

// The most values the padding of a data block's last byte decodes to: three codes of 0 in
// seven bits, and a code cut off by the end.
constexpr std::size_t kPaddingValues = 4;

// Bits of a data block read from any bit position: 64 bits starting there, the first bit
// most significant, zero past the end of the block.
class BitWindow {
public:
    BitWindow(const unsigned char* bytes, std::size_t count) : bytes_(bytes), count_(count) {}

    std::uint64_t at(std::uint64_t bit) const
    {
        // The fast path needs eight whole bytes from this byte; otherwise the word is built byte
        // by byte, with zeros past count_.
        const std::size_t byte = static_cast<std::size_t>(bit >> 3);
        std::uint64_t word = 0;
        if (byte + 8 <= count_) {
            std::memcpy(&word, bytes_ + byte, 8);
            // The byte swap puts the first byte in the top bits, so bit 63 of the result is the
            // bit at position.
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
        } else {
            for (std::size_t i = 0; i < 8; ++i)
                word = (word << 8) | (byte + i < count_ ? bytes_[byte + i] : 0);
        }
        // At least 57 bits are valid after the shift, more than the longest code (40 bits).
        return word << (bit & 7);
    }

private:
    const unsigned char* bytes_;
    std::size_t count_;
};

// Takes header fields from their bytes: a text whole, NUL bytes included; numbers little-endian.
struct FieldReader {
    const std::string& bytes;

    void operator()(std::size_t offset, std::string& text, std::size_t width) const
    {
        // assign copies width bytes from offset, or fewer if bytes ends first, and NUL padding
        // stays in the text.
        text.assign(bytes, offset, width);
    }
    template <class N>
    void operator()(std::size_t offset, N& number) const
    {
        number = loadLittle<N>(reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
    }
};

}  // namespace

std::vector<std::int32_t> decodeCodes(const unsigned char* bytes, std::size_t count,
                                      std::size_t sizeHint, std::size_t maxValues)
{
    std::vector<std::int32_t> values;
    const std::uint64_t totalBits = std::uint64_t(count) * 8;
    // No code is shorter than two bits, so totalBits / 2 bounds the count whatever the hint says.
    values.reserve(std::min<std::uint64_t>({sizeHint, totalBits / 2, maxValues}));
    const BitWindow window(bytes, count);
    std::uint64_t position = 0;
    while (position < totalBits && values.size() < maxValues) {
        const std::uint64_t remaining = totalBits - position;
        const std::uint64_t w = window.at(position);
        int k = 0;       // class of the magnitude; 0 for the codes of 0 and +-1
        int prefix = 0;  // bits before the sign bit
        std::uint64_t length = 0;
        std::int32_t value = 0;
        // w holds the next bits, most significant first, and its top two or three bits choose the
        // case.
        if ((w >> 62) == 0) {  // 00
            length = 2;
        } else if ((w >> 61) == 2) {  // 010 and the sign
            length = 4;
            // Bit 60 is the fourth bit, the sign, so 0101 gives +1 and 0100 gives -1.
            value = ((w >> 60) & 1) ? 1 : -1;
        } else if ((w >> 61) == 3) {  // 011
            k = 1;
            prefix = 3;
        } else if ((w >> 61) == 4 || (w >> 61) == 5) {  // 100, 101
            // 100 and 101 are classes 2 and 3, that is (w >> 61) - 2.
            k = static_cast<int>(w >> 61) - 2;
            prefix = 3;
        } else if ((w >> 61) == 6) {  // 110
            k = 4;
            prefix = 3;
        } else {
            // Past 110, every prefix is a run of ones then a zero. ~w == 0 is tested first because
            // the leading-zero count of 0 is undefined.
            const int ones = ~w == 0 ? 64 : __builtin_clzll(~w);
            if (ones >= 19) {  // no code begins with nineteen ones: they decode to one 0
                length = 19;
            } else {
                // A run of ones followed by a zero is the prefix of class ones + 2. 1110 has ones
                // = 3, so class 5; eighteen ones give class 20, a 40-bit code.
                k = ones + 2;
                prefix = ones + 1;
            }
        }
        if (k > 0) {
            length = static_cast<std::uint64_t>(prefix + 1 + k);
            // The sign bit follows the prefix, and the k bits after it hold magnitude - 2^k. For
            // 100101, prefix 3 and k = 2 give sign 1, rest 01 and magnitude 4 + 1 = 5.
            const bool positive = (w >> (63 - prefix)) & 1;
            const std::uint32_t rest = static_cast<std::uint32_t>((w << (prefix + 1)) >> (64 - k));
            const std::int32_t magnitude = static_cast<std::int32_t>((1u << k) + rest);
            value = positive ? magnitude : -magnitude;
        }
        if (length > remaining) {  // the bits end inside a code: one 0, as the tree walk gives
            values.push_back(0);
            break;
        }
        values.push_back(value);
        position += length;
    }
    return values;
}

Reader::Reader(std::FILE* file) : stream(std::make_unique<InputFileStream>(file)), file_(file)
{
    // Without a header nothing else is read, heights stay empty, and the reason is already in
    // errors.
    header = parseHeader();
    if (!header)
        return;
    std::string data;
    if (!readBlock(header->dataByteCount, data)) {
        // A block size of 0 fails without a message and leaves heights empty.
        if (header->dataByteCount != 0)
            addError("problem reading data block");
        return;
    }
    // Deltas are undone on the decoded integers before scaling, so the sums run in wrapping
    // integer arithmetic.
    heights = scaleHeights(undoDeltas(decodeData(data)));
    // Only the 5.2 branch of parseHeader fills textureKind and textureByteCount; for 4.0 they stay
    // 0.
    if (version == "5.2" && header->textureKind > 2 && header->textureByteCount > 0) {
        if (!readBlock(header->textureByteCount, textureData))
            addError("problem reading texture block");
    }
}

Reader::~Reader() = default;

bool Reader::readBlock(std::int64_t count, std::string& out)
{
    out.clear();
    if (count <= 0)
        return false;
    // The file's size bounds the allocation; a stream without one is read in steps instead.
    const long here = std::ftell(file_);
    // When the file can be measured, a count larger than what is left after the current position
    // is refused before anything is allocated, and the position is restored first.
    if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0) {
        const long end = std::ftell(file_);
        const bool back = std::fseek(file_, here, SEEK_SET) == 0;
        if (!back || end < here || count > std::int64_t(end) - here)
            return false;
    }
    // Reading in steps of 2^24 bytes lets a stream without a known size fail before a huge count
    // is allocated all at once.
    constexpr std::int64_t kStep = std::int64_t(1) << 24;
    while (std::int64_t(out.size()) < count) {
        const std::size_t n =
            static_cast<std::size_t>(std::min(kStep, count - std::int64_t(out.size())));
        const std::size_t at = out.size();
        out.resize(at + n);
        if (!stream->read(out.data() + at, n)) {
            // A short read leaves out empty, so no partial block is used.
            out.clear();
            return false;
        }
    }
    return true;
}

void Reader::addError(const std::string& message)
{
    failed = true;
    if (!errors.empty())
        errors += "\n";
    errors += message;
}

std::shared_ptr<Header> Reader::parseHeader()
{
    char signature[3];
    if (!stream->read(signature, 3)) {
        addError("could not read file header");
        return nullptr;
    }
    const std::string id(signature, 3);
    std::size_t size = 0;
    // The three signature bytes choose the version and the header size: 140 bytes for OME, 944 for
    // GFM.
    if (id == "OME") {
        version = "4.0";
        size = kHeaderSize40;
    } else if (id == "GFM") {
        version = "5.2";
        size = kHeaderSize52;
    } else {
        addError("unsupported OMC file version");
        return nullptr;
    }
    auto h = std::make_shared<Header>();
    // The header is read again from byte 0 because its field offsets count from the start of the
    // file, so idText begins with the signature.
    stream->seek(0);
    std::string bytes(size, '\0');
    if (!stream->read(bytes.data(), size)) {
        addError("problem reading header");
        return nullptr;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const FieldReader take{bytes};
    if (version == "5.2") {
        visitHeader52(*h, take);
        // Twelve floats from offset 20 end at 68, where spacingX starts.
        const std::array<float, 12> m = parseMatrix(bytes, kMatrixOffset);
        std::copy(m.begin(), m.end(), h->matrix);
        h->flag86 = getU16(b + kFlagOffset) != 0;
        h->textBlock = parseTextBlock(bytes, kTextBlockOffset);
        return h;
    }
    // In the 4.0 layout the bounds are stored as three minima and then three maxima, and no
    // texture fields are read.
    take(0, h->idText, std::size_t(12));
    take(12, h->text12, std::size_t(20));
    take(32, h->text32, std::size_t(10));
    for (std::size_t i = 0; i < 4; ++i)
        h->bytes42[i] = b[42 + i];
    take(46, h->kept46);
    for (std::size_t i = 0; i < 3; ++i)
        h->bytes48[i] = b[48 + i];
    take(51, h->text51, std::size_t(37));
    take(88, h->text88, std::size_t(4));
    take(92, h->width);
    take(94, h->rows);
    take(96, h->spacingX);
    take(100, h->spacingY);
    take(104, h->heightScale);
    take(108, h->xMin);
    take(112, h->yMin);
    take(116, h->zMin);
    take(120, h->xMax);
    take(124, h->yMax);
    take(128, h->zMax);
    take(132, h->deltaPasses);
    take(136, h->dataByteCount);
    return h;
}

std::array<float, 12> Reader::parseMatrix(const std::string& bytes, std::size_t offset) const
{
    std::array<float, 12> m{};
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = getFloat(reinterpret_cast<const unsigned char*>(bytes.data()) + offset + 4 * i);
    return m;
}

TextBlock Reader::parseTextBlock(const std::string& bytes, std::size_t offset) const
{
    // The block holds 580 text bytes, 16 + 2 + 8 number bytes and the 182-byte tail: 788 bytes,
    // from 144 to 931.
    TextBlock block;
    visitTextBlock(block, offset, FieldReader{bytes});
    return block;
}

std::vector<std::int32_t> Reader::decodeData(const std::string& bytes)
{
    if (bytes.empty()) {
        addError("no data to be decoded");
        return {};
    }
    // expected is the number of grid values, or 0 when width or rows is not positive.
    const std::size_t expected = header && header->width > 0 && header->rows > 0
                                     ? std::size_t(header->width) * std::size_t(header->rows)
                                     : 0;
    // Two bits give a value: a block longer than its grid needs would decode into four values a
    // byte, none of them used. A sound block ends with at most the few values its last byte's
    // padding makes; without a grid the block's size bounds what it gives.
    return decodeCodes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), expected,
                       expected > 0 ? expected + kPaddingValues : SIZE_MAX);
}

std::string Reader::bytesToBits(const std::string& bytes)
{
    std::string bits;
    bits.reserve(bytes.size() * 8);
    // Bits go most significant first, the order in which decodeCodes reads them.
    for (unsigned char c : bytes)
        for (int bit = 7; bit >= 0; --bit)
            bits += ((c >> bit) & 1) ? '1' : '0';
    return bits;
}

std::vector<std::int32_t> Reader::walkCodes(const CodeTree& tree, const std::string& bits)
{
    std::vector<std::int32_t> values;
    std::size_t i = 0;
    while (i < bits.size()) {
        std::int32_t node = CodeTree::kRoot;
        while (i < bits.size()) {
            const CodeTree::Node& n = tree.nodes[node];
            // A node with no children ends a code. A missing child also ends the walk after its
            // bit is used, so nineteen ones yield the value 0 of an inner node, as decodeCodes
            // gives.
            if (n.child[0] < 0 && n.child[1] < 0)
                break;
            const std::int32_t next = n.child[bits[i++] == '1' ? 1 : 0];
            if (next < 0)
                break;
            node = next;
        }
        // Nothing is added when no bit moved the walk off the root.
        if (node != CodeTree::kRoot)
            values.push_back(tree.nodes[node].value);
    }
    return values;
}

std::vector<std::int32_t> Reader::undoDeltas(const std::vector<std::int32_t>& values) const
{
    if (values.empty() || !header)
        return {};
    // Unsigned arithmetic: the sums wrap around as 32-bit two's complement.
    std::vector<std::uint32_t> v(values.begin(), values.end());
    const std::int64_t w = header->width;
    // Only whole rows that were decoded take part; values after them stay as they are.
    const std::int64_t h =
        w > 0 ? std::min<std::int64_t>(header->rows, std::int64_t(v.size()) / w) : 0;
    // Each pass sums up the previous pass's result along a snaking path: even rows go left to
    // right, odd rows right to left, and each row's first visited value adds the one above it.
    // With w = 3 and one pass, the rows [1,1,1] and [1,0,0] become [1,2,3] and [4,3,3].
    for (int pass = 0; pass < header->deltaPasses; ++pass) {
        for (std::int64_t j = 0; j < h; ++j) {
            std::uint32_t* row = v.data() + j * w;
            if (j % 2 == 0) {
                if (j > 0)
                    row[0] += row[-w];
                for (std::int64_t i = 1; i < w; ++i)
                    row[i] += row[i - 1];
            } else {
                row[w - 1] += row[w - 1 - w];
                for (std::int64_t i = w - 2; i >= 0; --i)
                    row[i] += row[i + 1];
            }
        }
    }
    return std::vector<std::int32_t>(v.begin(), v.end());
}

std::vector<float> Reader::scaleHeights(const std::vector<std::int32_t>& values) const
{
    std::vector<float> out;
    if (!header)
        return out;
    out.reserve(values.size());
    // 5.2 values count in quarter steps, so a value of 8 with heightScale 0.5 gives 4 for 4.0 and
    // 1 for 5.2.
    const bool quarter = version == "5.2";
    for (std::int32_t value : values) {
        float h = static_cast<float>(value) * header->heightScale;
        if (quarter)
            h *= 0.25f;
        out.push_back(h);
    }
    return out;
}

// These getters read a little-endian number at p whatever the host's byte order.
std::uint16_t Reader::getU16(const unsigned char* p)
{
    return loadLittle<std::uint16_t>(p);
}

std::uint32_t Reader::getU32(const unsigned char* p)
{
    return loadLittle<std::uint32_t>(p);
}

std::uint64_t Reader::getU64(const unsigned char* p)
{
    return loadLittle<std::uint64_t>(p);
}

float Reader::getFloat(const unsigned char* p)
{
    return loadLittle<float>(p);
}

double Reader::getDouble(const unsigned char* p)
{
    return loadLittle<double>(p);
}

}  // namespace OMC
