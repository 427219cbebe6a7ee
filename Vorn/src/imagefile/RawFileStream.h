// The stream LibRaw reads a raw file through: LibRaw's own file stream, which also notes every
// read that asks for bytes past the end of the file. LibRaw's parsers and loaders often take a
// short read for data (they use the buffer they meant to fill), so such reads are the one sign,
// whatever the format, that a file ends before the data it describes.
//
// While the file is identified, reads past the end are counted, and the stream ends the
// identification once they keep coming (a loop over entries read past the end). From
// startPicture on, the bytes asked for past the end are counted: beyond kPictureAllowance, or
// at once for a read that starts past the end, the picture cannot be the file's, and the
// stream ends the read.
#pragma once

#include <libraw/libraw_datastream.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What the stream of one file saw. The decode keeps it: LibRaw frees the stream with the file,
// and also when a step fails.
struct RawFileReads {
    // Bytes past the end a picture's loader may ask for. Loaders of good files whose picture
    // data ends with the file asked for none (uncompressed, lossless-JPEG and lossy DNG, Phase
    // One, packed Minolta, Panasonic in its whole blocks); LibRaw's Huffman bit reader, at the
    // end of data without a marker, asks for one byte per code it still decodes from the bits
    // it holds (fewer than 16).
    static constexpr std::uint64_t kPictureAllowance = 16;
    // Reads past the end that identification may make before the stream ends it: enough for
    // every optional tag of a file to point past its end, far too few for a directory whose
    // entry count was itself read past the end (LibRaw 0.20 walks up to 2^32 entries, each a few
    // system calls).
    static constexpr std::uint64_t kIdentifyReads = 16384;

    // From here on the picture data is read.
    void startPicture();

    // Whether reads went past the end of the file further than allowed: the file ends before
    // the data being read.
    bool endedEarly = false;
    // Whether a read asked for bytes past the end, or eof was asked with the position past the
    // end, since the file was opened or, once the picture is read, since startPicture.
    bool sawTheEnd = false;
    bool readingPicture = false;
    // The system's error (an errno value) of the first open or read of the file that failed
    // other than at its end; 0 when none did.
    int systemError = 0;

    std::uint64_t calls = 0;         // reads (of bytes, characters, lines) and seeks served
    std::uint64_t reads = 0;         // reads that asked for bytes past the end
    std::uint64_t pictureBytes = 0;  // bytes past the end counted since startPicture
    std::uint64_t readAhead = 0;     // bytes of libjpeg's last block not counted yet
    bool jpegBlocks = false;         // libjpeg reads the picture
    // The JPEGs libjpeg began to read (the lossy-DNG loader's tiles, one after another), and its
    // first warning that a JPEG lost data ("Corrupt JPEG data: ..."): that warning ends the
    // decode, as it ends the reads of other JPEGs.
    unsigned jpegsStarted = 0;
    std::uint64_t jpegPieces = 1;  // of the raw data, as its tiles give them
    std::string jpegWarning;
    // Whether the picture data lies inside the file where its directories place it, as known
    // before it is read: then a decode that reads past the end of the file met corrupt data, not
    // a file cut short.
    bool pictureInsideFile = false;

    // Set while a loader reads inside OpenMP critical sections of LibRaw's (its compressed
    // Fujifilm and CR3 loaders), which no exception may leave either: reads past the end are
    // noted but never thrown from, and their missing bytes read as ones, which end every code
    // of those loaders' bit readers at once, so that such a decode takes no longer than its
    // samples need.
    bool quiet = false;
    // While one strip of a compressed Fujifilm raw is decoded, where its bytes end (or the
    // file, where that comes first). Once its bit reader has used them up, while its lines
    // still want codes, it asks for no bytes and throws, inside such a critical section, when
    // it gets none: from there on every read gets ones instead, at least one byte, and is noted.
    std::int64_t pieceEnd = -1;
    bool pieceOverrun = false;
};

class RawFileStream : public LibRaw_file_datastream {
public:
    // Opens path; what it sees goes into reads, which must outlive it.
    RawFileStream(const char* path, RawFileReads& reads);

    int read(void* out, size_t size, size_t count) override;
    int seek(INT64 offset, int whence) override
    {
        ++reads_.calls;
        return LibRaw_file_datastream::seek(offset, whence);
    }
    int get_char() override;
    char* gets(char* s, int n) override;
    int scanf_one(const char* format, void* value) override;
    int eof() override;
    // libjpeg reads through the stream in blocks of 16 KB and stops at the JPEG's end marker:
    // from here on a block that reaches past the end counts only when libjpeg asks for more.
    // Its warnings that the JPEG lost data end the decode.
    int jpeg_src(void* jpegData) override;

private:
    // Notes bytes asked for past the end (nothingRead: none of the read's bytes were there).
    // Once they go further than allowed, the read (and every one past the end after it) ends
    // in LibRaw's end-of-file exception; not inside a parallel region of LibRaw's, which an
    // exception must not leave (there the missing bytes read as zeros), nor while quiet, nor
    // while libjpeg reads: there the decode goes on to its end and fails afterwards. A read of the
    // picture that starts past the end goes too far at once. A block libjpeg reads that starts
    // inside the file and reaches past its end (readAhead) counts only once a later read asks for
    // bytes past the end too.
    void pastTheEnd(std::uint64_t bytes, bool readAhead, bool nothingRead);
    // Runs a read of the file's buffer, which throws the system's error where the file cannot be
    // read (an input error): the error is noted, and goes on as LibRaw handles it.
    template <class Read>
    auto noting(Read read) -> decltype(read());

    RawFileReads& reads_;
    // The nesting of parallel regions where the stream was made: a deeper one is LibRaw's.
    const int level_;
};
