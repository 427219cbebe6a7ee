/*
 * Builds a small CR2 file in memory and writes it to disk. cr2SampleOrder maps each position in
 * the strip to a position in the picture. cr2Bytes gathers the mosaic's samples in that order and
 * codes them as one lossless JPEG with dngparts::jpegTile. It then lays out the 16-byte header,
 * the JPEG bytes split into strips, the raw directory, and the first directory, which links on to
 * the raw one. The header's two offsets are patched last, because the directories' places are
 * known only after they are appended; writeCr2 writes the finished bytes to a file.
 */
#include "Cr2Writer.h"

#include <algorithm>
#include <fstream>

#include "DngWriterParts.h"

namespace Vorn {

namespace {

// An ASCII field of the text given and its terminating zero.
DngTag asciiTag(std::uint16_t tag, const std::string& text)
{
    // Type 2 is TIFF ASCII, one value per byte, so "5D" gives three values counting the
    // terminating zero.
    DngTag t{tag, 2, {}};
    for (const char c : text)
        t.values.push_back(double((unsigned char)c));
    t.values.push_back(0);
    return t;
}

// Stores v little-endian over four bytes that must already exist, matching the header's "II" byte
// order.
void putLong(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    for (unsigned i = 0; i < 4; ++i)
        b[at + i] = (unsigned char)(v >> 8 * i);
}

}  // namespace

std::vector<std::size_t> cr2SampleOrder(unsigned width, unsigned height,
                                        const std::vector<std::uint16_t>& slices)
{
    const std::size_t count = std::size_t(width) * height;
    std::vector<std::size_t> order(count);
    // Fewer than three slice values, or n of 0, gives plain row-major order.
    if (slices.size() < 3 || slices[0] == 0) {
        for (std::size_t i = 0; i < count; ++i)
            order[i] = i;
        return order;
    }
    const std::size_t n = slices[0], w = slices[1], last = slices[2];
    // For example, width 10 with slices {2, 3, 4} passes, since 2*3+4 = 10; {2, 3, 5} returns
    // empty.
    if (w == 0 || last == 0 || n * w + last != width)
        return {};
    std::size_t i = 0;
    // s runs up to n inclusive, so there are n+1 slices. With width 10, height 2 and {2, 3, 4},
    // the order begins 0,1,2,10,11,12, then 3,4,5.
    for (std::size_t s = 0; s <= n; ++s) {
        const std::size_t left = s * w, wide = s < n ? w : last;
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < wide; ++x)
                order[i++] = y * width + left + x;
    }
    return order;
}

bool cr2Bytes(const std::uint16_t* mosaic, unsigned width, unsigned height, const Cr2Info& info,
              std::vector<unsigned char>& bytes, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (width < 2 || height < 2 || !mosaic)
        return fail("mosaic must be at least 2 x 2 samples");
    DngInfo::TileJpeg j = info.jpeg;
    // The strip is one lossless frame over the whole picture, so DCT and edge-only frames are
    // turned off.
    j.dct = j.insideRowsOnly = j.insideColumnsOnly = false;
    const unsigned comps = std::max(j.components, 1u);
    // With width 100 and 2 components, the default frame is 50 MCUs per line.
    if (!j.frameWidth)
        j.frameWidth = std::max(width / comps, 1u);
    if (!j.frameLength)
        j.frameLength = height;
    // The strip codes the samples in the slices' order (row-major where they lay nothing).
    std::vector<std::size_t> order = cr2SampleOrder(width, height, info.slices);
    // A slice tag that does not lay the picture is still written, but the samples are coded
    // row-major.
    if (order.empty())
        order = cr2SampleOrder(width, height, {});
    std::vector<std::uint16_t> stream(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        stream[i] = mosaic[order[i]];
    std::vector<unsigned char> strip;
    std::string why;
    const unsigned line = j.frameWidth * comps;
    if (!dngparts::jpegTile(stream, line, unsigned(stream.size() / line), line,
                            unsigned(stream.size() / line), j, &strip, &why))
        return fail(why);

    // Header (with the CR2 signature and the raw directory's offset), the strip, the raw
    // directory, then the first one. The first directory gives no image size: LibRaw would take
    // it, of the same area as the raw one's, for the raw image.
    bytes.assign({'I', 'I', 42, 0, 0, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0});
    // A strips value of 0 counts as 1.
    const std::size_t strips = std::max(info.strips, 1u);
    if (strips > strip.size())
        return fail("more strips than the JPEG has bytes");
    // Each part must be longer than the overlap, because the next strip steps back into it by that
    // many bytes.
    if (strips > 1 && info.stripOverlap >= strip.size() / strips)
        return fail("strips overlapping by as many bytes as they hold");
    DngTag offsets{273, 4, {}}, counts{279, 4, {}};
    for (std::size_t k = 0; k < strips; ++k) {
        if (k > 0 && info.stripOverlap > 0)
            bytes.resize(bytes.size() - info.stripOverlap);
        else if (k > 0)
            bytes.resize(bytes.size() + info.stripGap, 0);
        // Parts are size/strips bytes, and the last one takes the rest; 10 bytes in 3 strips give
        // 0–3, 3–6 and 6–10.
        const std::size_t from = k * (strip.size() / strips);
        const std::size_t to = k + 1 < strips ? from + strip.size() / strips : strip.size();
        offsets.values.push_back(double(bytes.size()));
        counts.values.push_back(double(to - from));
        bytes.insert(bytes.end(), strip.begin() + std::ptrdiff_t(from),
                     strip.begin() + std::ptrdiff_t(to));
    }
    // Compression (259) is set to 6. Because appendDirectory keys entries by tag, a rawTags entry
    // with the same tag replaces the writer's own.
    std::vector<DngTag> raw = {{259, 3, {6}}, offsets, counts};
    if (!info.slices.empty())
        raw.push_back({0xC640, 3, {info.slices.begin(), info.slices.end()}});
    raw.insert(raw.end(), info.rawTags.begin(), info.rawTags.end());
    std::size_t rawAt = 0, firstAt = 0;
    // Values too long for an entry are appended to bytes before each directory. The raw directory
    // ends the chain with a next offset of 0.
    if (!dngparts::appendDirectory(bytes, raw, 0, &rawAt, &why) ||
        !dngparts::appendDirectory(bytes, {asciiTag(271, info.make), asciiTag(272, info.model)},
                                   std::uint32_t(rawAt), &firstAt, &why))
        return fail(why);
    // Offset 4 points to the first directory, and offset 12, after the CR signature, points to the
    // raw directory.
    putLong(bytes, 4, std::uint32_t(firstAt));
    putLong(bytes, 12, std::uint32_t(rawAt));
    return true;
}

bool writeCr2(const std::string& path, const std::uint16_t* mosaic, unsigned width, unsigned height,
              const Cr2Info& info, std::string* error)
{
    std::vector<unsigned char> bytes;
    if (!cr2Bytes(mosaic, width, height, info, bytes, error))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // Checking after close also catches a file that failed to open.
    if (!out) {
        if (error)
            *error = "failed to write " + path;
        return false;
    }
    return true;
}

}  // namespace Vorn
