// Writer of small CFA DNG files: a 16-bit Bayer mosaic with the tags a raw decoder needs to
// identify the camera, its colour filter, levels, colour matrix and white balance. Used by the
// tests of the raw path and by tools that render scenes into camera-like raw files.
//
// Raw decoders recognise such a file by its content, so it may be given any name (".CR2" to
// drive the whole raw-loading path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vorn {

// Colour indices of a CFA pattern entry.
enum DngCfaColour : unsigned char { kDngRed = 0, kDngGreen = 1, kDngBlue = 2 };

// One field of a TIFF directory as the file stores it: the tag, the field type (1 BYTE, 3 SHORT,
// 4 LONG, 5 RATIONAL, 6 SBYTE, 7 UNDEFINED, 8 SSHORT, 9 SLONG, 10 SRATIONAL, 11 FLOAT,
// 12 DOUBLE) and the values, each converted to that type; a rational takes two values,
// numerator then denominator. The values need not make sense: the field is written as given.
struct DngTag {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::vector<double> values;
};

// Metadata of one DNG file. The defaults describe a camera whose raw colour space is linear
// sRGB under D65 with unit white balance, so that a grey mosaic decodes to grey.
struct DngInfo {
    std::string make = "Vorn";
    // Written as Model and as UniqueCameraModel.
    std::string model = "Test Camera";
    // "YYYY:MM:DD HH:MM:SS"; empty writes no DateTime tag.
    std::string dateTime;
    // Colours of the 2 x 2 filter repeat, row by row (default R G / G B).
    unsigned char cfaPattern[4] = {kDngRed, kDngGreen, kDngGreen, kDngBlue};
    std::uint32_t blackLevel = 0;
    std::uint32_t whiteLevel = 65535;
    // ColorMatrix1, XYZ to camera, row-major; default: XYZ (D65) to linear sRGB.
    float colorMatrix1[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                             0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};
    // AsShotNeutral: the camera's response to neutral grey, per colour.
    float asShotNeutral[3] = {1.0f, 1.0f, 1.0f};
    // TIFF orientation 1..8 (1: rows top to bottom, columns left to right).
    std::uint16_t orientation = 1;

    // Non-zero: the raw image is stored in tiles of this size, any size from 1 x 1 (the last
    // row and column of tiles reaching past the image, their samples there repeating its
    // edge), each tile a JPEG stream (compression 7) as tileJpeg says, by default lossless of
    // one component and predictor 1.
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    // The tiles hold uncompressed 16-bit samples (compression 1) instead.
    bool uncompressedTiles = false;
    // How each compressed tile's JPEG is written. Its frame takes the tile's samples (the
    // tile's rows one after another) into lines of frameWidth samples of each of its
    // components in turn, frameLength lines (0: the tile's width and length, one component),
    // of precision bits a sample (0: 16; every sample must fit); the lossless scan codes them
    // with the T.81 predictor given (1 to 7), shifted right by the point transform, with
    // restart markers every restartInterval MCUs (a DRI segment of that value when it is not
    // negative), fillBytes bytes of 0xFF before each restart marker and the end marker, its
    // Huffman table coding every difference category in five bits or, with optimalHuffman,
    // built from the tile's differences as T.81 K.2 builds one (as cameras' encoders do). In the
    // bottom row of tiles with insideRowsOnly, a frame holds only as many lines as the rows
    // inside the picture take; in the last column with insideColumnsOnly, only the columns
    // inside the picture, its width scaled alike. A DCT tile is an extended sequential DCT
    // frame (SOF1, one component, of precision bits, 0: 12) of twice the tile's width and half
    // its length, whose 8 x 8 blocks lie over the tile's rows as cameras that write them lay
    // them: the first tile width of a line's blocks over even rows, the rest over the odd rows
    // below; its quantization table holds 8-bit values for 8-bit samples, 16-bit ones
    // otherwise (quantPrecision 0 or 1 chooses: T.81's Pq); restartInterval counts blocks;
    // dctHuffmanRedefinitions repeats its DC table's definition that many more times first;
    // dctRunPastTheBlock ends the first block (its last coefficient made 0) with a run of zeros
    // that puts a coefficient just past its 64th, which T.81 forbids (F.1.2.2).
    struct TileJpeg {
        std::uint32_t frameWidth = 0, frameLength = 0;
        unsigned components = 1;
        unsigned precision = 0;
        unsigned predictor = 1;
        unsigned pointTransform = 0;
        int restartInterval = -1;
        unsigned fillBytes = 0;
        bool optimalHuffman = false;
        bool insideRowsOnly = false;
        bool insideColumnsOnly = false;
        bool dct = false;
        int quantPrecision = -1;
        unsigned dctHuffmanRedefinitions = 0;
        bool dctRunPastTheBlock = false;
    };
    TileJpeg tileJpeg;
    // Bytes of zeros after each tile's data (its JPEG, or its samples), counted in its byte
    // count: TIFF 6.0 asks only that a tile hold its data.
    std::uint32_t tilePadding = 0;
    // The order in which the tiles' bytes lie in the file, from offset 8 on (tile indices, row
    // of tiles after row of tiles, each once; empty: 0, 1, 2, ...).
    std::vector<unsigned> tileOrder;
    // Several tiles: their TileOffsets and TileByteCounts arrays lie right after the header,
    // before the tiles, as cameras store them; otherwise after the directory, where libtiff
    // puts them.
    bool tileArraysFirst = false;

    // Non-zero (uncompressed only): the raw image is stored in strips of this many rows, the
    // last one holding the rows left over. Their bytes lie in the file in stripOrder (strip
    // indices, each once; empty: 0, 1, 2, ...), the first at offset 8 and each further one
    // stripGap bytes of 0xFF past the end of the one stored before it.
    std::uint32_t rowsPerStrip = 0;
    std::vector<unsigned> stripOrder;
    std::uint32_t stripGap = 0;

    // Fields of the raw image's directory written after everything else: each replaces the
    // field of its tag that the writer wrote (BlackLevel, CFAPattern, PhotometricInterpretation
    // ...) or is added to the directory (ActiveArea, BlackLevelRepeatDim ...).
    std::vector<DngTag> rawTags;

    // Optional embedded JPEG preview (the bytes of a JPEG file and its size), stored as a
    // second image (NewSubFileType 1) after the raw one.
    bool withPreview = false;
    std::vector<unsigned char> previewJpeg;
    unsigned previewWidth = 0;
    unsigned previewHeight = 0;
};

// Writes width x height 16-bit samples (row-major, top row first) as an uncompressed CFA DNG.
// width and height must be at least 2, and a preview needs its bytes and size. False with a
// message in *error when the file cannot be written.
bool writeCfaDng(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::string* error);

// The bytes writeCfaDng writes, for a caller that writes them itself (through a temporary file,
// say); path only names the file in messages. False with a message in *error.
bool cfaDngBytes(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::vector<unsigned char>& bytes,
                 std::string* error);

// Samples an interleaved 16-bit RGB picture (width x height pixels, top row first) through the
// CFA pattern: each mosaic sample is the picture's channel that the filter passes there.
std::vector<std::uint16_t> mosaicFromRgb(const std::uint16_t* rgb, unsigned width, unsigned height,
                                         const unsigned char cfaPattern[4]);

}  // namespace Vorn
