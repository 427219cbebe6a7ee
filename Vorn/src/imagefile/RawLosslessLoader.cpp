// The processor's loader of lossless-JPEG DNG data, run here so that a tile is decoded whole or
// fails. The processor's bit reader stops at the first marker it meets (or at the end of the
// data) and from then on yields zero bits; and it would take a bit pattern that is no code of
// the table (data out of step after a damaged byte) as a code of no bits. Either way it would
// decode differences of 0 from then on: a damaged tile would be laid as one flat colour after
// the damage, without a word. Here the tables' entries of no code take more bits than the
// reader holds, so that it notes a data error at once. Every Huffman code takes at least one
// bit (T.81 C), so lines that took fewer bits than they have codes, or a line that starts with
// fewer bits left than the tile's codes need once the reader has met a marker, were not decoded
// from their data; and each restart interval and the scan end where their markers follow, only
// the fill bits of the last byte before them (T.81 E.2.4, F.1.2.3), the processor's reader
// skipping to the next marker at a restart. Between lines this loader looks at the reader's
// state; the rows and blocks are decoded by the processor's own code, in its order, so that a
// good file's samples are the processor's. Where the processor's decode differs from T.81's,
// this loader follows T.81: a restart interval of 0 is no restart (B.2.4.4), the first line
// after a restart is predicted from the left (H.1.2.1), samples are shifted left by the point
// transform (H.1.2.1), and a Huffman table defined again frees the one before (the processor's
// memory pool would fill).
//
// The tiles are read each from the bytes the checks found for it, in memory: asking where the
// reader stands costs no system call, and no tile reads past its own bytes.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawTiffDirectories.h"

namespace librawroutines {

// The processor's lossless-JPEG routines. The library exports them, but only its own build's
// headers declare them; they are called on the processor as its members are (the object first).
ushort* ljpegRow(LibRaw* self, int jrow, jhead* jh) __asm__("_ZN6LibRaw9ljpeg_rowEiP5jhead");
void ljpegIdct(LibRaw* self, jhead* jh) __asm__("_ZN6LibRaw10ljpeg_idctEP5jhead");
unsigned getBitHuff(LibRaw* self, int bits, ushort* huff) __asm__("_ZN6LibRaw10getbithuffEiPt");
void adobeCopyPixel(LibRaw* self, unsigned row, unsigned col,
                    ushort** rp) __asm__("_ZN6LibRaw16adobe_copy_pixelEjjPPt");

}  // namespace librawroutines

using namespace librawroutines;

namespace {

// The table entry of bits that are no code: 255 bits of value 0, more than the reader holds.
constexpr ushort kNoCode = 0xff00;
// The reader's bits held after it took such an entry (at most 32 held before).
constexpr int kAfterNoCode = 32 - (kNoCode >> 8);

// What follows a restart interval's data from a place on: the coded bits before the next marker
// (0xFF followed by neither a stuffed zero nor a fill byte, T.81 B.1.1.2, F.1.2.3) and that
// marker's second byte, -1 when the data ends first. byteAt gives -1 past the data.
struct MarkerAhead {
    std::uint64_t bits = 0;
    int marker = -1;
};

template <class ByteAt>
MarkerAhead markerAhead(ByteAt byteAt, std::uint64_t from)
{
    MarkerAhead m;
    for (std::uint64_t at = from;; ++at) {
        const int b = byteAt(at);
        if (b < 0)
            return m;
        if (b != 0xff) {
            m.bits += 8;
            continue;
        }
        const int next = byteAt(at + 1);
        if (next < 0)
            return m;
        if (next == 0) {  // a stuffed zero: the 0xFF is data
            m.bits += 8;
            ++at;
        } else if (next != 0xff) {
            m.marker = next;
            return m;
        }
    }
}

// One tile's bytes as the processor's reader takes them: a stream over memory.
class TileStream : public LibRaw_abstract_datastream {
public:
    TileStream(const unsigned char* bytes, std::size_t size) : b_(bytes), n_(size) {}

    int valid() override { return 1; }
    int read(void* out, size_t size, size_t count) override
    {
        if (size == 0)
            return 0;
        const std::size_t n = std::min(size * count, n_ - at_);
        if (n > 0)
            std::memcpy(out, b_ + at_, n);
        at_ += n;
        return int(n / size);
    }
    int seek(INT64 offset, int whence) override
    {
        const INT64 from = whence == SEEK_CUR ? INT64(at_) : whence == SEEK_END ? INT64(n_) : 0;
        if (from + offset < 0)
            return -1;
        at_ = std::size_t(std::min<INT64>(from + offset, INT64(n_)));
        return 0;
    }
    INT64 tell() override { return INT64(at_); }
    INT64 size() override { return INT64(n_); }
    int get_char() override { return at_ < n_ ? b_[at_++] : -1; }
    char* gets(char*, int) override { return nullptr; }
    int scanf_one(const char*, void*) override { return -1; }
    int eof() override { return at_ >= n_; }
    void* make_jas_stream() override { return nullptr; }

private:
    const unsigned char* const b_;
    const std::size_t n_;
    std::size_t at_ = 0;
};

// The processor's input, given back when the tile's stream goes.
class InputRestored {
public:
    explicit InputRestored(LibRaw_abstract_datastream*& input) : input_(input), saved_(input) {}
    ~InputRestored() { input_ = saved_; }
    InputRestored(const InputRestored&) = delete;
    InputRestored& operator=(const InputRestored&) = delete;

private:
    LibRaw_abstract_datastream*& input_;
    LibRaw_abstract_datastream* const saved_;
};

}  // namespace

bool RawDecoder::Engine::startJpeg(jhead* jh, std::vector<unsigned char>& data,
                                   unsigned* pointTransform)
{
    LibRaw_abstract_datastream& in = *libraw_internal_data.internal_data.input;
    std::memset(jh, 0, sizeof *jh);
    jh->restart = INT_MAX;
    *pointTransform = 0;
    in.get_char();
    if (in.get_char() != 0xd8)
        return false;
    unsigned tag = 0;
    for (int markers = 0; tag != 0xffda; ++markers) {
        unsigned char m[4];
        if (in.eof() || markers > 1024 || in.read(m, 2, 2) != 2)
            return false;
        tag = unsigned(m[0]) << 8 | m[1];
        const unsigned len = std::uint16_t((unsigned(m[2]) << 8 | m[3]) - 2);
        if (tag <= 0xff00)
            return false;
        in.read(data.data(), 1, len);
        const unsigned char* const d = data.data();
        switch (tag) {
            case 0xffc3:
                jh->sraw = ((d[7] >> 4) * (d[7] & 15) - 1) & 3;
                [[fallthrough]];
            case 0xffc1:
            case 0xffc0:
                jh->algo = int(tag & 0xff);
                jh->bits = d[0];
                jh->high = d[1] << 8 | d[2];
                jh->wide = d[3] << 8 | d[4];
                jh->clrs = d[5] + jh->sraw;
                // As the processor's reader: outside DNG data, the byte after a frame header of
                // one component is skipped (the checks found a fill byte there).
                if (len == 9 && !imgdata.idata.dng_version)
                    in.get_char();
                break;
            case 0xffc4:
                for (const unsigned char* dp = d; dp < d + len && !(*dp & 0xEC);) {
                    const unsigned c = *dp++;
                    if (jh->free[c])
                        free(jh->free[c]);
                    // As the processor's make_decoder_ref: a table of 2^max entries, each code
                    // repeated over the entries it prefixes, the rest codes of no bits.
                    const unsigned char* const count = (dp += 16) - 17;
                    int max = 16;
                    while (max && !count[max])
                        --max;
                    auto* huff = static_cast<ushort*>(calloc(1 + (1u << max), sizeof(ushort)));
                    merror(huff, "make_decoder()");
                    huff[0] = ushort(max);
                    for (int h = 1, n = 1; n <= max; ++n)
                        for (int i = 0; i < count[n]; ++i, ++dp)
                            for (int j = 0; j < 1 << (max - n); ++j)
                                if (h <= 1 << max)
                                    huff[h++] = ushort(n << 8 | *dp);
                    jh->free[c] = jh->huff[c] = huff;
                }
                break;
            case 0xffda:
                jh->psv = d[1 + d[0] * 2];
                *pointTransform = d[3 + d[0] * 2] & 15u;
                jh->bits -= int(*pointTransform);
                break;
            case 0xffdb:
                for (int c = 0; c < 64; ++c)
                    jh->quant[c] = ushort(d[c * 2 + 1] << 8 | d[c * 2 + 2]);
                break;
            case 0xffdd:
                jh->restart = d[0] << 8 | d[1];
                break;
        }
    }
    if (jh->bits > 16 || jh->clrs > 6 || !jh->bits || !jh->high || !jh->wide || !jh->clrs ||
        !jh->huff[0])
        return false;
    // Bits that are no code of a table, and in a lossless frame codes of no difference category
    // (T.81 H.1.2.2: 0 to 16), take more bits than the reader can hold: it notes a data error
    // at once and decodes nothing more, instead of taking them as a difference of 0 bits (or
    // of more bits than a sample has).
    for (ushort* table : jh->free)
        for (std::size_t h = 1; table && h <= std::size_t(1) << table[0]; ++h)
            if (table[h] == 0 || (jh->algo == 0xc3 && (table[h] & 0xff) > 16))
                table[h] = kNoCode;
    for (int c = 0; c < 19; ++c)
        if (!jh->huff[c + 1])
            jh->huff[c + 1] = jh->huff[c];
    if (jh->sraw) {
        for (int c = 0; c < 4; ++c)
            jh->huff[2 + c] = jh->huff[1];
        for (int c = 0; c < jh->sraw; ++c)
            jh->huff[1 + c] = jh->huff[0];
    }
    // The processor's two rows, with room past them: a strip whose line the loader lays as
    // clrs times as many pixels (the layout the checks refuse in tiles) reads on past its row.
    jh->row = static_cast<ushort*>(calloc(std::size_t(jh->wide) * unsigned(jh->clrs), 16));
    merror(jh->row, "ljpeg_start()");
    libraw_internal_data.unpacker_data.zero_after_ff = 1;
    return true;
}

void RawDecoder::Engine::endJpeg(jhead* jh)
{
    for (ushort*& table : jh->free)
        if (table) {
            free(table);
            table = nullptr;
        }
    if (jh->row)
        free(jh->row);
    jh->row = nullptr;
}

bool RawDecoder::Engine::decodeEndedEarly(std::uint64_t codesLeft) const
{
    // Once the reader has met a marker, the bits it holds are all the data there is.
    return tls->getbits.reset && std::uint64_t(std::max(tls->getbits.vbits, 0)) < codesLeft;
}

std::int64_t RawDecoder::Engine::bitsRead() const
{
    // The bytes read so far (stuffed zeros too, so this is at least the bits taken) less the
    // bits the reader still holds.
    return std::int64_t(libraw_internal_data.internal_data.input->tell()) * 8 -
           std::max(tls->getbits.vbits, 0);
}

void RawDecoder::Engine::loadLosslessJpeg(bool dng)
{
    libraw_internal_data_t& in = *get_internal_data_pointer();
    const unpacker_data_t& u = in.unpacker_data;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const unsigned rawWidth = sz.raw_width, rawHeight = sz.raw_height;
    // The tiles the checks found (one, or many) are laid by the directory's tile size; data in
    // strips is one JPEG read from where the processor stands.
    const rawchecks::JpegTiles& found = jpegTiles_;
    const bool tiled = dng && !found.tiles.empty();
    const unsigned tileWidth = tiled ? unsigned(found.width) : u.tile_width;
    const unsigned tileLength = tiled ? unsigned(found.length) : u.tile_length;
    const DngShot shot(*this);
    const std::uint64_t pieces = tiled ? found.tiles.size() : 1;
    // The processor notes a data error where its reader runs out of bits after a marker; the
    // tile's reason then says what happened instead.
    const bool reasonOpen = owner_.dataError_.empty();
    auto fail = [&](std::uint64_t k, const std::string& what) {
        if (reasonOpen)
            owner_.dataError_ = owner_.shownPath_ + ": " +
                                (tiled ? "tile " + std::to_string(k + 1) + " of " +
                                             std::to_string(pieces) + " of the raw data"
                                       : std::string(dng ? "the raw data's lossless JPEG"
                                                         : "the raw data's strip")) +
                                " " + what;
        throw LIBRAW_EXCEPTION_IO_CORRUPT;
    };
    auto endedEarly = [&](std::uint64_t k) { fail(k, "ends before its last line"); };
    auto noCode = [&](std::uint64_t k, const std::string& where) {
        fail(k, "holds a code its Huffman tables do not define (" + where + ")");
    };

    LibRaw_abstract_datastream* const file = in.internal_data.input;
    rawchecks::FileBlocks blocks(*file);
    // The segments of a frame header, as large as the processor's (with room for its
    // Huffman tables' reads past a short segment).
    std::vector<unsigned char> segment(0x10000 + 0x1100, 0);
    std::vector<ushort> shifted;
    unsigned trow = 0, tcol = 0;
    // Tiles the processor reads from their array but the checks did not find are not decoded
    // (the checks refuse them first).
    if (dng && !tiled && u.tile_length < INT_MAX)
        throw LIBRAW_EXCEPTION_IO_CORRUPT;
    // The strip's samples as the processor's loader of lossless-JPEG strips lays them: through
    // the curve, one after another over the raw data's rows, or slice by slice (its slice tag
    // checked to lay each inside a row), its row and column going on from line to line.
    ushort* const rawImage = imgdata.rawdata.raw_image;
    if (!dng && !rawImage)
        throw LIBRAW_EXCEPTION_IO_CORRUPT;
    const std::uint64_t sliced = u.cr2_slice[0], sliceWidth = u.cr2_slice[1],
                        sliceSamples = sliceWidth * rawHeight;
    std::int64_t stripRow = 0, stripCol = 0;
    auto layStripSample = [&](std::uint64_t index, ushort value) {
        if (sliced) {
            std::uint64_t slice = index / sliceSamples;
            const bool last = slice >= sliced;
            if (last)
                slice = sliced;
            index -= slice * sliceSamples;
            const std::uint64_t across = last ? u.cr2_slice[2] : sliceWidth;
            stripRow = std::int64_t(index / across);
            stripCol = std::int64_t(index % across + slice * sliceWidth);
        }
        // The processor's own shift of one camera's rows by two samples.
        if (rawWidth == 3984 && (stripCol -= 2) < 0) {
            stripCol += rawWidth;
            --stripRow;
        }
        if (stripRow >= 0 && stripRow < std::int64_t(rawHeight) &&
            stripCol < std::int64_t(rawWidth))
            rawImage[std::size_t(stripRow) * rawWidth + std::size_t(stripCol)] =
                imgdata.color.curve[value];
        if (++stripCol >= std::int64_t(rawWidth)) {
            stripCol = 0;
            ++stripRow;
        }
    };
    for (std::uint64_t k = 0; trow < rawHeight && k < pieces; ++k) {
        checkCancel();
        const INT64 save = tiled ? 0 : file->tell();
        std::unique_ptr<TileStream> piece;
        const unsigned char* bytes = nullptr;
        std::uint64_t count = 0;
        InputRestored restored(in.internal_data.input);
        if (tiled) {
            const rawchecks::JpegTile& t = found.tiles[std::size_t(k)];
            count = t.count;
            bytes = blocks.span(t.offset, std::size_t(t.count), rawchecks::FileBlocks::kLarge);
            if (!bytes)
                endedEarly(k);
            piece = std::make_unique<TileStream>(bytes, std::size_t(t.count));
            in.internal_data.input = piece.get();
        }
        jhead jh;
        unsigned pointTransform = 0;
        if (!startJpeg(&jh, segment, &pointTransform)) {
            endJpeg(&jh);
            break;
        }
        if (!dng && jh.algo != 0xc3) {
            endJpeg(&jh);
            throw LIBRAW_EXCEPTION_IO_CORRUPT;
        }
        unsigned jwide = unsigned(jh.wide);
        if (!dng)
            jwide *= unsigned(jh.clrs);
        else if (imgdata.idata.filters)
            jwide *= unsigned(jh.clrs);
        if (dng && imgdata.idata.filters && u.tiff_samples == 2)
            jwide /= 2;
        // T.81 E.2.4, F.1.2.3: a restart interval ends at its restart marker as the scan ends at
        // its end marker, only the fill bits of its last byte between them. The processor's
        // reader seeks forward to the next marker, skipping whatever data is left: the interval
        // that ends before jrow must end where its marker follows, and that marker must be the
        // restart marker of its number (RST0 to RST7 in turn, B.2.1).
        // What follows the reader's place up to the next marker: the data bits left (those it
        // holds and those of the bytes it has not read) and that marker.
        auto segmentEnd = [&]() {
            LibRaw_abstract_datastream& input = *in.internal_data.input;
            const std::uint64_t at = std::uint64_t(input.tell());
            // A reader that met the marker has read its two bytes.
            const std::uint64_t from = tls->getbits.reset && at >= 2 ? at - 2 : at;
            MarkerAhead ahead =
                tiled ? markerAhead([&](std::uint64_t i) { return i < count ? int(bytes[i]) : -1; },
                                    from)
                      : markerAhead(
                            [&](std::uint64_t i) {
                                const unsigned char* b =
                                    blocks.span(i, 1, rawchecks::FileBlocks::kLarge);
                                return b ? int(*b) : -1;
                            },
                            from);
            if (!tiled)
                input.seek(INT64(at), SEEK_SET);
            ahead.bits += std::uint64_t(std::max(tls->getbits.vbits, 0));
            return ahead;
        };
        auto checkRestart = [&](unsigned jrow) {
            const MarkerAhead ahead = segmentEnd();
            const std::uint64_t interval =
                std::uint64_t(jrow) * unsigned(jh.wide) / unsigned(jh.restart);
            const std::string name = "restart interval " + std::to_string(interval);
            if (ahead.bits >= 8)
                fail(k,
                     "ends " + name + " " + std::to_string(ahead.bits) + " bits before its marker");
            const int expected = 0xd0 + int((interval - 1) % 8);
            if (ahead.marker != expected)
                fail(k, ahead.marker < 0
                            ? "lacks the restart marker after " + name
                            : "ends " + name + " at marker " + rawchecks::markerName(ahead.marker) +
                                  " where " + rawchecks::markerName(expected) + " belongs");
        };
        // After a line or a row of blocks (what, and its number counted from 1): the data errors
        // the processor noted while decoding it fail the tile, saying why.
        auto checkErrors = [&](int errorsBefore, const char* what, unsigned number) {
            if (error_count() == errorsBefore)
                return;
            std::string where = what;
            where += ' ';
            where += std::to_string(number);
            if (tls->getbits.vbits <= kAfterNoCode)
                noCode(k, where);
            if (tls->getbits.reset)
                endedEarly(k);
            // The processor's rows note a sample beyond the frame's precision (less the point
            // transform): no difference of T.81 H.1.2 gives one.
            fail(k, "decodes a sample beyond its " + std::to_string(jh.bits) + " bits (" + where +
                        ")");
        };
        try {
            if (jh.algo == 0xc1) {
                jh.vpred[0] = 16384;
                getBitHuff(this, -1, nullptr);
                const std::uint64_t across = unsigned(jh.wide) / 8;
                for (unsigned jrow = 0; jrow + 7 < unsigned(jh.high); jrow += 8) {
                    checkCancel();
                    // A block takes at least its DC code.
                    if (decodeEndedEarly((unsigned(jh.high) / 8 - jrow / 8) * across))
                        endedEarly(k);
                    const std::int64_t before = bitsRead();
                    const int errors = error_count();
                    for (unsigned jcol = 0; jcol + 7 < unsigned(jh.wide); jcol += 8) {
                        ljpegIdct(this, &jh);
                        ushort* rp = jh.idct;
                        const unsigned row = trow + jcol / tileWidth + jrow * 2;
                        const unsigned col = tcol + jcol % tileWidth;
                        for (unsigned i = 0; i < 16; i += 2)
                            for (unsigned j = 0; j < 8; j++)
                                adobeCopyPixel(this, row + i, col + j, &rp);
                    }
                    if (bitsRead() - before < std::int64_t(across))
                        endedEarly(k);
                    checkErrors(errors, "row of blocks", jrow / 8 + 1);
                }
            } else if (jh.algo == 0xc3) {
                // T.81 B.2.4.4: a restart interval of 0 means no restarts (the processor would
                // neither clear its predictors nor its bits at the first line).
                if (jh.restart == 0)
                    jh.restart = INT_MAX;
                // The rows at which the reader restarts its bits, as ljpeg_row decides them.
                auto restarts = [&](std::uint64_t jrow) {
                    return jrow * unsigned(jh.wide) % unsigned(jh.restart) == 0;
                };
                const std::uint64_t lineCodes =
                    std::uint64_t(unsigned(jh.wide)) * unsigned(jh.clrs);
                // The bits taken are counted over runs of lines, each line of a tile in memory
                // (asking where the file stands costs a system call), the last line alone too:
                // a reader that stopped stays stopped, so a tile that stopped shows it in its
                // last line. A run with a line that restarts the reader, which seeks forward to
                // its marker, is not counted: there the interval's end is checked instead.
                const unsigned linesCounted = tiled ? 1 : 16;
                const int predictor = jh.psv;
                std::int64_t runStart = 0;
                bool runRestarts = false;
                unsigned row = 0, col = 0;
                for (unsigned jrow = 0; jrow < unsigned(jh.high); jrow++) {
                    checkCancel();
                    if (jrow > 0 && !restarts(jrow) && tls->getbits.reset) {
                        std::uint64_t lines = 1;
                        while (jrow + lines < unsigned(jh.high) && !restarts(jrow + lines))
                            ++lines;
                        if (decodeEndedEarly(lines * lineCodes))
                            endedEarly(k);
                    }
                    if (jrow > 0 && restarts(jrow))
                        checkRestart(jrow);
                    const bool last = jrow + 1 == unsigned(jh.high);
                    if (jrow % linesCounted == 0 || last) {
                        if (jrow % linesCounted != 0) {
                            const std::int64_t now = bitsRead();
                            if (!runRestarts &&
                                now - runStart < std::int64_t(jrow % linesCounted * lineCodes))
                                endedEarly(k);
                        }
                        runStart = bitsRead();
                        runRestarts = false;
                    }
                    runRestarts = runRestarts || restarts(jrow);
                    const int errors = error_count();
                    // T.81 H.1.2.1: the first line after a restart is predicted from the left.
                    jh.psv = jrow > 0 && restarts(jrow) ? 1 : predictor;
                    ushort* rp = ljpegRow(this, int(jrow), &jh);
                    jh.psv = predictor;
                    const std::uint64_t runLines = last ? 1 : jrow % linesCounted + 1;
                    if ((last || runLines == linesCounted) && !runRestarts &&
                        bitsRead() - runStart < std::int64_t(runLines * lineCodes))
                        endedEarly(k);
                    checkErrors(errors, "line", jrow + 1);
                    const unsigned laid = dng && u.tiff_samples == 1 && jh.clrs > 1 &&
                                                  unsigned(jh.clrs) * jwide == rawWidth
                                              ? jwide * unsigned(jh.clrs)
                                              : jwide;
                    // T.81 H.1.2.1: the decoder shifts each sample left by the point transform.
                    if (pointTransform > 0) {
                        // As many samples as the pixels laid take, zeros past the line's.
                        shifted.assign(rp, rp + lineCodes);
                        for (ushort& v : shifted)
                            v = ushort(v << pointTransform);
                        shifted.resize(std::max<std::size_t>(
                                           lineCodes, std::size_t(laid) * (u.tiff_samples + 1)),
                                       0);
                        rp = shifted.data();
                    }
                    if (!dng) {
                        // The processor's loader lays one camera's lines from both ends in.
                        if (u.load_flags & 1)
                            stripRow = jrow & 1 ? std::int64_t(imgdata.sizes.height) - 1 - jrow / 2
                                                : jrow / 2;
                        for (unsigned jcol = 0; jcol < jwide; jcol++)
                            layStripSample(std::uint64_t(jrow) * jwide + jcol, rp[jcol]);
                        continue;
                    }
                    for (unsigned jcol = 0; jcol < laid; jcol++) {
                        adobeCopyPixel(this, trow + row, tcol + col, &rp);
                        if (++col >= tileWidth || col >= rawWidth)
                            row += 1 + (col = 0);
                    }
                }
            }
            if (tiled || !dng) {
                // T.81 F.1.2.3, B.2.1: only the fill bits of the last byte follow the last
                // code, then the end marker (the checks found it in the tile).
                const MarkerAhead end = segmentEnd();
                if (end.bits >= 8)
                    fail(k, "ends its last line " + std::to_string(end.bits) +
                                " bits before the end of its scan");
                if (end.marker != 0xd9)
                    fail(k, "ends its scan at marker " + rawchecks::markerName(end.marker) +
                                " where the end marker belongs");
            }
        } catch (const LibRaw_exceptions& x) {
            endJpeg(&jh);
            // The processor's reader ran out of the tile's bytes (it notes that as reading on
            // past the end of the file, which goes on): the tile ends before its data does.
            if (tiled && x == LIBRAW_EXCEPTION_IO_EOF) {
                if (tls->getbits.vbits <= kAfterNoCode)
                    noCode(k, "at the end of its bytes");
                endedEarly(k);
            }
            throw;
        } catch (...) {
            endJpeg(&jh);
            throw;
        }
        if (!tiled)
            file->seek(save + 4, SEEK_SET);
        if ((tcol += tileWidth) >= rawWidth)
            trow += tileLength + (tcol = 0);
        endJpeg(&jh);
    }
}
