// DNG files of the shapes a writer may choose, written by the DNG writer to the letter of TIFF
// 6.0, DNG 1.4 and T.81 (lossless-JPEG tiles of any frame shape, components, precision,
// predictor, point transform, restart interval, Huffman table, fill bytes, edge frames and
// padding; extended sequential DCT tiles; uncompressed tiles and strips), Canon CR2 files written
// by the CR2 writer (one lossless JPEG, in one strip or several, laid in one to three slices, of
// two or four components, any precision, predictor, point transform and restart interval), seeded
// damaged copies of them, and the one rule the raw decoder is held to on each: it saves a picture
// only where the strict T.81 walk (ScanWalk.h) finds every tile's or strip's scan valid (and a
// CR2's slices lay its samples), and that picture equals the one of the file's uncompressed twin
// (the same picture in one uncompressed strip) wherever the decoder lays the variant out right;
// files at the boundaries of a strip against its picture, the strips beside it and the file's end
// (CR2s and Kodak files of compression 262) are saved as their twin on the right side of each
// boundary and refused, naming what is the matter, on the other. The suite holds a table of
// variants to it; the raw variants sweep (bench/raw_variants.cpp) holds many seeded ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cr2Writer.h"
#include "DngWriter.h"

namespace rawvariants {

using Bytes = std::vector<unsigned char>;

enum class Kind { lossless, dct, uncompressed, cr2, kodak262 };

// Where a boundary variant's strip is put against the file's end (boundaryVariant): its byte
// count running exactly to the end, a few bytes past it, or to 2^31 and more (TIFF's LONG,
// which LibRaw keeps in an int); or its offset at the file's size (a Kodak 262 file: the offset
// of one strip of its table).
enum class StripEdge { none, countToTheEnd, countPastTheEnd, countOf2To31, offsetAtTheEnd };

struct Variant {
    std::string name;
    Kind kind = Kind::lossless;
    unsigned width = 0, height = 0;
    Vorn::DngInfo info;
    // A CR2 (Kind::cr2): its slice tag and strip (info then gives only its levels, for its twin).
    Vorn::Cr2Info cr2;
    // Non-zero: the CR2's frame header claims this width (in MCUs) instead of the one coded.
    unsigned claimedFrameWidth = 0;
    // The strip's boundary against the file's end; edgeExtra: the bytes past the end (or past
    // 2^31) of a byte count, edgeStrip: the Kodak 262 strip whose offset is at the end.
    StripEdge edge = StripEdge::none;
    std::uint32_t edgeExtra = 0;
    unsigned edgeStrip = 0;
    std::vector<std::uint16_t> mosaic;
    // Whether the decoder takes the undamaged file and lays its picture out right: it must then
    // save it, else refuse it.
    bool taken = true;
    // What keeps the decoder from taking it (for the messages of a test), when it does not.
    std::string notTakenBecause;
    // A valid file that LibRaw itself lays out wrong, for this reason: it may be refused (with a
    // reason that does not call it corrupt), or saved as its twin.
    std::string mayBeRefusedBecause;
    // A file not taken whose refusal must name this (what is the matter with it); empty: any.
    std::string refusedNaming;
};

// The variant a seed draws: its kind, sizes and the shapes of its tiles and their JPEGs.
Variant randomVariant(std::uint64_t seed);

// A CR2 variant a seed draws: its picture, slices and the shape of its strip's JPEG.
Variant randomCr2Variant(std::uint64_t seed);

// The boundaries boundaryVariant draws, one a seed in turn (seed % kBoundaries).
constexpr unsigned kBoundaries = 16;

// A variant at a boundary of its strip against its picture or the file's end, the rest drawn
// from seed: a CR2 (as randomCr2Variant draws one) whose raw directory gives its size as its
// frame's, with a line more or a line fewer; whose byte count runs exactly to the file's end,
// past it or to 2^31 and more; whose strip starts at the file's end; whose frame is of 15-bit
// samples (taken for Canon sRAW); whose JPEG lies in 2 or 3 strips that follow one another,
// lie 1 or 2 bytes apart or overlap by 1; 3984 samples wide (a width LibRaw lays two columns
// to the left) over 2 or 3 strips, with a slice tag or without; whose picture is zero but for
// its last row or its last column; or a Kodak file of compression 262, with one of its strips
// starting at the file's end (a used one, or the unused last one of its table). Each boundary's
// second seed (seed / kBoundaries odd) draws the other of two sides where it has two.
Variant boundaryVariant(std::uint64_t seed);

// Variants that cover each shape at least once, each named: DNGs, and CR2s.
std::vector<Variant> tableOfVariants();
std::vector<Variant> tableOfCr2Variants();

// The file's bytes, as the DNG writer writes them; empty with *error when it cannot.
Bytes bytesOf(const Variant& v, std::string* error);

// A copy of the file damaged in one of its tiles or strips as the seed chooses: a byte or a bit
// flipped, bytes inserted, removed or zeroed, the piece cut short, a restart marker renumbered,
// removed or added, a byte of a JPEG's headers flipped, the fill bits before a marker cleared, the
// restart interval changed, a Huffman code moved to the next length or the one before, one byte
// of 1-bits or another byte put before a restart marker or the end marker. what says which
// (empty when the file has no piece the damage fits).
struct Damaged {
    std::string what;
    Bytes bytes;
};
Damaged damaged(const Bytes& file, std::uint64_t seed);

// The damages, by number (0 to kDamageKinds - 1): the seed chooses the rest.
constexpr unsigned kDamageKinds = 14;
Damaged damagedAs(const Bytes& file, unsigned kind, std::uint64_t seed);

// The damages at the boundaries of a JPEG piece's markers, each one made at the first restart
// marker and at the end marker of the first JPEG piece: its fill bits cleared, one byte of
// 1-bits before it (on a segment that ends on a byte boundary, exactly 8 fill bits), another
// byte before it.
std::vector<Damaged> markerDamages(const Bytes& file);

// What the rule found for one file.
struct Verdict {
    bool saved = false;
    std::string reason;     // the decoder's reason when it refused the file
    bool walkValid = true;  // every JPEG tile's scan valid, as the walk finds it
    std::string problem;    // the first tile's problem the walk found
    std::string violation;  // how the rule was broken; empty when it holds
    // The picture the walk decoded from the JPEG tiles of a file saved, laid out as DNG 1.4
    // means it (the twin's samples); empty for other files.
    std::vector<std::uint16_t> walked;
};

// The bytes of each JPEG tile of a file (compression 7), or of a CR2's JPEG (its strips'
// bytes one after another), read apart from the decoder; empty for a file of other raw data.
std::vector<Bytes> jpegTilesOf(const Bytes& file);

// Decodes file as viewmint does (in folder, which must exist) and holds it to the rule;
// damagedCopy: a damaged copy of v's file, which need not be taken.
Verdict hold(const Bytes& file, const Variant& v, bool damagedCopy, const std::string& folder);

}  // namespace rawvariants
