// The values of Pentax and Nikon raw data that LibRaw 0.20's loaders of them would take to lay
// memory they never wrote (a Huffman table entry no code filled, a row buffer the file did not
// fill, columns a packed loader never reaches) are refused before unpacking; sound files of the
// same kinds decode sample for sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raw_nikon_pentax_files.h"
#include "raw_test_files.h"

namespace {

using namespace nikonpentax;
using rawtest::decode;
using rawtest::samples;
using rawtest::ScratchDir;

constexpr unsigned kWidth = 32, kHeight = 24;

std::vector<std::uint16_t> pattern(unsigned width, unsigned height)
{
    std::vector<std::uint16_t> m(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            m[std::size_t(y) * width + x] = std::uint16_t(100 + 37 * x + 101 * y);
    return m;
}

// Sets the offset of the Pentax maker note's one entry (0x220, its table).
Bytes withTableAt(PentaxFile p, std::uint32_t offset)
{
    const Bytes note = {'A', 'O', 'C', 0, 'I', 'I', 1, 0, 0x20, 0x02};
    for (std::size_t i = 0; i + note.size() + 8 <= p.bytes.size(); ++i)
        if (std::equal(note.begin(), note.end(), p.bytes.begin() + std::ptrdiff_t(i))) {
            for (int b = 0; b < 4; ++b)
                p.bytes[i + note.size() + 6 + b] = (unsigned char)(offset >> 8 * b);
            break;
        }
    return p.bytes;
}

struct Case {
    std::string name;
    Bytes file;
    std::string refusal;  // empty: decodes to `expected`
    std::vector<unsigned> expected = {};
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    const std::vector<std::uint16_t> picture = pattern(kWidth, kHeight);
    const std::vector<unsigned> expected(picture.begin(), picture.end());

    // Pentax: the table and the codes the loader looks up in it.
    out.push_back({"pentax sound", pentaxFile(picture, kWidth, kHeight).bytes, "", expected});
    // Code 0 (the zero difference) fills no entry: 4096 >> 13 entries from 0x001 is none. This
    // picture never codes a zero difference, so the table's hole is never looked up.
    PentaxTable holed = PentaxTable::sound();
    holed.codes[0] = 0x001;
    holed.lengths[0] = 13;
    out.push_back({"pentax hole never coded", pentaxFile(picture, kWidth, kHeight, holed).bytes, "",
                   expected});
    // The same table, where one sample repeats the one two columns left of it.
    std::vector<std::uint16_t> repeat = picture;
    repeat[5 * kWidth + 7] = repeat[5 * kWidth + 5];
    out.push_back({"pentax hole coded", pentaxFile(repeat, kWidth, kHeight, holed).bytes,
                   "the raw data's Huffman code at row 5, column 7 is none of the 13 codes of its "
                   "table (the maker note's entry 0x220), where LibRaw 0.20's pentax_load_raw "
                   "reads a table entry it never wrote"});
    // Code 0 from 0x001: its range leaves out only the code of twelve 0 bits, which three zero
    // differences in a row make, and two followed by a difference of 1 do not.
    PentaxTable edged = PentaxTable::sound();
    edged.codes[0] = 0x001;
    std::vector<std::uint16_t> twice = picture, thrice = picture;
    for (auto* p : {&twice, &thrice}) {
        (*p)[9 * kWidth + 5] = (*p)[9 * kWidth + 3];
        (*p)[9 * kWidth + 6] = (*p)[9 * kWidth + 4];
    }
    twice[9 * kWidth + 7] = std::uint16_t(twice[9 * kWidth + 5] + 1);
    thrice[9 * kWidth + 7] = thrice[9 * kWidth + 5];
    // A difference of one bit before them: the walk must take its bit to stay in step.
    thrice[2 * kWidth + 3] = std::uint16_t(thrice[2 * kWidth + 1] + 1);
    out.push_back({"pentax beside the hole", pentaxFile(twice, kWidth, kHeight, edged).bytes, "",
                   std::vector<unsigned>(twice.begin(), twice.end())});
    out.push_back({"pentax hole at its edge coded",
                   pentaxFile(thrice, kWidth, kHeight, edged).bytes,
                   "the raw data's Huffman code at row 9, column 5 is none of the 13 codes"});
    // Code 12 (111) from 0xE01: its 512 entries would run past the table's end, so the loader
    // fills none of them; a difference of 12 bits then falls in no code.
    PentaxTable wrapped = PentaxTable::sound();
    wrapped.codes[12] = 0xE01;
    std::vector<std::uint16_t> jump = picture;
    jump[3 * kWidth + 10] = std::uint16_t(jump[3 * kWidth + 8] + 2100);
    out.push_back({"pentax code wrapping past the table's end",
                   pentaxFile(jump, kWidth, kHeight, wrapped).bytes,
                   "the raw data's Huffman code at row 3, column 10 is none of the 13 codes"});
    out.push_back({"pentax 12-bit difference", pentaxFile(jump, kWidth, kHeight).bytes, "",
                   std::vector<unsigned>(jump.begin(), jump.end())});
    PentaxTable empty = PentaxTable::sound();
    empty.depthWord = 4;  // (4 + 12) & 15: no code at all
    out.push_back({"pentax table of no codes", pentaxFile(picture, kWidth, kHeight, empty).bytes,
                   "the raw data's Huffman code at row 0, column 0 is none of the 0 codes"});
    PentaxTable wide = PentaxTable::sound();
    wide.lengths[3] = 32;
    out.push_back({"pentax code of 32 bits", pentaxFile(picture, kWidth, kHeight, wide).bytes,
                   "the raw data's Huffman table (the maker note's entry 0x220) gives code 3 a "
                   "length of 32 bits, by which LibRaw 0.20's pentax_load_raw shifts an int (at "
                   "most 31)"});
    // A table past the end of the file reads as 0xFF bytes, and its lengths as EOF (65535).
    const PentaxFile sound = pentaxFile(picture, kWidth, kHeight);
    out.push_back({"pentax table past the end",
                   withTableAt(sound, std::uint32_t(sound.bytes.size() + 100)),
                   "gives code 0 a length of 65535 bits"});

    // The Nikon film scanner's rows, which the loader reads into a buffer it does not clear.
    Bytes rgb(std::size_t(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)(i * 7 + 3);
    out.push_back({"coolscan sound", coolscanFile(rgb, kWidth, kHeight), ""});
    const std::string rows =
        "the raw data's rows (24 of 32 pixels of three 8-bit samples, 2304 "
        "bytes from offset ";
    for (std::size_t cut : {1, 10, 100}) {
        Bytes file = coolscanFile(rgb, kWidth, kHeight);
        file.resize(file.size() - cut);
        out.push_back({"coolscan cut by " + std::to_string(cut), file, rows});
    }

    // Nikon small raw: two pixels (Y, Y, Cb, Cr) in 6 bytes, rows read into a buffer the loader
    // does not clear.
    auto ycc = [](unsigned width, unsigned height) {
        std::vector<std::uint16_t> q;
        for (unsigned i = 0; i < width / 2 * height; ++i)
            for (unsigned v : {900 + 5 * i, 1200 + 3 * i, 1500 + i % 700, 2600 - i % 900})
                q.push_back(std::uint16_t(v));
        return q;
    };
    out.push_back({"nikon sraw sound", nikonSrawFile(ycc(kWidth, kHeight), kWidth, kHeight), ""});
    out.push_back({"nikon sraw width 33",
                   nikonSrawFile(ycc(kWidth + 1, kHeight), kWidth + 1, kHeight),
                   "the raw data's width (33 pixels) is odd, which LibRaw 0.20's nikon_load_sraw "
                   "lays two pixels at a time: its last column would hold no sample of the file"});
    for (std::size_t cut : {1, 5}) {
        Bytes file = nikonSrawFile(ycc(kWidth, kHeight), kWidth, kHeight);
        file.resize(file.size() - cut);
        out.push_back({"nikon sraw cut by " + std::to_string(cut), file,
                       "the raw data's rows (24 of 32 pixels of 3 bytes, 2304 bytes from offset "
                       "164) run past the end of the file, where LibRaw 0.20's nikon_load_sraw "
                       "lays a row buffer the file did not fill"});
    }

    // The Nikon tone curve, read while the file is opened: 2 points or more make a step.
    std::vector<unsigned> visible;  // the D70's picture is 31 samples wide
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x + 1 < kWidth; ++x)
            visible.push_back(picture[std::size_t(y) * kWidth + x]);
    out.push_back({"nikon sound", nikonFile(picture, kWidth, kHeight), "", visible});
    out.push_back({"nikon curve of 0 points", nikonFile(picture, kWidth, kHeight, 0),
                   "the raw data's tone curve (the maker note's entry 0x8c or 0x96) of version "
                   "0x44 0x20 gives a size of 0 points, below the 2 that LibRaw 0.20's "
                   "nikon_read_curve interpolates between (it would step by a value it never "
                   "set)"});
    out.push_back({"nikon curve of 1 point", nikonFile(picture, kWidth, kHeight, 1, 0x40),
                   "tone curve (the maker note's entry 0x8c or 0x96) of version 0x44 0x40 gives "
                   "a size of 1 points"});

    // Nikon Z 14-bit packed rows: 4 samples in 7 bytes.
    out.push_back({"nikon 14-bit sound", nikonZFile(picture, kWidth, kHeight), "", expected});
    const std::vector<std::uint16_t> narrow = pattern(kWidth - 2, kHeight);
    out.push_back({"nikon 14-bit width 30", nikonZFile(narrow, kWidth - 2, kHeight),
                   "the raw data's width (30 samples) is not a multiple of 4, which LibRaw "
                   "0.20's nikon_14bit_load_raw unpacks 4 at a time: columns 28 to 29 of its "
                   "rows would hold no sample of the file"});
    // Rows of 64 bytes, 56 of them data: the last row may lack its padding, not its data.
    for (std::size_t cut : {8, 9}) {
        Bytes file = nikonZFile(picture, kWidth, kHeight);
        file.resize(file.size() - cut);
        out.push_back({"nikon 14-bit cut by " + std::to_string(cut), file,
                       cut == 8 ? ""
                                : "the raw data's rows (24 of 64 bytes, the last to its "
                                  "56th, 1528 bytes from offset 162) run past the end of "
                                  "the file, where LibRaw 0.20's nikon_14bit_load_raw "
                                  "leaves the samples of a short read unwritten",
                       expected});
    }
    return out;
}

TEST(RawLoaderNikonPentax, RefusesWhatTheLoaderWouldLayUnreadAndDecodesTheRest)
{
    ScratchDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("picture.CR2");
        vmtest::writeBytes(path, c.file);
        std::string error;
        auto image = decode(path, "-D -4 -t 0", &error);
        if (c.refusal.empty()) {
            ASSERT_TRUE(image) << error;
            if (!c.expected.empty()) {
                EXPECT_EQ(samples<unsigned short>(*image), c.expected);
            }
        } else {
            EXPECT_FALSE(image);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        }
    }
}

}  // namespace
