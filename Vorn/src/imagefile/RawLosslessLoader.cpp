// The processor's loader of lossless-JPEG DNG data, run here so that a tile whose decode ends
// early fails. The processor's bit reader stops at the first marker it meets (or at the end of
// the file) and from then on yields zero bits; and it takes a bit pattern that is no code of
// the table (data out of step after a damaged byte) as a code of no bits. Either way it decodes
// differences of 0 from then on: a damaged tile would be laid as one flat colour after the
// damage, without a word. Every Huffman code takes at least one bit (T.81 C), so lines that
// took fewer bits than they have codes, or a line that starts with fewer bits left than the
// tile's codes need once the reader has met a marker, were not decoded from their data. Between
// lines this loader looks at the reader's state; everything else is the processor's own code, in
// its order, so that a good file's samples are the processor's.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "imagefile/RawDecoderInternal.h"

namespace librawroutines {

// The processor's lossless-JPEG routines. The library exports them, but only its own build's
// headers declare them; they are called on the processor as its members are (the object first).
int ljpegStart(LibRaw* self, jhead* jh, int infoOnly) __asm__("_ZN6LibRaw11ljpeg_startEP5jheadi");
void ljpegEnd(LibRaw* self, jhead* jh) __asm__("_ZN6LibRaw9ljpeg_endEP5jhead");
ushort* ljpegRow(LibRaw* self, int jrow, jhead* jh) __asm__("_ZN6LibRaw9ljpeg_rowEiP5jhead");
void ljpegIdct(LibRaw* self, jhead* jh) __asm__("_ZN6LibRaw10ljpeg_idctEP5jhead");
unsigned getBitHuff(LibRaw* self, int bits, ushort* huff) __asm__("_ZN6LibRaw10getbithuffEiPt");
void adobeCopyPixel(LibRaw* self, unsigned row, unsigned col,
                    ushort** rp) __asm__("_ZN6LibRaw16adobe_copy_pixelEjjPPt");

}  // namespace librawroutines

using namespace librawroutines;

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

void RawDecoder::Engine::loadLosslessDng()
{
    libraw_internal_data_t& in = *get_internal_data_pointer();
    const unpacker_data_t& u = in.unpacker_data;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const unsigned rawWidth = sz.raw_width, rawHeight = sz.raw_height;
    const unsigned tileWidth = u.tile_width, tileLength = u.tile_length;
    const bool tiled = tileLength < INT_MAX;
    const DngShot shot(*this);
    const std::uint64_t pieces =
        tiled && tileWidth > 0 && tileLength > 0
            ? (std::uint64_t(rawWidth) + tileWidth - 1) / tileWidth *
                  ((std::uint64_t(rawHeight) + tileLength - 1) / tileLength)
            : 1;
    // The processor notes a data error where its reader runs out of bits after a marker; the
    // tile's reason then says what happened instead.
    const bool reasonOpen = owner_.dataError_.empty();
    auto endedEarly = [&](std::uint64_t k) {
        if (reasonOpen)
            owner_.dataError_ = owner_.path_ + ": " +
                                (tiled ? "tile " + std::to_string(k + 1) + " of " +
                                             std::to_string(pieces) + " of the raw data"
                                       : std::string("the raw data's lossless JPEG")) +
                                " ends before its last line";
        throw LIBRAW_EXCEPTION_IO_CORRUPT;
    };

    unsigned trow = 0, tcol = 0;
    for (std::uint64_t k = 0; trow < rawHeight; ++k) {
        checkCancel();
        LibRaw_abstract_datastream& file = *in.internal_data.input;
        const unsigned save = unsigned(file.tell());
        if (tiled) {
            unsigned char b[4] = {0xff, 0xff, 0xff, 0xff};
            file.read(b, 1, 4);
            const unsigned offset = u.order == 0x4949
                                        ? b[0] | b[1] << 8 | b[2] << 16 | unsigned(b[3]) << 24
                                        : unsigned(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
            file.seek(INT64(offset), SEEK_SET);
        }
        jhead jh;
        if (!ljpegStart(this, &jh, 0))
            break;
        unsigned jwide = unsigned(jh.wide);
        if (imgdata.idata.filters)
            jwide *= unsigned(jh.clrs);
        if (imgdata.idata.filters && u.tiff_samples == 2)
            jwide /= 2;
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
                    if (bitsRead() - before < std::int64_t(across) ||
                        (error_count() != errors && tls->getbits.reset &&
                         jrow + 15 < unsigned(jh.high)))
                        endedEarly(k);
                }
            } else if (jh.algo == 0xc3) {
                // The rows at which the reader restarts its bits, as ljpeg_row decides them.
                auto restarts = [&](std::uint64_t jrow) {
                    return jh.restart != 0 && jrow * unsigned(jh.wide) % unsigned(jh.restart) == 0;
                };
                const std::uint64_t lineCodes =
                    std::uint64_t(unsigned(jh.wide)) * unsigned(jh.clrs);
                constexpr unsigned kLinesCounted = 16;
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
                    // The bits taken are counted over runs of lines (the file's position costs
                    // a system call), the last line alone too: a reader that stopped stays
                    // stopped, so a tile that stopped shows it in its last line. A run with a
                    // line that restarts the reader, which seeks back to find its marker, is not
                    // counted.
                    const bool last = jrow + 1 == unsigned(jh.high);
                    if (jrow % kLinesCounted == 0 || last) {
                        if (jrow % kLinesCounted != 0) {
                            const std::int64_t now = bitsRead();
                            if (!runRestarts &&
                                now - runStart < std::int64_t(jrow % kLinesCounted * lineCodes))
                                endedEarly(k);
                        }
                        runStart = bitsRead();
                        runRestarts = false;
                    }
                    runRestarts = runRestarts || restarts(jrow);
                    const int errors = error_count();
                    ushort* rp = ljpegRow(this, int(jrow), &jh);
                    const std::uint64_t runLines = last ? 1 : jrow % kLinesCounted + 1;
                    if (((last || runLines == kLinesCounted) && !runRestarts &&
                         bitsRead() - runStart < std::int64_t(runLines * lineCodes)) ||
                        (error_count() != errors && tls->getbits.reset &&
                         jrow + 1 < unsigned(jh.high)))
                        endedEarly(k);
                    const unsigned laid =
                        u.tiff_samples == 1 && jh.clrs > 1 && unsigned(jh.clrs) * jwide == rawWidth
                            ? jwide * unsigned(jh.clrs)
                            : jwide;
                    for (unsigned jcol = 0; jcol < laid; jcol++) {
                        adobeCopyPixel(this, trow + row, tcol + col, &rp);
                        if (++col >= tileWidth || col >= rawWidth)
                            row += 1 + (col = 0);
                    }
                }
            }
        } catch (...) {
            ljpegEnd(this, &jh);
            throw;
        }
        in.internal_data.input->seek(INT64(save + 4), SEEK_SET);
        if ((tcol += tileWidth) >= rawWidth)
            trow += tileLength + (tcol = 0);
        ljpegEnd(this, &jh);
    }
}
