/*
 * Checks a JPEG stream against T.81 marker by marker and decodes its one scan, keeping the first
 * problem it finds. walk builds a Walker, whose run reads segments from SOI up to the first SOS.
 * Along the way, segment stores the Huffman and quantization tables and the restart interval,
 * frame records the single frame header, and scan checks the scan header against both. run then
 * reads the entropy-coded data through Bits, which unstuffs 0xFF 00 and stops at any marker, using
 * decodeLossless or decodeDct by frame type. Both decoders call endSegment at each restart
 * interval and at the end, and every check reports through fail, so a Walk with an empty problem
 * holds samples and end.
 */
#include "ScanWalk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace scanwalk {

namespace {

// Formats a marker code as its two bytes in hex with the leading 0xFF fixed, so marker 0xC4 gives
// "0xFFC4"; only the low 8 bits are used.
std::string hex(unsigned marker)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0xFF") + digits[marker >> 4 & 15] + digits[marker & 15];
}

// A Huffman table as T.81 C.2 and F.2.2.3 give it: the codes of each length from the first one
// up, and where their values start in HUFFVAL.
struct Huffman {
    // Set only by a successful build; scan refuses a table id whose entry is still false.
    bool defined = false;
    // Indexed by code length 1 to 16, with slot 0 unused. mincode and maxcode bound that length's
    // codes, and maxcode -1 means it has none. valptr is the index in values of the first code's
    // value.
    std::array<int, 17> mincode{}, maxcode{}, valptr{};
    std::vector<unsigned char> values;
};

// False when BITS gives more codes of a length than the codes left for it (C.2 would assign a
// code of more bits than its length).
bool build(Huffman* h, const unsigned char* bits, const unsigned char* values, std::size_t n)
{
    h->values.assign(values, values + n);
    int code = 0, k = 0;
    // Codes are assigned in order: each length starts after the last code of the previous length,
    // shifted left one bit. With one code of length 1 and two of length 2, length 1 takes code 0
    // and code becomes 2 after the shift. Length 2 then takes codes 2 and 3, and code becomes 4,
    // which equals 1 << 2 and is still allowed.
    for (int length = 1; length <= 16; ++length) {
        const int count = bits[length - 1];
        h->maxcode[std::size_t(length)] = -1;
        if (count > 0) {
            h->valptr[std::size_t(length)] = k;
            h->mincode[std::size_t(length)] = code;
            code += count;
            k += count;
            h->maxcode[std::size_t(length)] = code - 1;
            if (code > 1 << length)
                return false;
        }
        code <<= 1;
    }
    // Reached only when every length fits. Each length's maxcode is rewritten, so a table id
    // defined again reads lengths absent from its new BITS as empty.
    h->defined = true;
    return true;
}

struct Component {
    // h and v are the sampling factors and tq the quantization table the frame names; frame
    // accepts only h = v = 1 and tq 0 to 3.
    unsigned id = 0, h = 0, v = 0, tq = 0;
};

// The entropy-coded data of a scan (F.2.2.5): a byte 0xFF followed by 0 is a data byte; one
// followed by anything else starts a marker (0xFF bytes before it are fill bytes), where the
// data ends.
class Bits {
public:
    // at is the offset of the first entropy-coded byte; no bits are held until the first call to
    // bit.
    Bits(const unsigned char* d, std::size_t n, std::size_t at) : d_(d), n_(n), at_(at) {}

    // The next bit; false when the data ends first.
    bool bit(unsigned* b)
    {
        if (held_ == 0 && !load())
            return false;
        *b = byte_ >> --held_ & 1u;
        return true;
    }
    // The next n bits (F.2.2.4 RECEIVE); false when the data ends first.
    bool receive(unsigned n, unsigned* v)
    {
        *v = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = 0;
            if (!bit(&b))
                return false;
            *v = *v << 1 | b;
        }
        return true;
    }
    // The value of the next code of table h (F.2.2.3 DECODE): 1, 0 when the data ends first, -1
    // when no code of 16 bits or fewer matches.
    int decode(const Huffman& h, unsigned* value)
    {
        unsigned b = 0;
        if (!bit(&b))
            return 0;
        // code grows one bit per length and is compared with that length's range, and lengths
        // whose maxcode is -1 are passed over. With code 0 at length 1 and codes 2 and 3 at length
        // 2, bits 1 then 0 give code 1 at length 1, which is above maxcode 0. They then give code
        // 2 at length 2, whose value is values[valptr[2]].
        int code = int(b);
        for (std::size_t length = 1;; ++length) {
            if (h.maxcode[length] >= 0 && code <= h.maxcode[length] && code >= h.mincode[length]) {
                const std::size_t i = std::size_t(h.valptr[length] + code - h.mincode[length]);
                if (i >= h.values.size())
                    return -1;
                *value = h.values[i];
                return 1;
            }
            if (length == 16)
                return -1;
            if (!bit(&b))
                return 0;
            code = code << 1 | int(b);
        }
    }
    // The end of an entropy-coded segment: the bits of the last byte not yet taken (its fill
    // bits), and the coded bits of any data bytes after it, before the marker.
    std::uint64_t bitsLeft()
    {
        // Since load never steps past a marker, the reader afterwards stands on its 0xFF, where
        // marker reads it. Three untaken bits plus one more data byte give 11.
        std::uint64_t left = held_;
        held_ = 0;
        while (load())
            left += 8;
        held_ = 0;
        return left;
    }
    // The marker where the data ends, past its fill bytes (its second byte); -1 at the end of
    // the bytes. The reader then stands after it.
    int marker()
    {
        std::size_t at = at_;
        // In a run of 0xFF bytes only the last starts the marker; the ones before it are fill.
        while (at + 1 < n_ && d_[at] == 0xFF && d_[at + 1] == 0xFF)
            ++at;
        if (at + 1 >= n_ || d_[at] != 0xFF)
            return -1;
        at_ = at + 2;
        return d_[at + 1];
    }
    std::size_t at() const { return at_; }

private:
    bool load()
    {
        // Stops without moving at the end of the bytes and at any 0xFF not followed by 0, so a
        // marker is never read as data. 0xFF 00 yields the byte 0xFF and skips both bytes.
        if (at_ >= n_ || (d_[at_] == 0xFF && (at_ + 1 >= n_ || d_[at_ + 1] != 0)))
            return false;
        byte_ = d_[at_];
        at_ += byte_ == 0xFF ? 2 : 1;
        held_ = 8;
        return true;
    }

    const unsigned char* d_;
    std::size_t n_, at_;
    unsigned byte_ = 0, held_ = 0;
};

// F.2.2.1 EXTEND.
int extend(unsigned v, unsigned t)
{
    // With t = 3, v = 2 is below 4, so it gives 2 - 8 + 1 = -5, while v = 5 gives 5. t = 0 gives
    // 0, with no bits received.
    return t == 0 ? 0 : v < 1u << (t - 1) ? int(v) - (1 << t) + 1 : int(v);
}

class Walker {
public:
    Walker(const unsigned char* d, std::size_t n) : d_(d), n_(n) {}
    Walk run();

private:
    bool segment(unsigned marker, const unsigned char* s, std::size_t length);
    bool frame(unsigned marker, const unsigned char* s, std::size_t length);
    bool scan(const unsigned char* s, std::size_t length);
    void decodeLossless(Bits& bits);
    void decodeDct(Bits& bits);
    // The end of restart interval n (counted from 1) or, with n 0, of the scan: fill bits only,
    // then its marker.
    bool endSegment(Bits& bits, std::uint64_t n);
    // Keeps only the first problem and returns false, so each check can end with return fail(...).
    bool fail(const std::string& why)
    {
        if (w_.problem.empty())
            w_.problem = why;
        return false;
    }

    const unsigned char* d_;
    std::size_t n_;
    Walk w_;
    // Indexed by table id 0 to 3 as DHT segments and scan headers name them. quant_ holds each
    // table's 64 values in coded order, and quantBits_ stays -1 until a DQT defines that table.
    std::array<Huffman, 4> dc_, ac_;
    std::array<std::array<unsigned, 64>, 4> quant_{};
    std::array<int, 4> quantBits_{-1, -1, -1, -1};
    // In frame header order. scan requires the scan to name the components in this same order, so
    // index c means one component in scanTables_, components_ and dcPred.
    std::vector<Component> components_;
    std::vector<unsigned> scanTables_;  // per component: DC table << 4 | AC table
};

Walk Walker::run()
{
    // Only SOI, the bytes 0xFF 0xD8, may start the stream.
    if (n_ < 2 || d_[0] != 0xFF || d_[1] != 0xD8) {
        fail("does not start with the start-of-image marker (B.2.1)");
        return w_;
    }
    std::size_t at = 2;
    for (;;) {
        while (at + 1 < n_ && d_[at] == 0xFF && d_[at + 1] == 0xFF)
            ++at;  // fill bytes (B.1.1.2)
        // Four bytes are needed: the marker and its two-byte length.
        if (at + 4 > n_ || d_[at] != 0xFF) {
            fail("has no marker where a marker segment belongs (B.1.1.2)");
            return w_;
        }
        const unsigned marker = d_[at + 1];
        // The length counts its own two bytes but not the marker, so a DRI segment has length 4. s
        // then points past the length field, and length - 2 bytes are handed on.
        const std::size_t length = std::size_t(d_[at + 2]) << 8 | d_[at + 3];
        // EOI, RSTn, TEM and a second SOI have no place before the scan; any other marker goes to
        // scan or segment.
        if (marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 ||
            marker == 0xD8) {
            fail("holds marker " + hex(marker) + " before its scan (B.2.1)");
            return w_;
        }
        if (length < 2 || at + 2 + length > n_) {
            fail("holds a segment of marker " + hex(marker) + " whose length runs past its bytes");
            return w_;
        }
        const unsigned char* s = d_ + at + 4;
        at += 2 + length;
        if (marker == 0xDA) {
            // The byte after the scan header, where the entropy-coded data begins. The loop ends
            // at the first SOS, so no second scan is looked for.
            w_.scanAt = at;
            if (!scan(s, length - 2))
                return w_;
            break;
        }
        if (!segment(marker, s, length - 2))
            return w_;
    }
    // Reached only when every header passed. 0xC3 is the lossless frame, and the other accepted
    // types, 0xC0 and 0xC1, are DCT-based.
    Bits bits(d_, n_, w_.scanAt);
    if (w_.frameType == 0xC3)
        decodeLossless(bits);
    else
        decodeDct(bits);
    if (w_.problem.empty())
        w_.end = bits.at();
    return w_;
}

bool Walker::segment(unsigned marker, const unsigned char* s, std::size_t length)
{
    // SOF0, SOF1 and SOF3 are the frames taken. The rest of 0xC0 to 0xCF are other frame types,
    // except 0xC4 (DHT), 0xC8 and 0xCC.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC3)
        return frame(marker, s, length);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return fail("holds a frame of marker " + hex(marker) + ", which the walk does not take");
    switch (marker) {
        case 0xC4:  // B.2.4.2
            // One segment may hold several tables. Each has one byte of class and id, 16 counts,
            // and then its values, and p steps from table to table until length is used up.
            for (std::size_t p = 0; p < length;) {
                const unsigned tc = s[p] >> 4, th = s[p] & 15;
                if (tc > 1 || th > 3 || p + 17 > length)
                    return fail("holds a Huffman table segment out of its bounds (B.2.4.2)");
                std::size_t count = 0;
                for (std::size_t i = 0; i < 16; ++i)
                    count += s[p + 1 + i];
                // Tables with more than 256 values, or with values past the segment, end the walk
                // before build reads them.
                if (count > 256 || p + 17 + count > length)
                    return fail("holds a Huffman table segment out of its bounds (B.2.4.2)");
                // A later table of the same class and id replaces the earlier one.
                Huffman& h = (tc == 0 ? dc_ : ac_)[th];
                if (!build(&h, s + p + 1, s + p + 17, count))
                    return fail("holds a Huffman table whose code lengths overflow (C.2)");
                p += 17 + count;
            }
            return true;
        case 0xDB:  // B.2.4.1
            for (std::size_t p = 0; p < length;) {
                const unsigned pq = s[p] >> 4, tq = s[p] & 15;
                // Pq 0 gives 64 one-byte values and Pq 1 gives 64 big-endian two-byte values.
                const std::size_t bytes = pq == 0 ? 64 : 128;
                if (pq > 1 || tq > 3 || p + 1 + bytes > length)
                    return fail("holds a quantization table segment out of its bounds (B.2.4.1)");
                for (std::size_t k = 0; k < 64; ++k) {
                    const unsigned q =
                        pq == 0 ? s[p + 1 + k] : unsigned(s[p + 1 + 2 * k]) << 8 | s[p + 2 + 2 * k];
                    if (q == 0)
                        return fail("holds a quantization value of 0 (B.2.4.1)");
                    quant_[tq][k] = q;
                }
                // Recorded so that scan can refuse 16-bit tables for 8-bit frames and names of
                // undefined tables.
                quantBits_[tq] = pq == 0 ? 8 : 16;
                p += 1 + bytes;
            }
            return true;
        case 0xDD:  // B.2.4.4
            if (length != 2)
                return fail("holds a restart interval segment of another length (B.2.4.4)");
            // An interval of 0 leaves restarts off, since both decoders test it before counting.
            w_.restartInterval = unsigned(s[0]) << 8 | s[1];
            return true;
        case 0xDC:
            return fail("holds a DNL segment, which the walk does not take");
    }
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
        return true;  // application data and comments
    return fail("holds marker " + hex(marker) + ", which is no segment before a scan (B.1.1.3)");
}

bool Walker::frame(unsigned marker, const unsigned char* s, std::size_t length)
{
    // Only one frame is taken; a stream with a second frame header fails here.
    if (w_.frameType != 0)
        return fail("holds a second frame header");
    if (length < 6)
        return fail("holds a frame header out of its bounds (B.2.2)");
    w_.frameType = marker;
    w_.precision = s[0];
    w_.lines = unsigned(s[1]) << 8 | s[2];
    w_.width = unsigned(s[3]) << 8 | s[4];
    w_.components = s[5];
    // Six bytes of header plus three per component: id, both sampling factors in one byte, and
    // quantization table.
    if (length != 6 + 3 * std::size_t(w_.components))
        return fail("holds a frame header whose length is not that of its components (B.2.2)");
    const bool lossless = marker == 0xC3;
    // Lossless frames take 2 to 16 bits, SOF0 only 8, and SOF1 8 or 12. For SOF1 at 12 bits, 12 !=
    // 8 holds, but the marker is not 0xC0 and the precision is 12, so the condition is false and
    // the frame passes.
    if (lossless ? w_.precision < 2 || w_.precision > 16
                 : w_.precision != 8 && (marker == 0xC0 || w_.precision != 12))
        return fail("holds a frame of " + std::to_string(w_.precision) + "-bit samples (B.2.2)");
    if (w_.lines == 0)
        return fail("holds a frame of no lines (its DNL segment the walk does not take)");
    if (w_.width == 0 || w_.components == 0)
        return fail("holds a frame of no samples (B.2.2)");
    for (unsigned c = 0; c < w_.components; ++c) {
        const unsigned char* p = s + 6 + 3 * c;
        Component comp{p[0], unsigned(p[1] >> 4), unsigned(p[1] & 15), p[2]};
        for (const Component& o : components_)
            if (o.id == comp.id)
                return fail("holds two components of one identifier (B.2.2)");
        if (comp.h != 1 || comp.v != 1)
            return fail("samples a component other than 1 x 1, which the walk does not take");
        // Lossless frames are not quantized, so their Tq must be 0.
        if (comp.tq > 3 || (lossless && comp.tq != 0))
            return fail("names quantization table " + std::to_string(comp.tq) + " (B.2.2)");
        components_.push_back(comp);
    }
    return true;
}

bool Walker::scan(const unsigned char* s, std::size_t length)
{
    if (w_.frameType == 0)
        return fail("starts its scan before its frame (B.2.1)");
    // The header is ns, two bytes per component, and then Ss, Se and Ah/Al: 1 + 2ns + 3 = 4 + 2ns
    // bytes, which is 6 for one component.
    const std::size_t ns = length > 0 ? s[0] : 0;
    if (ns < 1 || ns > 4 || length != 4 + 2 * ns)
        return fail("holds a scan header out of its bounds (B.2.3)");
    if (ns != components_.size())
        return fail("codes " + std::to_string(ns) + " of its " +
                    std::to_string(components_.size()) +
                    " components in its scan, where the walk takes one scan of all");
    const bool lossless = w_.frameType == 0xC3;
    for (std::size_t i = 0; i < ns; ++i) {
        const unsigned cs = s[1 + 2 * i], td = s[2 + 2 * i] >> 4, ta = s[2 + 2 * i] & 15;
        if (cs != components_[i].id)
            return fail("codes its components in another order than its frame (B.2.3)");
        // Baseline (SOF0) may name tables 0 and 1 only; the other frames may name 0 to 3.
        const unsigned most = w_.frameType == 0xC0 ? 1 : 3;
        if (td > most || ta > most || (lossless && ta != 0))
            return fail("names Huffman tables out of range (B.2.3)");
        // Lossless scans use DC tables only, so their AC table id must be 0 and need not be
        // defined.
        if (!dc_[td].defined || (!lossless && !ac_[ta].defined))
            return fail("names a Huffman table it does not define (B.2.4.2)");
        if (!lossless) {
            const int qb = quantBits_[components_[i].tq];
            if (qb < 0)
                return fail("names a quantization table it does not define (B.2.4.1)");
            if (w_.precision == 8 && qb == 16)
                return fail("quantizes 8-bit samples with 16-bit values (B.2.4.1)");
        }
        scanTables_.push_back(td << 4 | ta);
    }
    const unsigned ss = s[1 + 2 * ns], se = s[2 + 2 * ns], ah = s[3 + 2 * ns] >> 4,
                   al = s[3 + 2 * ns] & 15;
    if (lossless) {
        // Ss is the predictor, 1 to 7. Al is the point transform, which must leave at least one
        // bit of precision.
        if (ss < 1 || ss > 7 || se != 0 || ah != 0 || al >= w_.precision)
            return fail("holds a lossless scan of predictor " + std::to_string(ss) +
                        " and point transform " + std::to_string(al) + " (B.2.3, H.1.2.1)");
        w_.predictor = ss;
        w_.pointTransform = al;
    } else if (ss != 0 || se != 63 || ah != 0 || al != 0) {
        return fail("holds a sequential scan of spectral selection " + std::to_string(ss) + " to " +
                    std::to_string(se) + " (B.2.3)");
    }
    return true;
}

bool Walker::endSegment(Bits& bits, std::uint64_t n)
{
    const std::string what =
        n == 0 ? std::string("its scan") : "restart interval " + std::to_string(n);
    const std::uint64_t left = bits.bitsLeft();
    // Eight or more bits left means at least one whole data byte went undecoded.
    if (left >= 8)
        return fail("ends " + what + " " + std::to_string(left) + " bits before its marker");
    const int marker = bits.marker();
    // Restart markers cycle from RST0 to RST7, so interval 1 ends at 0xD0, and interval 9 ends at
    // 0xD0 again because (9 - 1) % 8 is 0.
    const int expected = n == 0 ? 0xD9 : int(0xD0 + (n - 1) % 8);
    if (marker != expected)
        return fail("ends " + what +
                    (marker < 0 ? " without a marker" : " at " + hex(unsigned(marker))) +
                    " where " + hex(unsigned(expected)) + " belongs (B.2.1, E.1.4)");
    return true;
}

void Walker::decodeLossless(Bits& bits)
{
    const unsigned nc = w_.components, width = w_.width, pt = w_.pointTransform;
    // The bits each decoded sample must fit before the point transform shifts it back up: a 12-bit
    // frame with pt 2 leaves 10.
    const unsigned p = w_.precision - pt;
    // lines x width x nc samples, each position's components together.
    std::vector<std::uint16_t> s(std::size_t(w_.lines) * width * nc);
    auto at = [&](std::uint64_t y, std::uint64_t x, unsigned c) -> int {
        return s[std::size_t((y * width + x) * nc + c)];
    };
    const std::uint64_t interval = w_.restartInterval;
    std::uint64_t startLine = 0, startColumn = 0, restarts = 0;
    for (std::uint64_t y = 0; y < w_.lines; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t mcu = y * width + x;
            // With 1 x 1 sampling each MCU is one sample of every component, so the interval
            // counts positions. With interval 64 and width 64, a restart comes before every line
            // after the first.
            if (interval && mcu > 0 && mcu % interval == 0) {
                if (!endSegment(bits, ++restarts))
                    return;
                // Decoding resumes after the restart marker with no bits held.
                bits = Bits(d_, n_, bits.at());
                // Prediction restarts at the interval's first sample, as at the first sample of
                // the scan.
                startLine = y;
                startColumn = x;
            }
            for (unsigned c = 0; c < nc; ++c) {
                auto where = [y] { return " (line " + std::to_string(y + 1) + ")"; };
                unsigned t = 0, v = 0;
                const int got = bits.decode(dc_[scanTables_[c] >> 4], &t);
                if (got <= 0) {
                    fail(got == 0 ? "ends before its last sample" + where()
                                  : "holds a code its Huffman table does not define" + where());
                    return;
                }
                // No category exceeds 16, and category 16 stands for the difference 32768 with no
                // further bits.
                if (t > 16) {
                    fail("codes difference category " + std::to_string(t) + where() + " (H.1.2.2)");
                    return;
                }
                if (t < 16 && !bits.receive(t, &v)) {
                    fail("ends before its last sample" + where());
                    return;
                }
                const int diff = t == 16 ? 32768 : extend(v, t);
                // H.1.2.1: the predictions, the first line of the scan and of each restart
                // interval from the left, the first column from above (written out here, apart
                // from the DNG writer's, so that the two are held to each other).
                int predicted = 0;
                // The first sample of the scan or of an interval is predicted from half the range:
                // 1 << (p - 1), which is 2048 for p 12.
                if (y == startLine && x == startColumn)
                    predicted = 1 << (p - 1);
                else if (y == startLine)
                    predicted = at(y, x - 1, c);
                else if (x == 0)
                    predicted = at(y - 1, 0, c);
                else {
                    const int ra = at(y, x - 1, c), rb = at(y - 1, x, c), rc = at(y - 1, x - 1, c);
                    const int predictions[] = {0,
                                               ra,
                                               rb,
                                               rc,
                                               ra + rb - rc,
                                               ra + ((rb - rc) >> 1),
                                               rb + ((ra - rc) >> 1),
                                               (ra + rb) / 2};
                    // The predictor is Ss, from 1 to 7, so entry 0 is never chosen.
                    predicted = predictions[w_.predictor];
                }
                // The sum is taken modulo 2^16 and must then fit p bits. With p 12, a prediction
                // of 4000 and a difference of 200 give 4200, which is 4096 or more and fails.
                const unsigned value = unsigned(predicted + diff) & 0xFFFF;
                if (value >> p != 0) {
                    fail("decodes a sample beyond its " + std::to_string(p) + " bits" + where());
                    return;
                }
                s[std::size_t((y * width + x) * nc + c)] = std::uint16_t(value);
            }
        }
    // All samples are decoded, so the scan must end with only fill bits and then EOI.
    if (!endSegment(bits, 0))
        return;
    // The shift by the point transform restores the sample scale, so stored samples are multiples
    // of 1 << pt.
    for (std::uint16_t& v : s)
        v = std::uint16_t(v << pt);
    w_.samples = std::move(s);
}

void Walker::decodeDct(Bits& bits)
{
    // Maps each coefficient's position in coded order to its index in the 8 x 8 block, row by row.
    static const unsigned char zigzag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    // F.1.2.1.1, F.1.2.2.1: the categories of DC differences and AC coefficients.
    const unsigned dcMost = w_.precision == 8 ? 11 : 15, acMost = w_.precision == 8 ? 10 : 14;
    // Blocks per row and per column, rounded up: a width of 65 needs 9 blocks across.
    const unsigned across = (w_.width + 7) / 8, down = (w_.lines + 7) / 8;
    const std::uint64_t blocks = std::uint64_t(across) * down;
    // top is the largest sample and shift is the level shift: 255 and 128 for 8-bit frames.
    const int top = (1 << w_.precision) - 1, shift = 1 << (w_.precision - 1);
    std::vector<std::uint16_t> out(std::size_t(w_.lines) * w_.width);
    // One DC predictor per component, starting at 0 and reset to 0 at each restart.
    std::vector<int> dcPred(components_.size(), 0);
    const double pi = std::acos(-1.0);
    std::uint64_t restarts = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        // Each block index is one MCU, one block per component, since all components are sampled 1
        // x 1.
        if (w_.restartInterval && b > 0 && b % w_.restartInterval == 0) {
            if (!endSegment(bits, ++restarts))
                return;
            bits = Bits(d_, n_, bits.at());
            std::fill(dcPred.begin(), dcPred.end(), 0);
        }
        auto where = [b, blocks] {
            return " (DCT block " + std::to_string(b + 1) + " of " + std::to_string(blocks) + ")";
        };
        for (std::size_t c = 0; c < components_.size(); ++c) {
            std::array<int, 64> zz{};
            unsigned t = 0, v = 0;
            int got = bits.decode(dc_[scanTables_[c] >> 4], &t);
            if (got <= 0) {
                fail(got == 0 ? "ends before its last block" + where()
                              : "holds a code its Huffman table does not define" + where());
                return;
            }
            if (t > dcMost) {
                fail("codes DC difference category " + std::to_string(t) + where() +
                     " (F.1.2.1.1)");
                return;
            }
            if (!bits.receive(t, &v)) {
                fail("ends before its last block" + where());
                return;
            }
            // DC values are coded as differences from the previous block of the same component.
            dcPred[c] += extend(v, t);
            zz[0] = dcPred[c];
            for (unsigned k = 1; k < 64;) {
                unsigned rs = 0;
                // Each AC symbol holds a zero run in its high four bits and a size in its low
                // four. 0x32 skips three zeros and then reads a 2-bit coefficient, 0x00 ends the
                // block, and 0xF0 skips 16 zeros: run 15, then the ++k below.
                got = bits.decode(ac_[scanTables_[c] & 15], &rs);
                if (got <= 0) {
                    fail(got == 0 ? "ends before its last block" + where()
                                  : "holds a code its Huffman table does not define" + where());
                    return;
                }
                const unsigned r = rs >> 4, size = rs & 15;
                if (size == 0 && r == 0)
                    break;  // end of block
                if (size == 0 && r != 15) {
                    fail("codes AC symbol " + std::to_string(rs) + ", which is none" + where());
                    return;
                }
                // A run of 16 zeros that reaches the 64th coefficient ends the block, as
                // libjpeg's decoder takes it.
                if (k + r > 63) {
                    fail("codes coefficients past the 64th" + where());
                    return;
                }
                k += r;
                if (size > 0) {
                    if (size > acMost) {
                        fail("codes AC category " + std::to_string(size) + where() +
                             " (F.1.2.2.1)");
                        return;
                    }
                    if (!bits.receive(size, &v)) {
                        fail("ends before its last block" + where());
                        return;
                    }
                    zz[k] = extend(v, size);
                }
                ++k;
            }
            // Only the first component is reconstructed; the others are decoded to check their
            // codes and keep the bit position.
            if (c != 0)
                continue;
            // A.3.3 in double precision, dequantized (F.2.1.4), level-shifted and clamped
            // (A.3.1).
            const std::array<unsigned, 64>& q = quant_[components_[c].tq];
            // q[k] and zz[k] are both in coded order, so they multiply directly, and zigzag places
            // the product in the block.
            double coefficients[64];
            for (unsigned k = 0; k < 64; ++k)
                coefficients[zigzag[k]] = double(zz[k]) * q[k];
            const std::uint64_t bx = b % across * 8, by = b / across * 8;
            for (unsigned y = 0; y < 8; ++y)
                for (unsigned x = 0; x < 8; ++x) {
                    double sum = 0;
                    for (unsigned vv = 0; vv < 8; ++vv)
                        for (unsigned u = 0; u < 8; ++u)
                            sum += (u ? 1 : std::sqrt(0.5)) * (vv ? 1 : std::sqrt(0.5)) *
                                   coefficients[vv * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) *
                                   std::cos((2 * y + 1) * vv * pi / 16);
                    // The double sum times 1/4 is the sample before the level shift. Adding shift
                    // and rounding to nearest gives the sample, which is clamped to 0 to top
                    // below.
                    const long value = std::lround(sum / 4 + shift);
                    // Edge blocks reach past the image when width or lines is not a multiple of 8,
                    // and those samples are dropped.
                    if (by + y < w_.lines && bx + x < w_.width)
                        out[std::size_t((by + y) * w_.width + bx + x)] =
                            std::uint16_t(std::clamp<long>(value, 0, top));
                }
        }
    }
    // Every block is decoded, so the scan must end with only fill bits and then EOI.
    if (!endSegment(bits, 0))
        return;
    w_.samples = std::move(out);
}

}  // namespace

Walk walk(const unsigned char* data, std::size_t size)
{
    // Each call builds a new Walker, so no tables or state carry from one stream to the next.
    return Walker(data, size).run();
}

}  // namespace scanwalk
