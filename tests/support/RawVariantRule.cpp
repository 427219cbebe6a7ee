// The rule of RawVariants.h: a file decoded as viewmint decodes it, every JPEG tile walked, and
// the picture saved compared with the one its uncompressed twin gives.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "RawVariants.h"
#include "ScanWalk.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "imagefile/RawDecoder.h"

namespace rawvariants {

namespace {

std::uint64_t get(const Bytes& b, std::size_t at, unsigned n)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n && at + i < b.size(); ++i)
        v |= std::uint64_t(b[at + i]) << (8 * i);
    return v;
}

// The tiles of a little-endian TIFF file's first directory, or a CR2's strip (read apart from
// the decoder): compression, tile size, offsets and byte counts, a CR2's slice tag; false when it
// has none.
struct Tiles {
    unsigned compression = 0;
    std::uint64_t width = 0, length = 0;
    std::vector<std::uint64_t> offsets, counts;
    std::vector<std::uint64_t> slices;
    bool cr2 = false;
};

bool tilesOf(const Bytes& b, Tiles* t)
{
    if (b.size() < 8 || b[0] != 'I' || b[1] != 'I')
        return false;
    const bool cr2 = b.size() >= 12 && b[8] == 'C' && b[9] == 'R';
    std::size_t ifd = std::size_t(get(b, 4, 4));
    // A CR2's raw directory follows the one that names the camera.
    for (int d = 0; d < 4 && ifd != 0 && ifd + 2 <= b.size(); ++d) {
        const std::size_t entries = std::size_t(get(b, ifd, 2));
        *t = Tiles();
        t->cr2 = cr2;
        for (std::size_t e = ifd + 2; e + 12 <= b.size() && e < ifd + 2 + 12 * entries; e += 12) {
            const unsigned tag = unsigned(get(b, e, 2)), type = unsigned(get(b, e + 2, 2));
            const std::size_t count = std::size_t(get(b, e + 4, 4));
            const unsigned size = type == 3 ? 2 : 4;
            if ((type != 3 && type != 4) || count > b.size())
                continue;
            const std::size_t at = count * size <= 4 ? e + 8 : std::size_t(get(b, e + 8, 4));
            std::vector<std::uint64_t> values;
            for (std::size_t i = 0; i < count && at + (i + 1) * size <= b.size(); ++i)
                values.push_back(get(b, at + i * size, size));
            if (values.empty())
                continue;
            if (tag == 259)
                t->compression = unsigned(values[0]);
            else if (tag == 322)
                t->width = values[0];
            else if (tag == 323)
                t->length = values[0];
            else if (tag == 324 || (cr2 && tag == 273))
                t->offsets = values;
            else if (tag == 325 || (cr2 && tag == 279))
                t->counts = values;
            else if (tag == 0xC640)
                t->slices = values;
        }
        if (cr2 && t->compression == 6 && !t->offsets.empty() &&
            t->offsets.size() == t->counts.size())
            return true;
        if (!cr2)
            break;
        const std::size_t next = ifd + 2 + 12 * entries;
        ifd = next + 4 <= b.size() ? std::size_t(get(b, next, 4)) : 0;
    }
    return t->width > 0 && t->length > 0 && !t->offsets.empty() &&
           t->offsets.size() == t->counts.size();
}

// Lays tile k's walked samples into the picture as DNG 1.4 means them: a lossless frame's
// samples in order over the tile's rows (whatever the frame's shape), or at the picture's
// right edge a frame of fewer samples, of the width inside it, line by line over its rows; a DCT
// frame of twice the tile's width and half its length in 8 x 8 blocks over every other row, as the
// cameras that write them lay them. False when the frame does not fill the tile's pixels inside the
// picture so.
bool layTile(const scanwalk::Walk& w, std::uint64_t tw, std::uint64_t tl, std::uint64_t left,
             std::uint64_t top, unsigned width, unsigned height, std::vector<std::uint16_t>* out)
{
    const std::uint64_t insideW = std::min<std::uint64_t>(tw, width - left);
    const std::uint64_t insideL = std::min<std::uint64_t>(tl, height - top);
    auto lay = [&](std::uint64_t r, std::uint64_t c, std::uint16_t v) {
        if (r < insideL && c < insideW)
            (*out)[std::size_t((top + r) * width + left + c)] = v;
    };
    const std::uint64_t count = w.samples.size();
    if (w.frameType == 0xC1) {
        if (w.width != 2 * tw || 2 * std::uint64_t(w.lines) != tl || tw % 8 != 0 || tl % 16 != 0)
            return false;
        for (std::uint64_t fy = 0; fy < w.lines; ++fy)
            for (std::uint64_t fx = 0; fx < w.width; ++fx) {
                const std::uint64_t jrow = fy / 8 * 8, jcol = fx / 8 * 8;
                lay(jcol / tw + jrow * 2 + 2 * (fy % 8), jcol % tw + fx % 8,
                    w.samples[std::size_t(fy * w.width + fx)]);
            }
        return true;
    }
    const std::uint64_t perLine = std::uint64_t(w.width) * w.components;
    if (count != tw * tl && perLine == insideW && insideW < tw) {
        if (w.lines < insideL)
            return false;
        for (std::uint64_t i = 0; i < count; ++i)
            lay(i / perLine, i % perLine, w.samples[std::size_t(i)]);
        return true;
    }
    if (count > tw * tl || count < tw * insideL || (count != tw * tl && perLine % tw != 0))
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
        lay(i / tw, i % tw, w.samples[std::size_t(i)]);
    return true;
}

// A file's JPEG pieces: its tiles, or a CR2's strips joined, each strip's bytes after the one
// before's (TIFF 6.0's strips of one picture's data, wherever they lie); a piece with bytes
// outside the file is left out (nullopt).
std::vector<std::optional<Bytes>> jpegPieces(const Bytes& file, const Tiles& t)
{
    std::vector<std::optional<Bytes>> out(t.cr2 ? 1 : t.offsets.size(), Bytes());
    for (std::size_t k = 0; k < t.offsets.size(); ++k) {
        std::optional<Bytes>& piece = out[t.cr2 ? 0 : k];
        if (!piece)
            continue;
        if (t.offsets[k] > file.size() || t.counts[k] > file.size() - t.offsets[k])
            piece.reset();
        else
            piece->insert(piece->end(), file.begin() + std::ptrdiff_t(t.offsets[k]),
                          file.begin() + std::ptrdiff_t(t.offsets[k] + t.counts[k]));
    }
    return out;
}

}  // namespace

std::vector<Bytes> jpegTilesOf(const Bytes& file)
{
    std::vector<Bytes> out;
    Tiles t;
    if (!tilesOf(file, &t) || (t.compression != 7 && !t.cr2))
        return out;
    for (std::optional<Bytes>& piece : jpegPieces(file, t))
        if (piece)
            out.push_back(std::move(*piece));
    return out;
}

namespace {

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The sensor values of a raw file (no scaling, interpolation or turn), row after row; empty
// with *error when it does not decode.
std::vector<std::uint16_t> sensorValues(const std::string& path, std::string* error)
{
    auto decoder = std::make_unique<RawDecoder>();
    const std::unique_ptr<Vorn::ImageA> image(runDcraw(*decoder, path, "-D -4 -t 0 -j"));
    *error = decoder->errorText;
    std::vector<std::uint16_t> values;
    if (const auto* grey = image ? Vorn::imageCast<unsigned short>(image.get()) : nullptr)
        values.assign(grey->begin(), grey->end());
    return values;
}

}  // namespace

Verdict hold(const Bytes& file, const Variant& v, bool damagedCopy, const std::string& folder)
{
    Verdict r;
    const std::string path = folder + "/variant.CR2";
    writeFile(path, file);
    {
        ImageLoader loader;
        parseRaw2Cooking(loader.raw2cooking_, "linear16");
        const std::unique_ptr<Vorn::ImageA> image(loadImage(loader, path, false));
        r.saved = image != nullptr;
        if (!r.saved)
            r.reason = loader.error_;
    }
    Tiles tiles;
    const bool jpeg = tilesOf(file, &tiles) && (tiles.compression == 7 || tiles.cr2);
    const std::string piece = tiles.cr2 ? "the JPEG of the strips " : "tile ";
    std::vector<scanwalk::Walk> walks;
    const std::vector<std::optional<Bytes>> pieces =
        jpeg ? jpegPieces(file, tiles) : std::vector<std::optional<Bytes>>();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        scanwalk::Walk w;
        if (!pieces[k])
            w.problem = "lies outside the file";
        else
            w = scanwalk::walk(pieces[k]->data(), pieces[k]->size());
        if (!w.problem.empty() && r.walkValid) {
            r.walkValid = false;
            r.problem = piece + (tiles.cr2 ? "" : std::to_string(k + 1) + " ") + w.problem;
        }
        walks.push_back(std::move(w));
    }
    auto broken = [&](const std::string& how) {
        r.violation = how;
        return r;
    };
    // A byte count is never negative: TIFF stores it unsigned.
    if (!r.saved && r.reason.find("holds -") != std::string::npos)
        return broken("refused naming a negative byte count: " + r.reason);
    if (!damagedCopy && r.saved && !v.taken)
        return broken("saved, where the decoder lays it out wrong (" + v.notTakenBecause + ")");
    if (!damagedCopy && !r.saved && v.taken && v.mayBeRefusedBecause.empty())
        return broken("refused: " + r.reason);
    // A file at the wrong side of a boundary is refused for what is the matter with it.
    if (!damagedCopy && !r.saved && !v.refusedNaming.empty() &&
        r.reason.find(v.refusedNaming) == std::string::npos)
        return broken("refused (" + v.notTakenBecause + ") without naming \"" + v.refusedNaming +
                      "\": " + r.reason);
    // A valid file LibRaw lays out wrong may be refused, for that, but it is not corrupt.
    if (!damagedCopy && !r.saved && !v.mayBeRefusedBecause.empty() &&
        r.reason.find("corrupt") != std::string::npos)
        return broken("refused as corrupt, where LibRaw lays it out wrong (" +
                      v.mayBeRefusedBecause + "): " + r.reason);
    if (!r.saved)
        return r;
    if (!r.walkValid)
        return broken("saved, where the walk finds that " + r.problem);

    // The twin: the picture the file holds, in one uncompressed strip with the same tags.
    unsigned width = v.width, height = v.height;
    std::vector<std::uint16_t> twin(std::size_t(v.width) * v.height, 0);
    unsigned tolerance = 0, top = 65535;
    if (tiles.cr2) {
        // LibRaw's picture of a CR2's frame: its lines of every component's samples, half as
        // wide and twice as high where wider than 4 lines (of an even number of components);
        // the samples laid through the slices.
        const scanwalk::Walk& w = walks.at(0);
        std::uint64_t rw = w.components % 2 == 0 ? std::uint64_t(w.width) * w.components : w.width;
        std::uint64_t rh = w.lines;
        if (w.components % 2 == 0 && rw > 4 * rh) {
            rw /= 2;
            rh *= 2;
        }
        std::vector<std::uint16_t> slices;
        for (const std::uint64_t s : tiles.slices)
            slices.push_back(std::uint16_t(s));
        const std::vector<std::size_t> order =
            rw * rh == w.samples.size() ? Vorn::cr2SampleOrder(unsigned(rw), unsigned(rh), slices)
                                        : std::vector<std::size_t>();
        if (order.empty())
            return broken("saved a frame of " + std::to_string(w.samples.size()) +
                          " samples that the slice tag does not lay into " + std::to_string(rw) +
                          " x " + std::to_string(rh));
        width = unsigned(rw);
        height = unsigned(rh);
        twin.assign(order.size(), 0);
        for (std::size_t i = 0; i < order.size(); ++i)
            twin[order[i]] = w.samples[i];
        r.walked = twin;
    } else if (jpeg) {
        const std::uint64_t across = (v.width + tiles.width - 1) / tiles.width;
        for (std::size_t k = 0; k < walks.size(); ++k) {
            const std::uint64_t left = k % across * tiles.width, row = k / across * tiles.length;
            if (row >= v.height)
                break;
            if (!layTile(walks[k], tiles.width, tiles.length, left, row, v.width, v.height, &twin))
                return broken("saved tile " + std::to_string(k + 1) + ", whose frame of " +
                              std::to_string(walks[k].width) + " x " +
                              std::to_string(walks[k].lines) + " does not fill it");
            // T.81 fixes no rounding of the inverse DCT: one step either way is the same
            // picture.
            if (walks[k].frameType == 0xC1) {
                tolerance = 1;
                top = (1u << walks[k].precision) - 1;
            }
        }
        r.walked = twin;
    } else if (damagedCopy) {
        return r;  // uncompressed samples carry no check
    } else {
        twin = v.mosaic;
    }
    Vorn::DngInfo plain = v.info;
    plain.tileWidth = plain.tileLength = 0;
    plain.uncompressedTiles = false;
    plain.tileJpeg = Vorn::DngInfo::TileJpeg();
    plain.tileOrder.clear();
    plain.tileArraysFirst = false;
    plain.tilePadding = 0;
    plain.rowsPerStrip = 0;
    plain.stripOrder.clear();
    plain.stripGap = 0;
    const std::string twinPath = folder + "/twin.CR2";
    std::string error;
    if (!Vorn::writeCfaDng(twinPath, twin.data(), width, height, plain, &error))
        return broken("the twin cannot be written: " + error);
    const std::vector<std::uint16_t> expected = sensorValues(twinPath, &error);
    if (expected.empty())
        return broken("the twin does not decode: " + error);
    const std::vector<std::uint16_t> got = sensorValues(path, &error);
    if (got.size() != expected.size())
        return broken("saved, but its sensor values do not decode as its twin's: " + error);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const int a = std::min<int>(got[i], int(top)), b = std::min<int>(expected[i], int(top));
        if (std::abs(a - b) > int(tolerance))
            return broken("saved a picture whose sample at (" + std::to_string(i % width) + ", " +
                          std::to_string(i / width) + ") is " + std::to_string(got[i]) +
                          " where its twin's is " + std::to_string(expected[i]));
    }
    return r;
}

}  // namespace rawvariants
