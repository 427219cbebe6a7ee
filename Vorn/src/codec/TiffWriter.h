// TIFF writing by scanlines through libtiff, at the level of pixel rows (no image class), into a
// file or into memory; and the copy that puts a finished file into an open stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// Switches libtiff's error handler off for the whole process (its messages would go to the
// console; callers report failures through their own texts), and has its warnings, unless they
// were switched off, written whole under the console lock. Idempotent and thread-safe.
void disableTiffErrorHandler();

// One file being written: construct (opens the file), set the sample tags, then the common
// tags, write the rows, finish. The destructor closes the file if finish() was not called.
class TiffWriter {
public:
    // Opens path for writing. Compression: LZW when path ends with exactly ".tiff" (case
    // matters), else PackBits. On failure error() is "failed to open <path> for writing".
    explicit TiffWriter(const std::string& path);
    // Writes into memory (LZW compression), the TIFF file's bytes replacing what memory held:
    // no file is made, so a TIFF stored inside another file needs no temporary one. A failure
    // to get memory is a failed write (ENOMEM).
    explicit TiffWriter(std::vector<unsigned char>& memory);
    // Into memory as above, compressed as a file of that name would be: the bytes of that file,
    // for a stream that is to hold it.
    TiffWriter(std::vector<unsigned char>& memory, const std::string& named);
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // SamplesPerPixel, BitsPerSample and SampleFormat (1 unsigned, 3 IEEE float); rgb makes the
    // photometric interpretation RGB instead of min-is-black. False when the file is not open.
    bool setSampleTags(std::uint16_t samplesPerPixel, std::uint16_t bitsPerSample,
                       std::uint16_t sampleFormat, bool rgb);

    // Width, length, orientation (top-left), fill order, compression, predictor,
    // photometric interpretation and contiguous planes. False when the file is not open.
    bool setCommonTags(unsigned width, unsigned height);

    // Writes height rows of width pixels of pixelBytes bytes each, the first row of data as
    // TIFF row 0. On failure error() is "failed to write row <r> of image", followed by ": " and
    // the system's reason when a write of the file failed.
    bool writeRows(const void* data, unsigned width, unsigned height, std::size_t pixelBytes);

    // Writes the directory and whatever libtiff still holds, and closes the file. On failure
    // error() is "failed to finish writing <path>", with the system's reason as for writeRows.
    bool finish();

    const std::string& error() const { return error_; }
    bool isOpen() const { return tif_ != nullptr; }
    std::uint16_t compression() const { return compression_; }

    // Where libtiff writes: the file's descriptor, or the memory and libtiff's place in it; and
    // the errno of its first failed write or close (0 while none failed).
    struct Output {
        int fd = -1;
        std::vector<unsigned char>* memory = nullptr;
        std::size_t at = 0;
        int error = 0;
    };

private:
    // Hands the output to libtiff under name (what its warnings name).
    void openClient(const char* name);
    // text, and the system's reason after it when a write of the file failed.
    std::string withReason(std::string text) const;

    std::string error_;
    TIFF* tif_ = nullptr;
    std::uint16_t compression_;
    std::uint16_t predictor_ = 0;
    std::int32_t jpegColorMode_ = 1;
    std::int32_t jpegQuality_ = 75;
    std::uint16_t fillOrder_ = 2;
    std::uint16_t photometric_ = 1;
    std::string path_;
    std::unique_ptr<Output> output_;  // where libtiff's calls find it
};

// Copies the whole file at path into target at its current position, then removes the file. True
// when every byte was read, written into target (flushed, so that a write the system refuses is
// seen here rather than at the caller's close) and the file removed. False, with errno the
// system's reason, when the file cannot be opened (it is then left as it is), a read of it fails,
// a write into target fails, or the removal fails; once the file is open it is removed whatever
// failed after, and errno is the first failure's reason. target is not closed.
bool appendFileAndRemove(const std::string& path, std::FILE* target);
