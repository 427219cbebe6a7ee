// The raw photo decoder: camera raw files decoded in-process by LibRaw, driven through the
// decoder's own command-line language ("-q 3 -w -t 0 -j -o 1 -W -4", see rawDecoderMain), its
// result delivered as an image by the output hooks instead of being written to a file.
//
// One RawDecoder per decode: it owns the LibRaw processor of the file being decoded (a large
// object, kept on the heap) and nothing is shared between records, so decodes of different
// files run in parallel, one record per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TempFile;
namespace Vorn {
class ImageA;
}
struct RawFileReads;

class RawDecoder {
public:
    // The decoder's option variables that persist in the record; runDcrawArgv puts them back
    // to these values before every run. The option letter that changes each is given.
    struct Settings {
        double aber[4] = {1, 1, 1, 1};             // -C r b: chromatic aberration scales
        double gamm[6] = {0.45, 4.5, 0, 0, 0, 0};  // -g p ts: power and toe slope
        float bright = 1.0f;                       // -b
        float user_mul[4] = {0, 0, 0, 0};          // -r: custom white balance
        float threshold = 0;                       // -n: wavelet denoising
        int half_size = 0;                         // -h
        int four_color_rgb = 0;                    // -f
        int document_mode = 0;                     // -d +1, -D +2, -E +3
        int highlight = 0;                         // -H
        int verbose = 0;                           // -v
        int use_auto_wb = 0;                       // -a, -A
        int use_camera_wb = 0;                     // -w
        int use_camera_matrix = 1;                 // +M 3, -M 0
        int output_color = 1;                      // -o: 1 sRGB
        int output_bps = 8;                        // -6, -4: 16
        int output_tiff = 0;                       // -T
        int med_passes = 0;                        // -m
        int no_auto_bright = 0;                    // -W
        unsigned greybox[4] = {0, 0, 4294967295u, 4294967295u};  // -A x y w h
        unsigned shot_select = 0;                                // -s n
        int multi_out = 0;                                       // -s all
    };

    RawDecoder();
    ~RawDecoder();
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    // What a decode will deliver and hold, known once its file has been identified.
    struct Plan {
        // The picture the output hook delivers: the file's full size, turned as the output is
        // (a half-size decode, a Fuji rotation or the stretch of non-square pixels give another).
        int width = 0;
        int height = 0;
        // The most memory the decode holds at once, an upper bound.
        std::size_t peakBytes = 0;
    };
    // Called in the decoding thread between identifying a file and unpacking its raw data (not
    // for previews, -i or -z); reset keeps it. An empty result lets the decode go on; any other
    // text refuses it before its buffers are taken: the file fails with "Out of memory", and
    // "<file>: Out of memory in <text>" is printed.
    std::function<std::string(const Plan&)> beforeUnpack;

    // Why the last run produced no image; empty after a reset.
    std::string errorText;
    // The reads (of bytes, characters and lines) and seeks the streams of the last run's files
    // served: the work its decodes did, in proportion to what the files hold, for a caller that
    // bounds it. 0 after a reset.
    std::uint64_t streamCalls = 0;
    // The image delivered by an output hook; held by the record until runDcrawArgv hands it out.
    std::unique_ptr<Vorn::ImageA> outputImage;
    Settings settings;

    // Back to the state before any run: settings, error text, no image, no processor.
    void reset();

    // The decoder's driver: argv[0] is the program name, then options, then file names.
    // Returns 0 when the output hook was called for the last file (even if it delivered no
    // image), 1 for a failed file or a bad option, 2 when a file cannot be opened.
    int rawDecoderMain(int argc, char** argv);

    // Output hooks: the decoded picture (8 or 16 bits, grey or RGB) and the embedded preview
    // (8-bit RGB). Each sets outputImage or errorText.
    void writeToImage();
    void previewToImage();

    // Side files. readDeadPixelList takes the -P file or, given none, looks for ".badpixels" in
    // the working directory and each of its parents; subtract checks the -K dark frame (a
    // 16-bit PGM of the picture's size) and reports why it cannot be used.
    // parse_external_jpeg names the companion JPEG that holds the metadata of header-less
    // raw files and reports when none could be read.
    void readDeadPixelList(const char* name);
    // The dead-pixel list the search above finds from the working directory: the first
    // ".badpixels" that is a regular file of at most kMostDeadPixelListBytes (others are skipped,
    // each named once on standard error); empty when there is none.
    static std::string findDeadPixelList();
    static constexpr std::uintmax_t kMostDeadPixelListBytes = std::uintmax_t(16) << 20;
    void subtract(const char* name);
    void parse_external_jpeg();

    // The companion JPEG name of a raw file name (empty when the name has no such companion).
    static std::string companionJpegName(const std::string& path);

    // The byte every decode of this process fills the raw buffer with before a loader runs: 0,
    // so that a sample no loader wrote is 0, never what the heap held (and a picture of none
    // is refused as all zero). A test that looks for samples a loader never wrote sets another
    // byte (tests/imagefile/raw_heap_decode_main.cpp); nothing else sets it.
    static void setRawBufferFill(unsigned char byte);

private:
    struct DriverOptions;
    struct OptionWords;
    class Engine;

    // Option parsing: one option and its arguments, false (with a message) for a bad one.
    bool applyOption(OptionWords& words, DriverOptions& options);
    static bool applySettingOption(char sign, char letter, OptionWords& words, Settings& s);
    static bool applySettingFlag(char sign, char letter, Settings& s);
    bool applyDriverOption(char letter, OptionWords& words, DriverOptions& options);

    int decodeFile(const char* path, const DriverOptions& options);
    int decodeShot(const char* path, const DriverOptions& options, unsigned shot, bool* more);
    int runMode(const DriverOptions& options);
    int decodeOpened(const DriverOptions& options);
    int identifyOnly(const DriverOptions& options);
    int setFileTime(bool listOnly);
    void configureEngine(const DriverOptions& options);
    // The Plan of the opened file for beforeUnpack.
    Plan plan(const DriverOptions& options);
    int failDecode(int librawCode);
    // The error text of a file whose raw data is corrupt, saying why.
    std::string corruptData(const std::string& why) const;
    // A refusal of the driver: the message goes to the error text and standard error; returns 1.
    int refuse(const std::string& message);
    // Why the dead-pixel list at path cannot be read (not a regular file, or too large); empty
    // when it can, or when there is nothing there.
    static std::string deadPixelListRefusal(const std::string& path);
    // Why the processor could not open the file as a raw image (its code librawCode).
    std::string undecodableReason(int librawCode) const;
    // After processing: whether every sample of the picture the output writer takes is zero.
    bool pictureHoldsNothing() const;
    void reportOutOfMemory(const std::string& where);
    std::string outputName(const DriverOptions& options, int colours) const;
    // Colours of the picture the output writer delivers (the processor must hold a decode).
    int outputColours() const;

    std::unique_ptr<Engine> engine_;
    // What the stream the processor reads the file through saw of its end; null when no file
    // is open.
    std::unique_ptr<RawFileReads> fileReads_;
    std::string path_;           // the file being decoded
    std::string shownPath_;      // path_ as messages show it (printableBytes)
    std::string dataError_;      // first data error of the file
    std::string memoryWhere_;    // step that ran out of memory
    std::string badPixelsPath_;  // dead-pixel list handed to the processor
    // The list without its byte-order mark, handed over in its place; removed with the decode.
    std::unique_ptr<TempFile> badPixelsCopy_;
    std::string darkFramePath_;  // dark frame handed to the processor
    int flip_ = 0;               // orientation of the output
    int optionLimit_ = 0;        // index of the file argument runDcrawArgv appends, else 0
    bool writeToStdout_ = false;

    friend Vorn::ImageA* runDcrawArgv(RawDecoder& decoder, const std::string& path,
                                      const std::vector<std::string>& words);
};

// Splits options at white space and runs runDcrawArgv (the caller owns the image returned).
Vorn::ImageA* runDcraw(RawDecoder& decoder, const std::string& path, const std::string& options);

// Resets the record, runs the driver on "dcraw", the words and the path, and returns the
// delivered image or null; errorText then says why, or is empty. The image is new and the caller
// owns it: wrap it in a std::unique_ptr at once.
// A non-zero return code of the driver is reported on standard error as
// "dcraw return code <n>" (under consoleMutex).
Vorn::ImageA* runDcrawArgv(RawDecoder& decoder, const std::string& path,
                           const std::vector<std::string>& words);
