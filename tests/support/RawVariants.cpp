#include "RawVariants.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include "KodakFiles.h"
#include "ScanWalk.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "imagefile/RawDecoder.h"

namespace rawvariants {

namespace {

using TileJpeg = Vorn::DngInfo::TileJpeg;

// The strips or tiles of a file's first directory (a little-endian TIFF file, as the writer
// writes it), read apart from the decoder: where each offset and byte count lies, so that a
// damage can move or cut a piece.
struct Pieces {
    bool tiled = false;
    unsigned compression = 0;
    std::uint64_t tileWidth = 0, tileLength = 0;
    std::vector<std::uint64_t> offsets, counts;
    std::vector<std::size_t> offsetAt, countAt;  // where each value lies
    std::vector<unsigned> offsetBytes, countBytes;
};

std::uint64_t get(const Bytes& b, std::size_t at, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n && at + i < b.size(); ++i)
        v |= std::uint64_t(b[at + i]) << (8 * i);
    return v;
}

void put(Bytes& b, std::size_t at, unsigned n, std::uint64_t v)
{
    for (unsigned i = 0; i < n && at + i < b.size(); ++i)
        b[at + i] = (unsigned char)(v >> (8 * i));
}

// The strips or tiles of the first directory in the file's chain that has any (a CR2's raw
// directory follows one that names the camera).
bool piecesOf(const Bytes& b, Pieces* p)
{
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I')
        return false;
    std::size_t ifd = std::size_t(get(b, 4, 4));
    for (int d = 0; d < 4 && ifd != 0 && ifd + 2 <= b.size(); ++d) {
        const std::size_t entries = std::size_t(get(b, ifd, 2));
        if (ifd + 6 + 12 * entries > b.size())
            return false;
        *p = Pieces();
        for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * entries; e += 12) {
            const unsigned tag = unsigned(get(b, e, 2)), type = unsigned(get(b, e + 2, 2));
            const std::size_t count = std::size_t(get(b, e + 4, 4));
            const unsigned size = type == 3 ? 2 : 4;
            const std::size_t at = count * size <= 4 ? e + 8 : std::size_t(get(b, e + 8, 4));
            if ((type != 3 && type != 4) || at + count * size > b.size())
                continue;
            auto values = [&](std::vector<std::uint64_t>* v, std::vector<std::size_t>* where,
                              std::vector<unsigned>* bytes) {
                for (std::size_t i = 0; i < count; ++i) {
                    v->push_back(get(b, at + i * size, size));
                    where->push_back(at + i * size);
                    bytes->push_back(size);
                }
            };
            if (tag == 259)
                p->compression = unsigned(get(b, at, size));
            else if (tag == 322)
                p->tileWidth = get(b, at, size);
            else if (tag == 323)
                p->tileLength = get(b, at, size);
            else if (tag == 273 || tag == 324)
                values(&p->offsets, &p->offsetAt, &p->offsetBytes);
            else if (tag == 279 || tag == 325)
                values(&p->counts, &p->countAt, &p->countBytes);
            p->tiled = p->tiled || tag == 322;
        }
        if (!p->offsets.empty())
            return p->offsets.size() == p->counts.size();
        ifd = std::size_t(get(b, ifd + 2 + 12 * entries, 4));
    }
    return false;
}

// A picture with structure in every row and column and some noise, its samples from lo to hi.
std::vector<std::uint16_t> picture(unsigned w, unsigned h, unsigned lo, unsigned hi,
                                   std::mt19937_64& rng)
{
    std::vector<std::uint16_t> m(std::size_t(w) * h);
    const unsigned span = hi - lo;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const unsigned smooth = (x * 37 + y * 23) % (span / 2 + 1);
            const unsigned edge = ((x / 9 + y / 7) % 2) * (span / 4);
            const unsigned noise = unsigned(rng() % (span / 8 + 1));
            m[std::size_t(y) * w + x] = std::uint16_t(lo + std::min(span, smooth + edge + noise));
        }
    return m;
}

unsigned pickOf(std::mt19937_64& rng, std::initializer_list<unsigned> choices)
{
    return *(choices.begin() + std::ptrdiff_t(rng() % choices.size()));
}

}  // namespace

Variant randomVariant(std::uint64_t seed)
{
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 1);
    auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
    Variant v;
    const unsigned k = unsigned(rng() % 10);
    v.kind = k < 6 ? Kind::lossless : k < 8 ? Kind::dct : Kind::uncompressed;
    v.width = 48 + unsigned(rng() % 208);
    v.height = 32 + unsigned(rng() % 160);
    Vorn::DngInfo& info = v.info;
    info.tileArraysFirst = chance(60);
    TileJpeg& j = info.tileJpeg;
    unsigned precision = 16;
    if (v.kind == Kind::lossless) {
        info.tileWidth = std::min(v.width, pickOf(rng, {16, 24, 32, 48, 64, 96}));
        info.tileLength = pickOf(rng, {16, 24, 32, 48, 64});
        j.components = info.tileWidth % 2 == 0 && chance(30) ? 2 : 1;
        unsigned frameWidth = info.tileWidth / j.components, frameLength = info.tileLength;
        const unsigned shape = unsigned(rng() % 5);
        if (shape == 0 && info.tileLength % 2 == 0) {
            frameWidth *= 2;  // lines of two rows
            frameLength /= 2;
        } else if (shape == 1 && frameWidth % 2 == 0) {
            frameWidth /= 2;  // rows of two lines
            frameLength *= 2;
        }
        j.frameWidth = frameWidth;
        j.frameLength = frameLength;
        precision = pickOf(rng, {16, 16, 14, 12, 10, 8});
        j.precision = precision;
        j.pointTransform = chance(60) ? 0 : unsigned(rng() % 3);
        j.predictor = 1 + unsigned(rng() % 7);
        const unsigned restart = unsigned(rng() % 10);
        if (restart == 0)
            j.restartInterval = 0;
        else if (restart < 5)
            j.restartInterval = int(frameWidth * (1 + rng() % 3));
        else if (restart == 5 && frameWidth > 1)
            j.restartInterval = int(frameWidth / 2 + rng() % (frameWidth / 2));
        j.fillBytes = chance(20) ? 1 + unsigned(rng() % 2) : 0;
        j.optimalHuffman = chance(60);
        j.insideRowsOnly = chance(40);
        // Frames of the columns inside the picture: lines of one component's row.
        j.insideColumnsOnly = j.components == 1 && frameWidth == info.tileWidth && chance(10);
        info.tilePadding = chance(30) ? 1 + unsigned(rng() % 40) : 0;
        // The decoder's limits (LibRaw 0.20) and the checks' conservative ones.
        const unsigned lines = frameWidth * j.components;  // pixels a line
        const bool bottomEdge = v.height % info.tileLength != 0;
        const bool rightEdge = v.width % info.tileWidth != 0;
        if (j.restartInterval > 0 && unsigned(j.restartInterval) % frameWidth != 0) {
            v.taken = false;
            v.notTakenBecause = "restarts within a line";
        } else if (j.insideColumnsOnly && rightEdge) {
            v.taken = false;
            v.notTakenBecause = "right-edge frames of the width inside the picture";
        } else if (j.insideRowsOnly && bottomEdge && lines % info.tileWidth != 0) {
            v.taken = false;
            v.notTakenBecause = "bottom-edge frames whose lines are not whole rows";
        } else if (j.components > 1 && j.components * lines == v.width) {
            v.width += 1;  // a layout the decoder reads wrong, not drawn
        }
    } else if (v.kind == Kind::dct) {
        info.tileWidth = pickOf(rng, {16, 32, 64});
        info.tileLength = pickOf(rng, {16, 32, 64});
        j.dct = true;
        precision = chance(85) ? 12 : 8;
        j.precision = precision;
        if (precision == 8 && chance(50))
            j.quantPrecision = 1;  // T.81 lets only 12-bit samples take 16-bit values
        if (chance(10))
            j.restartInterval = int(1 + rng() % 8);
        j.fillBytes = chance(20) ? 1 : 0;
        info.tilePadding = chance(30) ? 1 + unsigned(rng() % 40) : 0;
        if (precision != 12) {
            v.taken = false;
            v.notTakenBecause = "DCT samples of 8 bits";
        } else if (j.restartInterval > 0 &&
                   unsigned(j.restartInterval) < info.tileWidth * info.tileLength / 64) {
            v.taken = false;
            v.notTakenBecause = "restarts in a DCT scan";
        }
    } else if (chance(60)) {
        info.tileWidth = pickOf(rng, {16, 24, 32, 64});
        info.tileLength = pickOf(rng, {16, 24, 32, 64});
        info.uncompressedTiles = true;
        info.tilePadding = chance(30) ? unsigned(rng() % (4 * info.tileWidth)) : 0;
        if (info.tilePadding >= 2 * info.tileWidth) {
            v.taken = false;
            v.notTakenBecause = "tiles padded by a row or more";
        }
        if (chance(30)) {
            const std::size_t tiles = std::size_t((v.width + info.tileWidth - 1) / info.tileWidth) *
                                      ((v.height + info.tileLength - 1) / info.tileLength);
            info.tileOrder.resize(tiles);
            std::iota(info.tileOrder.begin(), info.tileOrder.end(), 0u);
            std::shuffle(info.tileOrder.begin(), info.tileOrder.end(), rng);
        }
    } else {
        info.rowsPerStrip = 1 + unsigned(rng() % v.height);
        const std::size_t strips = (v.height + info.rowsPerStrip - 1) / info.rowsPerStrip;
        info.stripOrder.resize(strips);
        std::iota(info.stripOrder.begin(), info.stripOrder.end(), 0u);
        if (chance(40))
            std::shuffle(info.stripOrder.begin(), info.stripOrder.end(), rng);
        info.stripGap = chance(30) ? unsigned(rng() % 64) : 0;
    }
    const unsigned top = (1u << precision) - 1;
    info.whiteLevel = top;
    info.blackLevel = chance(50) ? 0 : top / 64;
    // DCT samples kept off the ends of their range: the inverse DCT's overshoot stays inside.
    const unsigned lo = v.kind == Kind::dct ? top / 12 : info.blackLevel;
    const unsigned hi = v.kind == Kind::dct ? top - top / 12 : top;
    v.mosaic = picture(v.width, v.height, lo, hi, rng);
    v.name = "seed " + std::to_string(seed);
    return v;
}

namespace {

// Puts the file's one strip at its boundary against the file's end (Variant::edge): its byte
// count, or its offset (a Kodak 262 file: the offset of strip v.edgeStrip in the table its
// strip starts with, big-endian). False when the file has no strip to put so.
bool putEdge(const Variant& v, Bytes& bytes)
{
    Pieces p;
    if (v.edge == StripEdge::none)
        return true;
    if (!piecesOf(bytes, &p) || p.offsets.size() != 1 || p.countBytes[0] != 4)
        return false;
    const std::uint64_t size = bytes.size(), offset = p.offsets[0];
    if (v.kind == Kind::kodak262) {
        const std::size_t at = std::size_t(offset) + 4 * std::size_t(v.edgeStrip);
        if (v.edge != StripEdge::offsetAtTheEnd || at + 4 > size)
            return false;
        for (unsigned i = 0; i < 4; ++i)
            bytes[at + i] = (unsigned char)(size >> (24 - 8 * i));
        return true;
    }
    switch (v.edge) {
        case StripEdge::countToTheEnd:
            put(bytes, p.countAt[0], 4, size - offset);
            break;
        case StripEdge::countPastTheEnd:
            put(bytes, p.countAt[0], 4, size - offset + v.edgeExtra);
            break;
        case StripEdge::countOf2To31:
            put(bytes, p.countAt[0], 4, 0x80000000u + v.edgeExtra);
            break;
        default:
            put(bytes, p.offsetAt[0], 4, size);
            break;
    }
    return true;
}

}  // namespace

Bytes bytesOf(const Variant& v, std::string* error)
{
    Bytes bytes;
    if (v.kind == Kind::kodak262) {
        const std::vector<unsigned char> samples(v.mosaic.begin(), v.mosaic.end());
        bytes = kodakfiles::kodakTiff(
            "Kodak", "TESTCAM", v.width, v.height, 262, 32803, [&](std::uint32_t at) {
                return kodakfiles::Kodak262Writer().data(at, v.width, v.height, samples);
            });
    } else if (v.kind == Kind::cr2) {
        if (!Vorn::cr2Bytes(v.mosaic.data(), v.width, v.height, v.cr2, bytes, error))
            bytes.clear();
        // A frame header that claims another width than the one its scan codes.
        for (std::size_t i = 16; v.claimedFrameWidth && i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC3) {
                bytes[i + 7] = (unsigned char)(v.claimedFrameWidth >> 8);
                bytes[i + 8] = (unsigned char)v.claimedFrameWidth;
                break;
            }
    }
    if (v.kind == Kind::cr2 || v.kind == Kind::kodak262) {
        if (!bytes.empty() && !putEdge(v, bytes)) {
            bytes.clear();
            if (error)
                *error = "the file has no one strip to put at its end";
        }
        return bytes;
    }
    if (!Vorn::cfaDngBytes("variant", v.mosaic.data(), v.width, v.height, v.info, bytes, error))
        bytes.clear();
    return bytes;
}

namespace {

// Why LibRaw 0.20 does not take a valid CR2 strip or its lossless loader lays it out wrong;
// empty when it lays it right. It restarts only at the start of a line, predicting the line after a
// restart as any other (T.81 predicts it from the left), and keeps samples shifted by the point
// transform.
std::string cr2LaidWrongBecause(const Vorn::DngInfo::TileJpeg& j, unsigned frameWidth)
{
    if (j.precision != 0 && j.precision <= 8)
        return "samples of 8 bits, which LibRaw does not take for a Canon raw";
    if (j.pointTransform > 0)
        return "a point transform LibRaw does not undo";
    if (j.restartInterval == 0)
        return "a restart interval of 0";
    if (j.restartInterval > 0 && unsigned(j.restartInterval) % frameWidth != 0)
        return "restarts within a line";
    if (j.restartInterval > 0 && j.predictor != 1)
        return "predictor " + std::to_string(j.predictor) + " on lines after a restart";
    return std::string();
}

// The levels of a picture of the precision given, from black to white.
void levels(Variant& v, unsigned precision, std::mt19937_64& rng)
{
    const unsigned top = (1u << precision) - 1;
    v.info.whiteLevel = top;
    v.info.blackLevel = 0;
    v.mosaic = picture(v.width, v.height, 0, top, rng);
}

}  // namespace

Variant randomCr2Variant(std::uint64_t seed)
{
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 11);
    auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
    Variant v;
    v.kind = Kind::cr2;
    v.name = "CR2 seed " + std::to_string(seed);
    Vorn::DngInfo::TileJpeg& j = v.cr2.jpeg;
    j.components = chance(70) ? 2 : 4;
    // At least 22 samples each way (LibRaw takes no smaller raw picture), a line at most 4 rows
    // wide (LibRaw halves wider ones) unless lines of two rows.
    v.height = 22 + unsigned(rng() % 58);
    const bool twoRows = j.components == 4 && chance(40);
    v.width = std::max(24u, j.components * (4 + unsigned(rng() % 24)));
    if (twoRows) {
        v.height += v.height % 2;
        v.width = std::max(v.width, (v.height / 8 + 1) * 8);
        j.frameWidth = v.width / 2;
        j.frameLength = v.height / 2;
    } else {
        v.width = std::min(v.width, v.height * 4 / j.components * j.components);
    }
    const unsigned slices = unsigned(rng() % 3);
    if (slices > 0) {
        const unsigned w = 2 * (1 + unsigned(rng() % (v.width / 2 / (slices + 1))));
        v.cr2.slices = {std::uint16_t(slices), std::uint16_t(w),
                        std::uint16_t(v.width - slices * w)};
    }
    const unsigned frameWidth = j.frameWidth ? j.frameWidth : v.width / j.components;
    const unsigned precision = pickOf(rng, {16, 16, 14, 12, 10, 8});
    j.precision = precision;
    j.predictor = 1 + unsigned(rng() % 7);
    j.pointTransform = chance(70) ? 0 : 1 + unsigned(rng() % 2);
    const unsigned restart = unsigned(rng() % 10);
    if (restart == 0)
        j.restartInterval = 0;
    else if (restart < 4)
        j.restartInterval = int(frameWidth * (1 + rng() % 2));
    else if (restart < 6)
        j.restartInterval = int(1 + rng() % frameWidth);
    j.fillBytes = chance(10) ? 1 : 0;
    j.optimalHuffman = chance(50);
    v.mayBeRefusedBecause = cr2LaidWrongBecause(j, frameWidth);
    levels(v, precision, rng);
    return v;
}

Variant boundaryVariant(std::uint64_t seed)
{
    const unsigned boundary = unsigned(seed % kBoundaries);
    std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 23);
    Variant v;
    if (boundary == 8 || boundary == 9) {
        // A Kodak file of compression 262: 8-bit samples in strips of 32 rows, whose offsets
        // lead its data, one more than the loader reads.
        v.kind = Kind::kodak262;
        v.width = 16 + unsigned(rng() % 80);
        v.height = 33 + unsigned(rng() % 90);
        v.info.whiteLevel = 255;
        v.info.blackLevel = 0;
        v.mosaic = picture(v.width, v.height, 0, 255, rng);
        const unsigned used = (v.height + 31) / 32;
        v.edge = StripEdge::offsetAtTheEnd;
        if (boundary == 8) {
            v.edgeStrip = unsigned(rng() % used);
            v.taken = false;
            v.notTakenBecause = "a strip that starts at the file's end";
            v.refusedNaming = "starts at offset";
        } else {
            v.edgeStrip = (v.height + 63) / 32 - 1;  // never read
        }
        v.name = "Kodak 262 boundary " + std::to_string(boundary) + " seed " + std::to_string(seed);
        return v;
    }
    // A CR2 LibRaw lays right: no point transform, restarts only at the start of a line and
    // with predictor 1, samples of more than 8 bits (15 only for Canon sRAW).
    v = randomCr2Variant(seed);
    Vorn::DngInfo::TileJpeg& j = v.cr2.jpeg;
    // The second seed of a boundary draws its other side.
    const bool second = (seed / kBoundaries) % 2 == 1;
    const bool of3984 = boundary == 11 || boundary == 12;
    if (of3984) {
        // One camera's width, in lines of one row each, with the slices drawn as above.
        v.width = 3984;
        j.frameWidth = j.frameLength = 0;
        v.cr2.slices.clear();
        if (boundary == 11) {
            const unsigned slices = 1 + unsigned(rng() % 2);
            const unsigned w = 2 * (1 + unsigned(rng() % (v.width / 2 / (slices + 1))));
            v.cr2.slices = {std::uint16_t(slices), std::uint16_t(w),
                            std::uint16_t(v.width - slices * w)};
        }
    }
    j.pointTransform = 0;
    if (j.precision <= 8 || j.precision == 15)
        j.precision = 12;
    const unsigned frameWidth = j.frameWidth ? j.frameWidth : v.width / j.components;
    if (j.restartInterval >= 0)
        j.restartInterval = j.predictor == 1 ? int(frameWidth) : -1;
    if (boundary == 7)
        j.precision = 15;
    levels(v, j.precision, rng);
    v.mayBeRefusedBecause = cr2LaidWrongBecause(j, frameWidth);
    v.name = "CR2 boundary " + std::to_string(boundary) + " seed " + std::to_string(seed);
    // The raw picture LibRaw takes from the frame: its lines of every component's samples, half
    // as wide and twice as high where wider than 4 lines.
    std::uint32_t rawWidth = frameWidth * j.components,
                  rawHeight = j.frameLength ? j.frameLength : v.height;
    if (rawWidth > 4 * rawHeight) {
        rawWidth /= 2;
        rawHeight *= 2;
    }
    // A picture 3984 wide is given its own size, which LibRaw takes from the directory.
    if (of3984) {
        rawWidth = v.width;
        rawHeight = v.height;
    }
    // The size in the raw directory, before the strip's offset, which LibRaw then takes in place
    // of the frame's: as the frame's, or a line more or fewer.
    auto sized = [&](int moreLines) {
        v.cr2.rawTags = {{256, 4, {double(rawWidth)}},
                         {257, 4, {double(int(rawHeight) + moreLines)}},
                         {258, 3, {double(j.precision)}}};
    };
    auto notTaken = [&](const std::string& because, const std::string& naming) {
        v.taken = false;
        v.notTakenBecause = because;
        v.refusedNaming = naming;
        v.mayBeRefusedBecause.clear();
    };
    switch (boundary) {
        case 0:
            sized(0);
            break;
        case 1:
            sized(1);
            notTaken("a frame a line short of the picture", "holds a lossless JPEG of");
            break;
        case 2:
            sized(-1);
            notTaken("a frame a line more than the picture", "holds a lossless JPEG of");
            break;
        case 3:
            v.edge = StripEdge::countToTheEnd;
            break;
        case 4:
            // One byte past the end for the first seed of this boundary, then more.
            v.edge = StripEdge::countPastTheEnd;
            v.edgeExtra = 1 + std::uint32_t(seed / kBoundaries % 3);
            notTaken("a byte count past the file's end", "the file ends before its picture data");
            break;
        case 5:
            // 2^31 itself for the first seed of this boundary, then more.
            v.edge = StripEdge::countOf2To31;
            v.edgeExtra = seed < kBoundaries ? 0 : std::uint32_t(rng() % 0x7FFFFFFFu);
            notTaken("a byte count of 2^31 or more", "the file ends before its picture data");
            break;
        case 6:
            sized(0);
            v.edge = StripEdge::offsetAtTheEnd;
            notTaken("a strip that starts at the file's end",
                     "the file ends before its picture data");
            break;
        case 7:
            notTaken("samples of 15 bits, taken for Canon sRAW", "Canon sRAW");
            break;
        case 10:
            // The JPEG over 2 strips (first seed) or 3 that follow one another: one JPEG, as
            // TIFF 6.0 lets a picture's data lie in several strips.
            v.cr2.strips = second ? 3 : 2;
            break;
        case 11:
        case 12:
            // 3984 wide over 2 strips for the first seed of each boundary, then 3; with the
            // slice tag the last row's last two columns are laid from nothing, without it
            // nothing at all.
            sized(0);
            v.cr2.strips = second ? 3 : 2;
            notTaken("rows of 3984, laid two columns to the left", "3984 samples wide");
            break;
        case 13:
            // Strips 1 byte apart for the first seed of this boundary, then 2: the loader would
            // read the byte between them as the JPEG's.
            v.cr2.strips = 2 + unsigned(rng() % 2);
            v.cr2.stripGap = second ? 2 : 1;
            notTaken("strips apart", "lies at offset");
            break;
        case 14:
            // Strips overlapping by a byte: no reading of them gives the JPEG.
            v.cr2.strips = 2 + unsigned(rng() % 2);
            v.cr2.stripOverlap = 1;
            notTaken("strips overlapping by a byte", "lies at offset");
            break;
        default: {
            // 15: a picture zero but for its last row (first seed) or its last column: not all
            // zero, whichever rows or columns a check reads first.
            const std::vector<std::uint16_t> drawn = v.mosaic;
            std::fill(v.mosaic.begin(), v.mosaic.end(), std::uint16_t(0));
            for (std::size_t i = 0; i < v.mosaic.size(); ++i)
                if (second ? i % v.width == v.width - 1u : i / v.width == v.height - 1u)
                    v.mosaic[i] = std::max<std::uint16_t>(drawn[i], 1);
            break;
        }
    }
    return v;
}

namespace {

// Where marker (0: the first restart marker, 1: the end marker; -1: one the seed chooses) lies
// in a piece's scan; 0 when there is none.
std::size_t markerAt(const Bytes& piece, std::size_t scan, int marker, std::mt19937_64& rng)
{
    std::vector<std::size_t> restarts;
    std::size_t end = 0;
    for (std::size_t i = scan; i + 1 < piece.size() && end == 0; ++i)
        if (piece[i] == 0xFF && piece[i + 1] >= 0xD0 && piece[i + 1] <= 0xD7)
            restarts.push_back(i);
        else if (piece[i] == 0xFF && piece[i + 1] == 0xD9)
            end = i;
    if (marker == 0)
        return restarts.empty() ? 0 : restarts.front();
    if (marker == 1 || restarts.empty())
        return end;
    const std::size_t pick = std::size_t(rng() % (restarts.size() + 1));
    return pick < restarts.size() ? restarts[pick] : end;
}

std::string markerName(const Bytes& piece, std::size_t at)
{
    return piece[at + 1] == 0xD9 ? "the end marker at " + std::to_string(at)
                                 : "the restart marker at " + std::to_string(at);
}

Damaged damage(const Bytes& file, unsigned kind, int marker, std::uint64_t seed)
{
    std::mt19937_64 rng(seed * 0xD1B54A32D192ED03ull + 7);
    Damaged d{"", file};
    Pieces p;
    if (!piecesOf(file, &p))
        return d;
    const std::size_t k = std::size_t(rng() % p.offsets.size());
    const std::size_t at = std::size_t(p.offsets[k]), count = std::size_t(p.counts[k]);
    if (count < 8 || at + count > file.size())
        return d;
    Bytes piece(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + count));
    // Where a JPEG's scan starts (after its scan header), 2 when there is none.
    std::size_t scan = 2, scanHeader = 0;
    for (std::size_t i = 2; i + 3 < piece.size(); ++i)
        if (piece[i] == 0xFF && piece[i + 1] == 0xDA) {
            scanHeader = i;
            scan =
                std::min(piece.size() - 1, i + 2 + (std::size_t(piece[i + 2]) << 8 | piece[i + 3]));
            break;
        }
    // The first segment of a marker in the JPEG's headers; 0 when there is none.
    auto segment = [&](unsigned m) -> std::size_t {
        for (std::size_t i = 2; i + 3 < scan; ++i)
            if (piece[i] == 0xFF && piece[i + 1] == m)
                return i;
        return 0;
    };
    auto anywhere = [&](std::size_t from) {
        return from + std::size_t(rng() % std::max<std::size_t>(piece.size() - from, 1));
    };
    const std::string name = (p.tiled ? "tile " : "strip ") + std::to_string(k + 1);
    std::vector<std::size_t> restarts;
    for (std::size_t i = scan; i + 1 < piece.size(); ++i)
        if (piece[i] == 0xFF && piece[i + 1] >= 0xD0 && piece[i + 1] <= 0xD7)
            restarts.push_back(i);
    if (kind == 6 && restarts.empty())
        kind = 0;
    // Where a cut ends the piece; 0: the piece is not cut (bytes inserted stay).
    std::size_t cutTo = 0;
    switch (kind) {
        case 0:
        case 1: {
            const std::size_t i = anywhere(scan);
            const unsigned mask = 1 + unsigned(rng() % 255);
            piece[i] ^= (unsigned char)mask;
            d.what = name + ": byte " + std::to_string(i) + " xored with " + std::to_string(mask);
            break;
        }
        case 2: {
            const std::size_t i = anywhere(scan);
            const unsigned bit = unsigned(rng() % 8);
            piece[i] ^= (unsigned char)(1u << bit);
            d.what = name + ": bit " + std::to_string(bit) + " of byte " + std::to_string(i);
            break;
        }
        case 3: {
            const std::size_t i = anywhere(scan), n = 1 + std::size_t(rng() % 3);
            for (std::size_t m = 0; m < n; ++m)
                piece.insert(piece.begin() + std::ptrdiff_t(i), (unsigned char)(rng() % 256));
            d.what = name + ": " + std::to_string(n) + " bytes inserted at " + std::to_string(i);
            break;
        }
        case 4: {
            const std::size_t i = anywhere(scan);
            const std::size_t n = std::min<std::size_t>(1 + rng() % 3, piece.size() - i);
            piece.erase(piece.begin() + std::ptrdiff_t(i), piece.begin() + std::ptrdiff_t(i + n));
            d.what = name + ": " + std::to_string(n) + " bytes removed at " + std::to_string(i);
            break;
        }
        case 5: {
            const std::size_t i = anywhere(scan);
            const std::size_t n = std::min<std::size_t>(4 + rng() % 60, piece.size() - i);
            std::fill_n(piece.begin() + std::ptrdiff_t(i), n, 0);
            d.what = name + ": " + std::to_string(n) + " bytes zeroed at " + std::to_string(i);
            break;
        }
        case 6: {
            const std::size_t i = restarts[std::size_t(rng() % restarts.size())];
            const unsigned how = unsigned(rng() % 3);
            if (how == 0) {
                piece[i + 1] = (unsigned char)(0xD0 + (piece[i + 1] + 1 + rng() % 7) % 8);
                d.what = name + ": the restart marker at " + std::to_string(i) + " renumbered";
            } else if (how == 1) {
                piece.erase(piece.begin() + std::ptrdiff_t(i),
                            piece.begin() + std::ptrdiff_t(i + 2));
                d.what = name + ": the restart marker at " + std::to_string(i) + " removed";
            } else {
                piece.insert(piece.begin() + std::ptrdiff_t(i), {0xFF, piece[i + 1]});
                d.what = name + ": the restart marker at " + std::to_string(i) + " repeated";
            }
            break;
        }
        case 7: {
            cutTo = piece.size() - std::min<std::size_t>(piece.size() - 2, 1 + rng() % 24);
            d.what = name + ": cut to " + std::to_string(cutTo) + " of its " +
                     std::to_string(piece.size()) + " bytes";
            break;
        }
        case 8: {
            const std::size_t i = 2 + std::size_t(rng() % std::max<std::size_t>(scan - 2, 1));
            const unsigned mask = 1 + unsigned(rng() % 255);
            piece[i] ^= (unsigned char)mask;
            d.what =
                name + ": header byte " + std::to_string(i) + " xored with " + std::to_string(mask);
            break;
        }
        case 9: {
            // The 1-bits that end the segment before a marker cleared (not a stuffed zero).
            const std::size_t i = markerAt(piece, scan, marker, rng);
            if (i <= scan || (piece[i - 1] == 0 && piece[i - 2] == 0xFF) || (piece[i - 1] & 1) == 0)
                return Damaged{"", file};
            piece[i - 1] &= (unsigned char)(piece[i - 1] + 1);
            d.what = name + ": the fill bits before " + markerName(piece, i) + " cleared";
            break;
        }
        case 10: {
            // The restart interval changed, or one given where there was none.
            const std::size_t i = segment(0xDD);
            const unsigned was = i ? unsigned(piece[i + 4]) << 8 | piece[i + 5] : 0;
            const unsigned choices[] = {was + 1, was * 2, was / 2, 0, 7, was - 1};
            unsigned now = i ? choices[rng() % 6] & 0xFFFF : 1 + unsigned(rng() % 64);
            if (now == was)
                now = was + 1;
            if (i) {
                piece[i + 4] = (unsigned char)(now >> 8);
                piece[i + 5] = (unsigned char)now;
            } else if (scanHeader) {
                piece.insert(piece.begin() + std::ptrdiff_t(scanHeader),
                             {0xFF, 0xDD, 0, 4, (unsigned char)(now >> 8), (unsigned char)now});
            } else {
                return Damaged{"", file};
            }
            d.what =
                name + ": restart interval " + std::to_string(was) + " made " + std::to_string(now);
            break;
        }
        case 11: {
            // One code of the first Huffman table moved to the next length, or the one before.
            const std::size_t i = segment(0xC4);
            std::vector<unsigned> lengths;
            for (unsigned l = 1; i && l <= 16; ++l)
                if (piece[i + 4 + l] > 0)
                    lengths.push_back(l);
            if (lengths.empty())
                return Damaged{"", file};
            const unsigned l = lengths[rng() % lengths.size()];
            const unsigned to = l == 16 || (l > 1 && rng() % 2) ? l - 1 : l + 1;
            --piece[i + 4 + l];
            ++piece[i + 4 + to];
            d.what = name + ": a Huffman code of " + std::to_string(l) + " bits moved to " +
                     std::to_string(to) + " bits";
            break;
        }
        case 12:
        case 13: {
            // One byte more before a marker: 1-bits (0xFF and its stuffed zero), or another.
            const std::size_t i = markerAt(piece, scan, marker, rng);
            if (i <= scan)
                return Damaged{"", file};
            const std::string where = markerName(piece, i);
            if (kind == 12) {
                piece.insert(piece.begin() + std::ptrdiff_t(i), {0xFF, 0x00});
                d.what = name + ": a byte of 1-bits before " + where;
            } else {
                const unsigned char b = (unsigned char)(rng() % 255);
                piece.insert(piece.begin() + std::ptrdiff_t(i), b);
                d.what = name + ": byte " + std::to_string(b) + " before " + where;
            }
            break;
        }
        default:
            return Damaged{"", file};
    }
    if (cutTo > 0)
        piece.resize(cutTo);
    // The piece moved to the end of the file, its offset and byte count changed to match.
    const std::uint64_t moved = d.bytes.size();
    if ((p.offsetBytes[k] == 2 && moved > 0xFFFF) ||
        (p.countBytes[k] == 2 && piece.size() > 0xFFFF))
        return Damaged{"", file};
    put(d.bytes, p.offsetAt[k], p.offsetBytes[k], moved);
    put(d.bytes, p.countAt[k], p.countBytes[k], piece.size());
    d.bytes.insert(d.bytes.end(), piece.begin(), piece.end());
    return d;
}

}  // namespace

Damaged damaged(const Bytes& file, std::uint64_t seed)
{
    std::mt19937_64 rng(seed * 0x2545F4914F6CDD1Dull + 3);
    return damage(file, unsigned(rng() % kDamageKinds), -1, seed);
}

Damaged damagedAs(const Bytes& file, unsigned kind, std::uint64_t seed)
{
    return damage(file, kind, -1, seed);
}

std::vector<Damaged> markerDamages(const Bytes& file)
{
    std::vector<Damaged> out;
    for (const unsigned kind : {9u, 12u, 13u})
        for (const int marker : {0, 1}) {
            Damaged d = damage(file, kind, marker, 1);
            if (!d.what.empty())
                out.push_back(std::move(d));
        }
    return out;
}

namespace {

// A variant of the table: its picture drawn from its name, its levels those of its precision.
Variant tableVariant(const std::string& name, Kind kind, unsigned width, unsigned height,
                     const Vorn::DngInfo& info, std::string notTakenBecause = std::string())
{
    Variant v;
    v.name = name;
    v.kind = kind;
    v.width = width;
    v.height = height;
    v.info = info;
    v.taken = notTakenBecause.empty();
    v.notTakenBecause = notTakenBecause;
    const unsigned precision = info.tileJpeg.precision ? info.tileJpeg.precision
                               : kind == Kind::dct     ? 12
                                                       : 16;
    const unsigned top = (1u << precision) - 1;
    v.info.whiteLevel = top;
    v.info.blackLevel = top / 128;
    std::mt19937_64 rng(std::hash<std::string>()(name));
    v.mosaic = kind == Kind::dct ? picture(width, height, top / 12, top - top / 12, rng)
                                 : picture(width, height, v.info.blackLevel, top, rng);
    return v;
}

Vorn::DngInfo tiles(unsigned side, TileJpeg j = TileJpeg())
{
    Vorn::DngInfo info;
    info.tileWidth = info.tileLength = side;
    info.tileArraysFirst = true;
    info.tileJpeg = j;
    return info;
}

}  // namespace

std::vector<Variant> tableOfVariants()
{
    // JPEG tiles of one side over a picture, what the decoder cannot lay out right named.
    struct Picture {
        Kind kind;
        unsigned width, height, side;
    };
    struct Row {
        const char* name;
        Picture picture;
        TileJpeg jpeg;
        const char* notTaken = "";
        unsigned padding = 0;
        // Every sample at the prediction the scan starts from: every difference 0.
        bool flat = false;
    };
    // A camera's layout: tiles of 64 x 64 over 250 x 190.
    const Picture camera{Kind::lossless, 250, 190, 64};
    const Row rows[] = {
        // Two components of 32 x 64 a tile, restarting every line or two.
        {"TwoComponentsRestartingEveryLine",
         camera,
         {.frameWidth = 32,
          .frameLength = 64,
          .components = 2,
          .restartInterval = 32,
          .optimalHuffman = true}},
        {"TwoComponentsRestartingEveryLineShiftedBy2",
         camera,
         {.frameWidth = 32,
          .frameLength = 64,
          .components = 2,
          .pointTransform = 2,
          .restartInterval = 32,
          .optimalHuffman = true}},
        {"TwoComponentsRestartingEveryTwoLinesPredictor6",
         camera,
         {.frameWidth = 32,
          .frameLength = 64,
          .components = 2,
          .predictor = 6,
          .restartInterval = 64,
          .optimalHuffman = true}},
        // Frames at the picture's edges of only what lies inside it.
        {"BottomFramesOfTheRowsInside", camera, {.optimalHuffman = true, .insideRowsOnly = true}},
        {"BottomFramesOfLinesOfTwoRowsInside",
         camera,
         {.frameWidth = 128,
          .frameLength = 32,
          .predictor = 4,
          .optimalHuffman = true,
          .insideRowsOnly = true}},
        {"RightFramesOfTheColumnsInside",
         camera,
         {.insideColumnsOnly = true},
         "right-edge frames of the width inside the picture"},
        {"BottomFramesOfHalfRows",
         {Kind::lossless, 200, 150, 32},
         {.frameWidth = 16, .frameLength = 64, .insideRowsOnly = true},
         "bottom-edge frames whose lines are not whole rows"},
        // Precisions, predictors, point transforms, restart intervals, fill bytes, padding.
        {"Precision12Predictor7",
         {Kind::lossless, 160, 120, 48},
         {.precision = 12, .predictor = 7, .restartInterval = 96, .optimalHuffman = true}},
        {"Precision8ShiftedBy1",
         {Kind::lossless, 100, 70, 32},
         {.precision = 8, .predictor = 5, .pointTransform = 1, .optimalHuffman = true}},
        {"Precision14FillBytes",
         {Kind::lossless, 120, 90, 24},
         {.precision = 14,
          .predictor = 3,
          .restartInterval = 24,
          .fillBytes = 2,
          .optimalHuffman = true}},
        {"RestartsWithinLines",
         {Kind::lossless, 96, 64, 32},
         {.restartInterval = 20},
         "restarts within a line"},
        {"RestartIntervalZeroPadded", {Kind::lossless, 90, 60, 32}, {.restartInterval = 0}, "", 17},
        {"FramesHalfAsWide",
         {Kind::lossless, 64, 64, 16},
         {.frameWidth = 8, .frameLength = 32, .predictor = 2}},
        {"OneTile", {Kind::lossless, 80, 48, 80}, {.optimalHuffman = true}},
        // DCT frames (SOF1) laid in blocks over every other row.
        {"Dct12Bits", {Kind::dct, 128, 96, 64}, {.dct = true}},
        {"Dct8Bits",
         {Kind::dct, 128, 96, 32},
         {.precision = 8, .dct = true},
         "DCT samples of 8 bits"},
        {"Dct8BitsQuantizedIn16",
         {Kind::dct, 128, 96, 32},
         {.precision = 8, .dct = true, .quantPrecision = 1},
         "DCT samples of 8 bits"},
        {"DctRestarting",
         {Kind::dct, 64, 64, 32},
         {.restartInterval = 2, .dct = true},
         "restarts in a DCT scan"},
        {"DctRunPastTheLastCoefficient",
         {Kind::dct, 64, 64, 32},
         {.dct = true, .dctRunPastTheBlock = true},
         "a run past a block's 64th coefficient"},
        // Flat pictures whose segments end on a byte boundary, so that one byte of 1-bits before
        // a marker is exactly 8 fill bits: restarting every line of 16 differences of 0 coded in
        // 5 bits each; 64 DCT blocks of a DC difference of 0 (5 bits) and the end of block (8).
        {"FlatRestartsOnByteBoundaries",
         {Kind::lossless, 32, 32, 16},
         {.precision = 8, .restartInterval = 16},
         "",
         0,
         true},
        {"FlatDctOnByteBoundaries", {Kind::dct, 64, 64, 64}, {.dct = true}, "", 0, true},
    };
    std::vector<Variant> t;
    for (const Row& r : rows) {
        Vorn::DngInfo info = tiles(r.picture.side, r.jpeg);
        info.tilePadding = r.padding;
        t.push_back(tableVariant(r.name, r.picture.kind, r.picture.width, r.picture.height, info,
                                 r.notTaken));
        const unsigned precision = r.jpeg.precision              ? r.jpeg.precision
                                   : r.picture.kind == Kind::dct ? 12
                                                                 : 16;
        if (r.flat)
            std::fill(t.back().mosaic.begin(), t.back().mosaic.end(),
                      std::uint16_t(1u << (precision - 1)));
    }
    // Uncompressed tiles and strips.
    Vorn::DngInfo plain = tiles(32);
    plain.uncompressedTiles = true;
    plain.tileOrder = {5, 0, 4, 1, 3, 2};
    plain.tilePadding = 40;
    t.push_back(
        tableVariant("UncompressedTilesOutOfOrderPadded", Kind::uncompressed, 90, 50, plain));
    plain.tileOrder.clear();
    plain.tilePadding = 64;
    t.push_back(tableVariant("UncompressedTilesPaddedByARow", Kind::uncompressed, 90, 50, plain,
                             "tiles padded by a row or more"));
    Vorn::DngInfo strips;
    strips.rowsPerStrip = 7;
    strips.stripOrder = {3, 0, 2, 1};
    strips.stripGap = 9;
    t.push_back(tableVariant("UncompressedStripsApart", Kind::uncompressed, 60, 25, strips));
    return t;
}

std::vector<Variant> tableOfCr2Variants()
{
    using J = Vorn::DngInfo::TileJpeg;
    struct Row {
        const char* name;
        unsigned width, height;
        std::vector<std::uint16_t> slices;
        J jpeg;
        const char* notTaken = "";
        unsigned claimedFrameWidth = 0;
        std::vector<Vorn::DngTag> rawTags = {};
    };
    const J two{.components = 2, .optimalHuffman = true};
    const std::vector<Row> rows = {
        {"Cr2NoSliceTag", 96, 40, {}, two},
        {"Cr2TwoSlices", 160, 48, {1, 80, 80}, two},
        {"Cr2ThreeSlicesOfTwoWidths", 160, 48, {2, 56, 48}, two},
        {"Cr2FourComponentsInLinesOfTwoRows",
         160,
         60,
         {1, 80, 80},
         {.frameWidth = 80, .frameLength = 30, .components = 4, .precision = 12}},
        {"Cr2FourComponentsInLinesOfOneRow", 96, 40, {2, 32, 32}, {.components = 4}},
        {"Cr2Precision8", 64, 32, {1, 32, 32}, {.components = 2, .precision = 8}},
        {"Cr2Precision14FillBytes",
         96,
         40,
         {1, 48, 48},
         {.components = 2, .precision = 14, .fillBytes = 1, .optimalHuffman = true}},
        {"Cr2RestartingEveryLine",
         96,
         40,
         {1, 48, 48},
         {.components = 2, .precision = 12, .restartInterval = 48}},
        {"Cr2RestartingEveryTwoLines",
         96,
         40,
         {1, 48, 48},
         {.components = 2, .restartInterval = 96, .optimalHuffman = true}},
        {"Cr2RestartingEveryMcu", 64, 24, {1, 32, 32}, {.components = 2, .restartInterval = 1}},
        {"Cr2RestartIntervalZero", 64, 24, {}, {.components = 2, .restartInterval = 0}},
        {"Cr2RestartInterval7", 64, 24, {}, {.components = 2, .restartInterval = 7}},
        {"Cr2ShiftedBy2",
         96,
         40,
         {1, 48, 48},
         {.components = 2, .precision = 12, .pointTransform = 2}},
        // The slice tag's widths: of 0, or not adding up to the picture's width.
        {"Cr2SliceOfWidth0", 96, 40, {1, 0, 96}, two, "a slice of width 0"},
        {"Cr2LastSliceOfWidth0", 96, 40, {1, 96, 0}, two, "a last slice of width 0"},
        {"Cr2SlicesNarrowerThanThePicture",
         96,
         40,
         {1, 32, 32},
         two,
         "slices narrower than the picture"},
        {"Cr2SlicesWiderThanThePicture", 96, 40, {2, 48, 48}, two, "slices wider than the picture"},
        // A frame header of 11 MCUs a line over a scan coded in lines of 48.
        {"Cr2FrameNarrowerThanItsScan", 96, 40, {}, two, "a frame narrower than its scan", 11},
        // A byte count TIFF reads as 2^31 and more (LibRaw keeps it in an int), past the file.
        {"Cr2ByteCountOf2To31",
         96,
         40,
         {1, 48, 48},
         two,
         "a strip past the file's end",
         0,
         {{279, 4, {2147483648.0}}}},
    };
    std::vector<Variant> t;
    for (const Row& r : rows) {
        Variant v;
        v.name = r.name;
        v.kind = Kind::cr2;
        v.width = r.width;
        v.height = r.height;
        v.cr2.slices = r.slices;
        v.cr2.jpeg = r.jpeg;
        v.cr2.rawTags = r.rawTags;
        v.claimedFrameWidth = r.claimedFrameWidth;
        v.notTakenBecause = r.notTaken;
        v.taken = v.notTakenBecause.empty();
        const unsigned frameWidth =
            r.jpeg.frameWidth ? r.jpeg.frameWidth : r.width / r.jpeg.components;
        if (v.taken)
            v.mayBeRefusedBecause = cr2LaidWrongBecause(r.jpeg, frameWidth);
        std::mt19937_64 rng(std::hash<std::string>()(v.name));
        levels(v, r.jpeg.precision ? r.jpeg.precision : 16, rng);
        t.push_back(std::move(v));
    }
    return t;
}

}  // namespace rawvariants
