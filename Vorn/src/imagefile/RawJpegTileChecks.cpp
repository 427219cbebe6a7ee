// The checks of a DNG's JPEG tiles and strips before unpacking: each lossless-JPEG tile (or
// strip) must start a frame the processor's loader takes, fill its tile as that loader lays it
// and end where its scan ends; each lossy tile must be a JPEG of its tile's size and of the
// pixel's three samples.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/RawPieceLayout.h"

namespace rawchecks {

namespace {

// The pixels the processor's loader of lossless-JPEG DNG data lays from one line of a frame:
// its samples a line with those of every component on a colour-filter sensor (half as many
// pixels of two samples), or twice that where the frame's components make a row of the
// picture, a line it then takes from two.
std::uint64_t pixelsPerLine(const LosslessFrame& f, const RawLayout& raw)
{
    std::uint64_t line = f.wide;
    if (raw.filters)
        line *= f.clrs;
    if (raw.filters && raw.samples == 2)
        line /= 2;
    const bool widened = raw.samples == 1 && f.clrs > 1 && f.clrs * line == raw.width;
    return widened ? line * f.clrs : line;
}

// Why a DCT frame (0xC1) cannot be tile k's as the processor's loader lays it, else empty. The
// loader decodes one component's 8 x 8 blocks with its own inverse DCT and lays each over
// every other row of the tile: the blocks of a line's first tile-width of samples on the even
// rows, the rest on the odd ones below. A frame of (2 x tile width) x (tile length / 2) in
// whole blocks fills the tile; any other would leave rows unwritten or write past the tile's
// columns. Each pixel takes one sample of the block.
std::string dctTileReason(const LosslessFrame& f, const TiffPieces& d, const RawLayout& raw,
                          const std::string& tile)
{
    if (f.clrs != 1 || raw.samples != 1)
        return tile + "holds a DCT JPEG of " + std::to_string(f.clrs) +
               " components for pixels of " + std::to_string(raw.samples) +
               " samples, which the decoder lays out only as one component of one-sample pixels";
    if (f.wide != 2 * d.tileWidth || 2 * std::uint64_t(f.high) != d.tileLength ||
        d.tileWidth % 8 != 0 || f.high % 8 != 0)
        return tile + "holds a DCT JPEG of " + std::to_string(f.wide) + " x " +
               std::to_string(f.high) + " samples where the tiles of " +
               std::to_string(d.tileWidth) + " x " + std::to_string(d.tileLength) + " take " +
               std::to_string(2 * d.tileWidth) + " x " + std::to_string(d.tileLength / 2) +
               " in whole blocks of 8 x 8";
    return std::string();
}

// The offsets of the tiles as the processor's DNG loaders read them: from the array where it
// reads them, LONG values in the file's byte order (one tile: from the directory's entry), in
// one read; the byte counts from their own field. Those past the end of the file are left out
// (TiffDirectories::at reads them as 0).
void tilePlaces(TiffDirectories& file, const TiffPieces& d, std::uint64_t pieces, bool little,
                std::vector<std::uint64_t>* offsets, std::vector<std::uint64_t>* counts)
{
    *offsets = d.offsetsCount > 1 ? file.longs(d.offsetsAt, pieces, little)
                                  : std::vector<std::uint64_t>{d.firstOffset};
    *counts = file.values(d.countsType, d.countsAt, pieces);
}

// Why the restart intervals of tile k's lossless scan cannot be decoded as T.81 means them,
// else empty: T.81 lets an interval end anywhere, but the processor's reader restarts (finding
// the marker, clearing its predictors) only where a line starts (a limit of LibRaw 0.20), so
// an interval that ends inside a line is read on as data.
std::string restartReason(const LosslessFrame& f, const std::string& tile)
{
    const std::uint64_t interval = f.restart > 0 ? std::uint64_t(f.restart) : 0;
    if (interval == 0 || interval % f.wide == 0 || interval >= std::uint64_t(f.wide) * f.high)
        return std::string();
    return tile + "restarts its scan every " + std::to_string(interval) +
           " samples, within its lines of " + std::to_string(f.wide) +
           ", where the decoder restarts only at the start of a line";
}

}  // namespace

bool jpegFrameSize(PieceBytes& bytes, std::uint64_t* lines, std::uint64_t* samples,
                   unsigned* components)
{
    unsigned char b[10];
    if (!bytes.get(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    std::uint64_t at = 2;
    for (int markers = 0; markers < 1024 && bytes.get(at, 4, b); ++markers) {
        if (b[0] != 0xFF)
            return false;
        if (b[1] == 0xFF) {  // a fill byte (T.81 B.1.1.2)
            ++at;
            continue;
        }
        const unsigned marker = b[1], length = unsigned(b[2]) << 8 | b[3];
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || !bytes.get(at + 4, 6, b))
                return false;
            *lines = unsigned(b[1]) << 8 | b[2];
            *samples = unsigned(b[3]) << 8 | b[4];
            *components = b[5];
            return true;
        }
        if (marker == 0xDA || length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

// Lossless-JPEG data in strips, as the processor's loader reads it: one JPEG from the first
// strip, its lines laid one after another across the picture's rows; it reads no other strip
// (LibRaw's limit: DNG 1.4 lets each strip be a JPEG of its own rows).
// A JPEG that does not start as the loader reads it leaves the picture unwritten (the loader
// returns without a word), and one that holds fewer samples than the picture the rows past
// them. (One past the end of the file is cut-short data.)
std::string losslessStripReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw)
{
    const std::uint64_t count = file.value(d.countsType, d.countsAt, 0);
    if (!file.inside(d.firstOffset, count))
        return std::string();
    PieceBytes bytes(file, d.firstOffset, count);
    LosslessFrame f;
    const std::string start = readLosslessFrame(bytes, &f);
    if (start.rfind("does not start", 0) == 0)
        return std::string("the raw data's ") + (d.offsetsCount > 1 ? "first strip " : "strip ") +
               start;
    if (!start.empty() || f.algo != 0xC3)
        return std::string();
    const std::uint64_t pixels = pixelsPerLine(f, raw);
    if (pixels * f.high >= raw.width * raw.height)
        return std::string();
    return std::string("the lossless JPEG of the raw data's ") +
           (d.offsetsCount > 1 ? "first strip" : "strip") + " holds " + std::to_string(pixels) +
           " x " + std::to_string(f.high) + " samples, too few for " + std::to_string(raw.width) +
           " x " + std::to_string(raw.height) + " samples";
}

namespace {

// The slice tag as the processor's loader of lossless-JPEG strips divides by it: sample k of
// the frame lies in slice k / (width x rows), its row and column counted in that slice's width;
// each slice must hold samples, and the slices together must make the raw data's rows, or the
// loader divides by 0 or lays samples past the row's end.
std::string sliceReason(const StripSlices& s, const RawLayout& raw)
{
    if (s.before == 0)
        return std::string();
    const std::string tag = "the raw data's slice tag 0xC640 of (" + std::to_string(s.before) +
                            ", " + std::to_string(s.width) + ", " + std::to_string(s.last) + ") ";
    if (s.width == 0 || s.last == 0)
        return tag + "gives a slice 0 samples wide";
    const std::uint64_t across = std::uint64_t(s.before) * s.width + s.last;
    if (across != raw.width)
        return tag + "lays slices " + std::to_string(across) +
               " samples wide in all, where the raw data's rows are " + std::to_string(raw.width) +
               " samples";
    return std::string();
}

}  // namespace

std::string losslessJpegStripReason(TiffDirectories& file, std::uint64_t offset,
                                    std::uint64_t count, const RawLayout& raw,
                                    const StripSlices& slices, JpegTile* found,
                                    const std::string& noEnd)
{
    const std::string sliced = sliceReason(slices, raw);
    if (!sliced.empty())
        return sliced;
    // A strip with no byte count runs to the end of the file, and is read as far as the file
    // holds it: the decode tells where it ends. A byte count is the strip's length (TIFF 6.0):
    // one past the end of the file names bytes the file does not hold, as a cut file's does.
    const INT64 size = std::max<INT64>(file.size(), 0);
    const bool cut = offset > std::uint64_t(size) || count > std::uint64_t(size) - offset;
    if (cut && count != ~std::uint64_t(0))
        return "the file ends before its picture data";
    if (cut)
        count = offset > std::uint64_t(size) ? 0 : std::uint64_t(size) - offset;
    *found = JpegTile{offset, count, kNoEnd};
    const std::string strip = "the raw data's strip ";
    PieceBytes bytes(file, offset, count);
    LosslessFrame f;
    const std::string start = readLosslessFrame(bytes, &f, false);
    if (!start.empty())
        return cut && start == "does not start a lossless JPEG" ? std::string() : strip + start;
    // The loader decodes every frame's lines as lossless ones.
    if (f.algo != 0xC3)
        return strip + "holds a JPEG of frame " + markerName(f.algo) +
               ", where the decoder decodes only lossless frames (0xFFC3) here";
    // The loader lays the frame's samples, every component's in turn, one after another over
    // the raw data's rows (or its slices): they must be as many as the raw data's.
    const std::uint64_t samples = std::uint64_t(f.wide) * f.clrs;
    if (samples * f.high != raw.width * raw.height)
        return strip + "holds a lossless JPEG of " + std::to_string(samples) + " x " +
               std::to_string(f.high) + " samples (" + std::to_string(f.clrs) +
               " components) where the raw data is " + std::to_string(raw.width) + " x " +
               std::to_string(raw.height);
    const std::string restarts = restartReason(f, strip);
    if (!restarts.empty())
        return restarts;
    found->end = endMarkerAt(file, offset, count, f.scanAt);
    if (found->end == kNoEnd && !cut)
        return noEnd.empty() ? strip + "lacks the end marker of its lossless JPEG" : noEnd;
    return std::string();
}

// Lossless-JPEG tiles, as the processor's loader reads them: from each, one JPEG frame: a
// lossless one (0xC3) whose lines it lays row after row into the tile (wrapping at the
// picture's width when the tile is wider), or a DCT one (0xC1) in blocks (dctTileReason); it
// decodes no other kind. Each must lie in the file, start a frame the loader takes (T.81
// markers it reads as the file means them), fill its tile as the loader lays it, and end with
// the end marker after its scan. What the loader needs of them goes to *found.
std::string losslessTilesReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw,
                                bool little, JpegTiles* found)
{
    std::uint64_t pieces = 0;
    const std::string tooFew = tileCountReason(d, raw, &pieces);
    if (!tooFew.empty())
        return tooFew;
    const std::string tiles = " where the tiles are " + std::to_string(d.tileWidth) + " x " +
                              std::to_string(d.tileLength);
    std::vector<std::uint64_t> offsets, counts;
    tilePlaces(file, d, pieces, little, &offsets, &counts);
    found->width = d.tileWidth;
    found->length = d.tileLength;
    found->tiles.clear();
    const std::uint64_t across = (raw.width + d.tileWidth - 1) / d.tileWidth;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::uint64_t offset = TiffDirectories::at(offsets, k);
        const std::uint64_t count = TiffDirectories::at(counts, k);
        const std::string outside = outsideReason(file, k, pieces, offset, count);
        if (!outside.empty())
            return outside;
        PieceBytes bytes(file, offset, count);
        LosslessFrame f;
        const std::string tile = tileName(k, pieces);
        const std::string start = readLosslessFrame(bytes, &f);
        if (!start.empty())
            return tile + start;
        if (f.algo == 0xC0)
            return tile + "holds a baseline JPEG, which the decoder does not decode in DNG data";
        if (f.algo == 0xC1) {
            const std::string reason = dctTileReason(f, d, raw, tile);
            if (!reason.empty())
                return reason;
            // The loader's blocks start their DC prediction at 2048 x 8, the level shift of
            // 12-bit samples (T.81 A.3.1): samples of another precision would come out shifted
            // by the difference (a limit of LibRaw 0.20).
            if (f.precision != 12)
                return tile + "holds a DCT JPEG of " + std::to_string(f.precision) +
                       "-bit samples, which the decoder decodes only as 12-bit ones";
            // T.81 lets a DCT scan restart; the loader's blocks never look for the markers (a
            // limit of LibRaw 0.20).
            const std::uint64_t blocks = std::uint64_t(f.high / 8) * (f.wide / 8);
            if (f.restart > 0 && std::uint64_t(f.restart) < blocks)
                return tile + "restarts its DCT scan every " + std::to_string(f.restart) +
                       " blocks, which the decoder does not do";
        } else {
            // TIFF 6.0 lets tiles reach past the picture; the loader, though, wraps a lossless
            // frame's lines at the picture's width, so a tile wider than the picture is laid
            // out wrong.
            if (d.tileWidth > raw.width)
                return "the raw data's lossless-JPEG tiles are " + std::to_string(d.tileWidth) +
                       " samples wide, more than its rows of " + std::to_string(raw.width) +
                       ", at which the decoder wraps their lines";
            // The pixels the loader lays from one line, and the samples they take of it: a
            // limit of LibRaw 0.20, whose loader lays a line of a frame whose components times
            // its width make the picture's width as that many pixels of the filter's samples,
            // taking more samples than the line holds.
            const std::uint64_t pixels = pixelsPerLine(f, raw);
            if (pixels * raw.samples != std::uint64_t(f.wide) * f.clrs)
                return tile + "holds a lossless JPEG of " + std::to_string(f.wide) + " x " +
                       std::to_string(f.high) + " samples of " + std::to_string(f.clrs) +
                       " components, which the decoder cannot lay out as the raw data's pixels";
            // DNG 1.4 lets a tile's JPEG have a width and length of its own; the loader lays
            // the frame's lines one after another, wrapping at the tile's width, so the frame
            // fills its tile exactly when it holds the tile's pixels (2w x h/2, w/2 x 2h ...).
            // In the bottom row of tiles, a frame whose lines are whole rows of the tile (the
            // tile's width, or twice it ...) needs only the lines that reach the picture's last
            // row: the loader lays them over the tile's first rows, and the rows it leaves lie
            // outside the picture. (At the right edge the frame's lines would still be laid
            // wrapping at the tile's width: a frame of the width inside the picture is laid
            // out wrong.)
            const std::uint64_t top = k / across * d.tileLength;
            const std::uint64_t inLength = std::min(d.tileLength, raw.height - top);
            const std::uint64_t rows =
                pixels % d.tileWidth == 0 ? pixels / d.tileWidth * f.high : 0;
            const bool bottomEdge = rows >= inLength && rows < d.tileLength;
            if (pixels * f.high != d.tileWidth * d.tileLength && !bottomEdge)
                return tile + "holds a lossless JPEG of " + std::to_string(pixels) + " x " +
                       std::to_string(f.high) + " samples" + tiles;
            const std::string restarts = restartReason(f, tile);
            if (!restarts.empty())
                return restarts;
        }
        const std::uint64_t end = endMarkerAt(file, offset, count, f.scanAt);
        if (end == kNoEnd)
            return tile + "lacks the end marker of its lossless JPEG";
        if (f.algo == 0xC1) {
            // The scan walked as T.81 decodes it: the loader's blocks would take bits that are
            // no code, or coefficients past the block's last, without a word.
            const unsigned char* const scan =
                file.blocks().span(offset, std::size_t(end) + 2, FileBlocks::kLarge);
            const std::string reason = scan ? dctScanReason(scan, end, f) : std::string();
            if (!reason.empty())
                return tile + reason;
        }
        found->tiles.push_back(JpegTile{offset, count, end});
    }
    return std::string();
}

// Lossy-JPEG tiles (compression 34892), as the processor's loader reads them: it decodes each
// tile's JPEG through libjpeg and lays its lines over the tile, three samples a pixel, clipped
// at the picture's edge; it looks at neither the JPEG's size nor its components. A JPEG smaller
// than its tile leaves pixels unwritten, a larger one writes over the next tiles, and one of
// other than three components leaves the samples it lacks to whatever libjpeg's row buffer
// held (or writes past it). DNG 1.4: each tile is a JPEG of the tile's size; at the right and
// bottom edges the pixels inside the picture are enough.
std::string lossyTilesReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw,
                             bool little)
{
    std::uint64_t pieces = 0;
    const std::string tooFew = tileCountReason(d, raw, &pieces);
    if (!tooFew.empty())
        return tooFew;
    std::vector<std::uint64_t> offsets, counts;
    tilePlaces(file, d, pieces, little, &offsets, &counts);
    const std::uint64_t across = (raw.width + d.tileWidth - 1) / d.tileWidth;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        // A tile past the end of the file is a file that ends before its picture data, as
        // the decode finds it.
        const std::uint64_t offset = TiffDirectories::at(offsets, k);
        const std::uint64_t count = TiffDirectories::at(counts, k);
        if (!file.inside(offset, count))
            continue;
        PieceBytes bytes(file, offset, count);
        std::uint64_t lines = 0, samples = 0;
        unsigned components = 0;
        // One that libjpeg cannot start fails as libjpeg says.
        if (!jpegFrameSize(bytes, &lines, &samples, &components))
            continue;
        const std::string tile = tileName(k, pieces);
        if (components != 3)
            return tile + "holds a JPEG of " + std::to_string(components) +
                   (components == 1 ? " component" : " components") +
                   ", where the decoder takes the three samples of each pixel";
        const std::uint64_t left = k % across * d.tileWidth, top = k / across * d.tileLength;
        const std::uint64_t inWidth = std::min(d.tileWidth, raw.width - left);
        const std::uint64_t inLength = std::min(d.tileLength, raw.height - top);
        const bool wide = samples == d.tileWidth ||
                          (inWidth < d.tileWidth && samples >= inWidth && samples <= d.tileWidth);
        const bool high = lines == d.tileLength ||
                          (inLength < d.tileLength && lines >= inLength && lines <= d.tileLength);
        if (!wide || !high)
            return tile + "holds a JPEG of " + std::to_string(samples) + " x " +
                   std::to_string(lines) + " pixels where the tiles are " +
                   std::to_string(d.tileWidth) + " x " + std::to_string(d.tileLength);
    }
    return std::string();
}

}  // namespace rawchecks
