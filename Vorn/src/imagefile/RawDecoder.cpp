/*
 * Decodes camera raw files into Vorn images by running a command-line style option parser over
 * LibRaw. runDcraw or runDcrawArgv resets the decoder, builds an argument list that ends in the
 * file path and calls rawDecoderMain. That function parses options into the decoder's settings and
 * a per-call DriverOptions, then hands each file to decodeFile and each selected shot to
 * decodeShot. decodeShot builds a fresh Engine, configures it, opens the file and runs exactly one
 * mode: timestamp, thumbnail, identify or a full decode through decodeOpened and writeToImage.
 * Errors go to errorText or standard error, and the latest result is left in outputImage, which
 * runDcrawArgv takes over.
 */
#include "imagefile/RawDecoder.h"

#include <libraw/libraw.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>

#include "image/Image.h"
#include "imagefile/codec/JpegFile.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

// The LibRaw processor of one file, reporting its data and memory errors to the record.
class RawDecoder::Engine : public LibRaw {
public:
    // Both callbacks are registered with this engine as their data pointer, so the static handlers
    // can reach owner_ and write into the decoder that owns the engine.
    explicit Engine(RawDecoder& owner) : LibRaw(LIBRAW_OPTIONS_NONE), owner_(owner)
    {
        set_dataerror_handler(&Engine::onDataError, this);
        set_memerror_handler(&Engine::onMemoryError, this);
    }

    // Offset of the embedded preview in the file; 0 when there is none.
    INT64 previewOffset() { return get_internal_data_pointer()->internal_data.toffset; }

private:
    // Only the first data error of a file is kept, as the decoder reports only that one.
    static void onDataError(void* data, const char*, const int offset)
    {
        // LibRaw passes the registered pointer back. A negative offset is reported as end of file,
        // so -1 gives "path: Unexpected end of file" and 2048 gives "path: Corrupt data near
        // 2048".
        RawDecoder& owner = static_cast<Engine*>(data)->owner_;
        if (!owner.dataError_.empty())
            return;
        owner.dataError_ = owner.path_ + ": " +
                           (offset < 0 ? std::string("Unexpected end of file")
                                       : "Corrupt data near " + std::to_string(offset));
    }
    // Each memory error overwrites memoryWhere_, so the last location reported wins. A null
    // location is stored as empty, which the readers replace with a default name.
    static void onMemoryError(void* data, const char*, const char* where)
    {
        static_cast<Engine*>(data)->owner_.memoryWhere_ = where ? where : "";
    }

    // This is a reference, so the engine must not outlive its decoder; decodeShot destroys the
    // engine before it returns.
    RawDecoder& owner_;
};

// The driver's own option variables: they start fresh on every call of rawDecoderMain.
struct RawDecoder::DriverOptions {
    // The file-name pointers refer to argv words, or to an empty literal, and are valid only while
    // rawDecoderMain's arguments are.
    const char* badPixelFile = nullptr;  // -P
    const char* darkFrame = nullptr;     // -K
    int userQual = -1;                   // -q
    int userBlack = -1;                  // -k
    int userSat = -1;                    // -S
    int userFlip = -1;                   // -t
    bool timestampOnly = false;          // -z
    bool thumbnailOnly = false;          // -e
    bool identifyOnly = false;           // -i
    bool readFromStdin = false;          // -I
    bool useFujiRotate = true;           // cleared by -j and the document modes
};

namespace {

// These lines are printed by printUsage as help only. The parser does not read them; it keys on
// kNumeric and the switch in rawDecoderMain.
const char* const kUsage[] = {
    "-v        Print verbose messages",
    "-c        Write image data to standard output",
    "-e        Extract embedded thumbnail image",
    "-i        Identify files without decoding them",
    "-i -v     Identify files and show metadata",
    "-z        Change file dates to camera timestamp",
    "-w        Use camera white balance, if possible",
    "-a        Average the whole image for white balance",
    "-A <x y w h> Average a grey box for white balance",
    "-r <r g b g> Set custom white balance",
    "+M/-M     Use/don't use an embedded color matrix",
    "-C <r b>  Correct chromatic aberration",
    "-P <file> Fix the dead pixels listed in this file",
    "-K <file> Subtract dark frame (16-bit raw PGM)",
    "-k <num>  Set the darkness level",
    "-S <num>  Set the saturation level",
    "-n <num>  Set threshold for wavelet denoising",
    "-H [0-9]  Highlight mode (0=clip, 1=unclip, 2=blend, 3+=rebuild)",
    "-t [0-7]  Flip image (0=none, 3=180, 5=90CCW, 6=90CW)",
    "-o [0-5]  Output colorspace (raw,sRGB,Adobe,Wide,ProPhoto,XYZ)",
    "-d        Document mode (no color, no interpolation)",
    "-D        Document mode without scaling (totally raw)",
    "-E        Document mode with the masked border pixels",
    "-j        Don't stretch or rotate raw pixels",
    "-W        Don't automatically brighten the image",
    "-b <num>  Adjust brightness (default = 1.0)",
    "-g <p ts> Set custom gamma curve (default = 2.222 4.5)",
    "-q [0-3]  Set the interpolation quality",
    "-h        Half-size color image (twice as fast as \"-q 0\")",
    "-f        Interpolate RGGB as four colors",
    "-m <num>  Apply a 3x3 median filter to R-G and B-G",
    "-s [0..N-1] Select one raw image or \"all\" from each file",
    "-6        Write 16-bit instead of 8-bit",
    "-4        Linear 16-bit, same as \"-6 -W -g 1 1\"",
    "-T        Write TIFF instead of PPM",
    "-I        Read the raw data from standard input",
};

void printUsage(const char* program)
{
    // Prints a banner, then the usage line with the given program name, then each kUsage entry,
    // all to standard output.
    std::printf("\nRaw photo decoder \"dcraw\" v9.26\n");
    std::printf("\nUsage:  %s [OPTION]... [FILE]...\n\n", program);
    for (const char* line : kUsage)
        std::printf("%s\n", line);
}

std::string systemErrorText(int code)
{
    // Turns an errno value into its message text through the generic category.
    return std::error_code(code, std::generic_category()).message();
}

// The decoder's output curve (gamma curve mode 2): 16-bit linear values to 16-bit output.
std::vector<unsigned short> outputCurve(float pwr, float ts, int imax)
{
    // g holds the power, the toe slope, the solved joint g[2], the linear-segment limit g[3] and
    // the power offset g[4]. When the search below is skipped, g[3] and g[4] stay 0, so every r
    // takes the power or log branch.
    float g[5] = {pwr, ts, 0, 0, 0};
    float bnd[2] = {0, 0};
    // The search interval starts as [0,1] when ts is at least 1, and as [1,0] otherwise.
    bnd[g[1] >= 1] = 1;
    // The solve runs only for a nonzero ts where ts and pwr do not lie strictly on the same side
    // of 1. Each of the 48 passes halves the interval around g[2].
    if (g[1] != 0 && (g[1] - 1) * (g[0] - 1) <= 0) {
        for (int i = 0; i < 48; ++i) {
            g[2] = (bnd[0] + bnd[1]) / 2;
            if (g[0] != 0)
                bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
            else
                bnd[g[2] / std::exp(1 - 1 / g[2]) < g[1]] = g[2];
        }
        // For -4, pwr and ts are both 1. Every test then sends the midpoint to bnd[0], so g[2]
        // climbs to about 1, g[3] is about 1 and g[4] is 0, and the curve is simply r times 1.
        g[3] = g[2] / g[1];
        if (g[0] != 0)
            g[4] = g[2] * (1 / g[0] - 1);
    }
    std::vector<unsigned short> curve(0x10000);
    for (int i = 0; i < 0x10000; ++i) {
        // r is the input as a fraction of imax. With imax 32768, input 16384 gives r 0.5, and
        // every input from 32768 up maps to 0xffff.
        const float r = float(i) / float(imax);
        if (!(r < 1)) {
            curve[i] = 0xffff;
            continue;
        }
        // Below g[3] the toe is linear with slope ts. Above it, the power segment is shifted by
        // g[4] so the two pieces meet; when pwr is 0, a log segment is used instead.
        const float v =
            r < g[3] ? r * g[1]
                     : (g[0] != 0 ? std::pow(r, g[0]) * (1 + g[4]) - g[4] : std::log(r) * g[2] + 1);
        // In the linear -4 case, r 0.5 gives v 0.5 and scaled 32768.
        const float scaled = 65536.0f * v;
        // Out-of-range values (log of 0, rounding up to 1) are clamped rather than wrapped.
        curve[i] = !(scaled > 0) ? 0 : scaled >= 65535.0f ? 0xffff : (unsigned short)scaled;
    }
    return curve;
}

template <class P>
void storeSample(P& pixel, int c, unsigned value)
{
    // A scalar pixel takes the value whatever c is. A compound pixel takes it in channel c,
    // converted to its sample type.
    if constexpr (std::is_arithmetic_v<P>) {
        (void)c;
        pixel = static_cast<P>(value);
    } else {
        pixel[c] = static_cast<typename Vorn::PixelTraits<P>::Sample>(value);
    }
}

// A new image of the output size whose pixel at output (row, col) takes, per channel,
// convert(sample(source index, channel)), the source index following the flip code.
template <class P, class Sample, class Convert>
Vorn::ImageA* flippedImage(int width, int height, int flip, int channels, Sample sample,
                           Convert convert)
{
    // Bit 4 of flip transposes, so the output swaps width and height; bit 2 then mirrors rows and
    // bit 1 columns, in source coordinates. For flip 6 on a source 4 wide and 3 high, the output
    // is 3 wide and 4 high, and output (0,0) reads source row 2, column 0.
    const int outWidth = (flip & 4) ? height : width;
    const int outHeight = (flip & 4) ? width : height;
    auto image = std::make_unique<Vorn::Image<P>>(outWidth, outHeight);
    P* out = image->pixels();
    for (int row = 0; row < outHeight; ++row)
        for (int col = 0; col < outWidth; ++col, ++out) {
            int r = row, c = col;
            if (flip & 4)
                std::swap(r, c);
            if (flip & 2)
                r = height - 1 - r;
            if (flip & 1)
                c = width - 1 - c;
            // The index is row-major in the unflipped source. It is widened before the product so
            // that large images cannot overflow int.
            const std::size_t index = std::size_t(r) * std::size_t(width) + std::size_t(c);
            for (int ch = 0; ch < channels; ++ch)
                storeSample(*out, ch, convert(sample(index, ch)));
        }
    // Ownership passes to the caller as a raw pointer.
    return image.release();
}

}  // namespace

RawDecoder::RawDecoder() = default;

RawDecoder::~RawDecoder()
{
    // The decoder owns outputImage until a caller takes it and sets the member to null, as
    // runDcrawArgv does.
    delete outputImage;
}

void RawDecoder::reset()
{
    // Returns the decoder to its constructed state between runs. Settings, output, engine, paths,
    // flip and option limit all go back to defaults, and any image still held is deleted.
    settings = Settings();
    errorText.clear();
    delete outputImage;
    outputImage = nullptr;
    engine_.reset();
    path_.clear();
    dataError_.clear();
    memoryWhere_.clear();
    badPixelsPath_.clear();
    darkFramePath_.clear();
    flip_ = 0;
    optionLimit_ = 0;
    writeToStdout_ = false;
}

int RawDecoder::rawDecoderMain(int argc, char** argv)
{
    // With no arguments past the program name, only the usage is shown. A missing argv[0] falls
    // back to a fixed program name.
    if (argc <= 1) {
        printUsage(argc == 1 && argv[0] ? argv[0] : "dcraw");
        return 1;
    }
    // Arguments at or past the end read as empty words, so an option short of its arguments
    // fails the digit check instead of reading past the list. runDcrawArgv keeps the file name
    // out of reach of the options, so a name beginning with '-' is still a file.
    const int optionEnd = optionLimit_ > 0 && optionLimit_ < argc ? optionLimit_ : argc;
    auto word = [&](int i) -> const char* { return i < optionEnd ? argv[i] : ""; };

    // DriverOptions are fresh on each call, but settings is a decoder member and is not cleared
    // here. Without reset, values from an earlier call remain.
    DriverOptions opts;
    Settings& s = settings;
    writeToStdout_ = false;
    // Each letter in kNumeric needs as many following words beginning with a digit as the digit at
    // the same position in kCounts. So 'r' and 'A' need 4, 'C' and 'g' need 2, and the rest need
    // 1.
    static const char kNumeric[] = "nbrkStqmHACg";
    static const char kCounts[] = "114111111422";
    int arg = 1;
    // Parsing stops at the first word not starting with '-' or '+', and that word and everything
    // after it are file names. A leading '+' differs from '-' only for M.
    while (arg < optionEnd && (argv[arg][0] == '-' || argv[arg][0] == '+')) {
        const char opm = argv[arg][0];
        const char opt = argv[arg][1];
        ++arg;
        // A lone '-' has opt 0, skips the digit check and falls to the default case. Only the
        // first character is checked, so "1.5" passes and "-1" fails.
        if (opt != 0)
            if (const char* cp = std::strchr(kNumeric, opt))
                for (int i = 0; i < kCounts[cp - kNumeric] - '0'; ++i)
                    if (!std::isdigit((unsigned char)word(arg + i)[0])) {
                        std::fprintf(stderr, "Non-numeric argument to \"-%c\"\n", opt);
                        return 1;
                    }
        switch (opt) {
            case 'n':
                s.threshold = (float)std::atof(word(arg++));
                break;
            case 'b':
                s.bright = (float)std::atof(word(arg++));
                break;
            case 'r':
                for (float& m : s.user_mul)
                    m = (float)std::atof(word(arg++));
                break;
            case 'C':
                // -C stores reciprocals, so "-C 2 4" stores 0.5 for red and 0.25 for blue.
                s.aber[0] = 1 / std::atof(word(arg++));
                s.aber[2] = 1 / std::atof(word(arg++));
                break;
            case 'g':
                // -g stores 1 over the first value as the power and keeps 0 as 0. So "-g 2 4.5"
                // gives a power of 0.5 and a slope of 4.5.
                s.gamm[0] = std::atof(word(arg++));
                s.gamm[1] = std::atof(word(arg++));
                if (s.gamm[0] != 0)
                    s.gamm[0] = 1 / s.gamm[0];
                break;
            case 'k':
                opts.userBlack = std::atoi(word(arg++));
                break;
            case 'S':
                opts.userSat = std::atoi(word(arg++));
                break;
            case 't':
                opts.userFlip = std::atoi(word(arg++));
                break;
            case 'q':
                opts.userQual = std::atoi(word(arg++));
                break;
            case 'm':
                s.med_passes = std::atoi(word(arg++));
                break;
            case 'H':
                s.highlight = std::atoi(word(arg++));
                break;
            case 's': {
                const char* w = word(arg++);
                // The absolute value taken wide: the most negative int has none of its own.
                s.shot_select = (unsigned)std::llabs((long long)std::atoi(w));
                // For "all", atoi gives 0, so every shot from 0 on is written; "-s 2" selects shot
                // 2 alone.
                s.multi_out = !std::strcmp(w, "all");
                break;
            }
            case 'o':
                // -o consumes its argument only when it is a single digit. Otherwise the word is
                // left to be read as the next option or file.
                if (std::isdigit((unsigned char)word(arg)[0]) && !word(arg)[1])
                    s.output_color = std::atoi(word(arg++));
                break;
            case 'P':
                opts.badPixelFile = word(arg++);
                break;
            case 'K':
                opts.darkFrame = word(arg++);
                break;
            case 'z':
                opts.timestampOnly = true;
                break;
            case 'e':
                opts.thumbnailOnly = true;
                break;
            case 'i':
                opts.identifyOnly = true;
                break;
            case 'c':
                writeToStdout_ = true;
                break;
            case 'v':
                s.verbose = 1;
                break;
            case 'h':
                s.half_size = 1;
                break;
            case 'f':
                s.four_color_rgb = 1;
                break;
            case 'A':
                for (unsigned& g : s.greybox)
                    g = (unsigned)std::atoi(word(arg++));
                s.use_auto_wb = 1;
                break;
            case 'a':
                s.use_auto_wb = 1;
                break;
            case 'w':
                s.use_camera_wb = 1;
                break;
            case 'M':
                // +M stores 3 and -M stores 0.
                s.use_camera_matrix = 3 * (opm == '+');
                break;
            case 'I':
                opts.readFromStdin = true;
                break;
            case 'E':
                // Document modes add up, so -d followed by -D gives 3, the same as -E.
                // configureEngine and decodeOpened test the sum.
                s.document_mode += 3;
                opts.useFujiRotate = false;
                break;
            case 'D':
                s.document_mode += 2;
                opts.useFujiRotate = false;
                break;
            case 'd':
                s.document_mode += 1;
                opts.useFujiRotate = false;
                break;
            case 'j':
                opts.useFujiRotate = false;
                break;
            case 'W':
                s.no_auto_bright = 1;
                break;
            case 'T':
                s.output_tiff = 1;
                break;
            case '4':
                // -4 sets the power and slope to 1 directly, without the inversion that -g
                // applies.
                s.gamm[0] = s.gamm[1] = 1;
                s.no_auto_bright = 1;
                s.output_bps = 16;
                break;
            case '6':
                s.output_bps = 16;
                break;
            default:
                // Any unknown letter ends the run with status 1 before any file is touched.
                if (opt)
                    std::fprintf(stderr, "Unknown option \"-%c\".\n", opt);
                else
                    std::fprintf(stderr, "Unknown option \"-\".\n");
                return 1;
        }
    }
    // -P, -K and -s take a word without the digit check. As the last option, they step arg past
    // optionEnd, which is the file name's slot. Pulling arg back keeps that file in the list.
    if (optionLimit_ > 0 && arg > optionEnd)
        arg = optionEnd;
    if (arg >= argc) {
        std::fprintf(stderr, "No files to process.\n");
        return 1;
    }
    // Image output to a terminal is refused before any decoding starts.
    if (writeToStdout_ && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "Will not write an image to the terminal!\n");
        return 1;
    }

    // Status 2, from a file that cannot be opened, stops the loop at once. Otherwise the last
    // file's status is returned, so a failure followed by a success yields 0.
    int status = 0;
    for (; arg < argc; ++arg) {
        status = decodeFile(argv[arg], opts);
        if (status == 2)
            return 2;
    }
    return status;
}

int RawDecoder::decodeFile(const char* path, const DriverOptions& opts)
{
    // Walks shots from shot_select upward while decodeShot reports more, which happens only with
    // "-s all". With 3 raw images and shot_select 0, it decodes shots 0, 1 and 2.
    unsigned shot = settings.shot_select;
    int status = 0;
    for (bool more = true; more; ++shot) {
        status = decodeShot(path, opts, shot, &more);
        if (status == 2)
            return 2;
    }
    return status;
}

int RawDecoder::decodeShot(const char* path, const DriverOptions& opts, unsigned shot, bool* more)
{
    *more = false;
    // Any leftover engine is dropped and the per-file error state cleared, so messages from an
    // earlier file or shot cannot leak in.
    engine_.reset();
    path_ = path;
    dataError_.clear();
    memoryWhere_.clear();

    // The file is opened here only to tell an unreadable path (status 2) from a file LibRaw cannot
    // decode (status 1).
    std::FILE* probe = fopen_utf8(path_, "rb");
    if (!probe) {
        errorText = "can't open " + path_;
        return 2;
    }
    std::fclose(probe);

    int status = 1;
    try {
        // A new engine is built for each shot and configured before open_file, so the shot choice
        // and options apply to the open.
        engine_ = std::make_unique<Engine>(*this);
        configureEngine(opts);
        engine_->imgdata.params.shot_select = shot;
        const int rc = engine_->open_file(path_.c_str());
        if (rc != LIBRAW_SUCCESS) {
            // Memory failures, stored data errors and a missing shot get their own handling in
            // failDecode. Any other failure only prints a line and leaves errorText unchanged.
            if (rc == LIBRAW_UNSUFFICIENT_MEMORY || !dataError_.empty() ||
                rc == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE) {
                status = failDecode(rc);
            } else {
                std::fprintf(stderr, "Cannot decode file %s\n", path_.c_str());
                status = 1;
            }
        } else {
            *more = settings.multi_out && shot + 1 < engine_->imgdata.idata.raw_count;
            // A -t value wins over the file's orientation. Degree values become flip codes, so 270
            // and -90 both give 5; the codes 0 to 7 match no case and pass unchanged.
            flip_ = opts.userFlip >= 0 ? opts.userFlip : engine_->imgdata.sizes.flip;
            // Widened: a flip given as a large number must not overflow.
            switch ((static_cast<long long>(flip_) + 3600) % 360) {
                case 270:
                    flip_ = 5;
                    break;
                case 180:
                    flip_ = 3;
                    break;
                case 90:
                    flip_ = 6;
                    break;
            }
            // When LibRaw reports no metadata, the companion JPEG name is tried.
            if (engine_->imgdata.process_warnings & LIBRAW_WARN_NO_METADATA)
                parse_external_jpeg();

            // Exactly one mode runs, in this priority: -z, -e, -i, -I, then a full decode. -z
            // together with -i lists timestamps instead of setting them.
            if (opts.timestampOnly) {
                status = setFileTime(opts.identifyOnly);
            } else if (opts.thumbnailOnly) {
                // A preview offset of zero is taken as no thumbnail at all.
                if (engine_->previewOffset() == 0) {
                    errorText = path_ + " has no thumbnail";
                    status = 1;
                } else {
                    if (settings.verbose)
                        std::fprintf(stderr, "Writing data to %s ...\n",
                                     outputName(opts, 3).c_str());
                    previewToImage();
                    status = 0;
                }
            } else if (opts.identifyOnly) {
                status = identifyOnly(opts);
            } else if (opts.readFromStdin) {
                errorText = "reading raw data from standard input is not supported";
                status = 1;
            } else {
                if (settings.verbose)
                    std::fprintf(stderr, "Loading %s %s image from %s ...\n",
                                 engine_->imgdata.idata.make, engine_->imgdata.idata.model,
                                 path_.c_str());
                status = decodeOpened(opts);
            }
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure anywhere in this shot reports the last memory-error location
        // LibRaw gave, or the function name when it gave none.
        reportOutOfMemory(memoryWhere_.empty() ? "rawDecoderMain()" : memoryWhere_);
        status = 1;
    }
    // The decoder's buffers are freed at the end of each file.
    engine_.reset();
    return status;
}

void RawDecoder::configureEngine(const DriverOptions& opts)
{
    // Copies settings and driver options into LibRaw's parameters. It must run after the engine is
    // built and before open_file.
    libraw_output_params_t& p = engine_->imgdata.params;
    const Settings& s = settings;
    std::copy(std::begin(s.aber), std::end(s.aber), p.aber);
    std::copy(std::begin(s.gamm), std::end(s.gamm), p.gamm);
    std::copy(std::begin(s.user_mul), std::end(s.user_mul), p.user_mul);
    std::copy(std::begin(s.greybox), std::end(s.greybox), p.greybox);
    p.bright = s.bright;
    p.threshold = s.threshold;
    p.half_size = s.half_size;
    p.four_color_rgb = s.four_color_rgb;
    p.highlight = s.highlight;
    p.use_auto_wb = s.use_auto_wb;
    p.use_camera_wb = s.use_camera_wb;
    p.use_camera_matrix = s.use_camera_matrix;
    // The decoder knows the output colour spaces 1 to 5; any other digit keeps the camera's raw
    // colours. LibRaw has spaces of its own above 5 and, in this version, reads a profile name
    // by the number even for raw colours, past its table for 8 and 9: those digits go to it
    // as 0, and writeToImage drops a fourth colour as the decoder does for them.
    p.output_color = s.output_color >= 1 && s.output_color <= 5 ? s.output_color : 0;
    p.output_bps = s.output_bps;
    p.output_tiff = s.output_tiff;
    p.med_passes = s.med_passes;
    p.no_auto_bright = s.no_auto_bright;
    // Quality 4 and above mean AHD here, as in the decoder's own driver; LibRaw would pick
    // other interpolations for them.
    p.user_qual = std::min(opts.userQual, 3);
    p.user_black = opts.userBlack;
    p.user_sat = opts.userSat;
    p.use_fuji_rotate = opts.useFujiRotate ? 1 : 0;
    // The orientation is applied by the output hook.
    p.user_flip = -1;

    // LibRaw's own additions to the decoding steps stay off: no raising of the saturation
    // level from the data, no green matching, exposure correction, noise reduction or
    // colour profiles.
    p.adjust_maximum_thr = 0;
    // 0.01 matches the 1 % of pixels that writeToImage clips when it picks its own white level.
    p.auto_bright_thr = 0.01f;
    p.green_matching = 0;
    p.exp_correc = 0;
    p.fbdd_noiserd = 0;
    p.use_rawspeed = 0;
    p.use_dngsdk = 0;
    p.output_profile = nullptr;
    p.camera_profile = nullptr;
    p.bad_pixels = nullptr;
    p.dark_frame = nullptr;
    p.no_auto_scale = 0;
    p.no_interpolation = 0;

    // Document modes: no interpolation and raw colour; from -D on also no scaling and no
    // black subtraction, so the samples are the sensor's values.
    if (s.document_mode) {
        p.no_interpolation = 1;
        p.output_color = 0;
        if (s.document_mode >= 2) {
            p.no_auto_scale = 1;
            p.user_black = 0;
            for (int& c : p.user_cblack)
                c = 0;
        }
    }
}

int RawDecoder::decodeOpened(const DriverOptions& opts)
{
    // The order matters. unpack loads the raw data and sizes; the border change and the two file
    // checks need those sizes; dcraw_process then applies everything. A nonzero error_count or a
    // stored data error fails the file even when LibRaw returned success.
    int rc = engine_->unpack();
    if (rc != LIBRAW_SUCCESS || !dataError_.empty() || engine_->error_count() > 0)
        return failDecode(rc);

    libraw_data_t& d = engine_->imgdata;
    if (settings.document_mode == 3 && d.rawdata.raw_image && !engine_->is_fuji_rotated()) {
        // Keep the whole sensor area, masked border included. The processor restores its
        // sizes from the raw data's copy, so both are changed.
        for (libraw_image_sizes_t* sz : {&d.sizes, &d.rawdata.sizes}) {
            sz->top_margin = sz->left_margin = 0;
            sz->width = sz->raw_width;
            sz->height = sz->raw_height;
            sz->iwidth = sz->width;
            sz->iheight = sz->height;
        }
    }

    // Both calls only set or clear file paths in LibRaw's parameters for dcraw_process to use. The
    // warnings checked after processing report on the dark frame.
    readDeadPixelList(opts.badPixelFile);
    subtract(opts.darkFrame);

    rc = engine_->dcraw_process();
    if (rc != LIBRAW_SUCCESS || !dataError_.empty() || engine_->error_count() > 0)
        return failDecode(rc);
    // These warnings do not fail the file; they are only printed.
    if (d.process_warnings & LIBRAW_WARN_BAD_CAMERA_WB)
        std::fprintf(stderr, "%s: Cannot use camera white balance.\n", path_.c_str());
    if (d.process_warnings & LIBRAW_WARN_BAD_DARKFRAME_FILE)
        std::fprintf(stderr, "%s is not a valid PGM file!\n", darkFramePath_.c_str());
    if (d.process_warnings & LIBRAW_WARN_BAD_DARKFRAME_DIM)
        std::fprintf(stderr, "%s has the wrong dimensions!\n", darkFramePath_.c_str());

    if (settings.verbose) {
        std::fprintf(stderr, "Writing data to %s ...\n", outputName(opts, outputColours()).c_str());
    }
    // writeToImage sets either outputImage or errorText, and this function returns 0 in both
    // cases.
    writeToImage();
    return 0;
}

int RawDecoder::failDecode(int librawCode)
{
    // Every branch returns 1. A memory failure sets errorText to "Out of memory". A missing shot
    // only prints. The rest fill errorText, preferring the stored data error to LibRaw's text. A
    // success code here means only error_count was raised, which gives "Corrupt data".
    if (librawCode == LIBRAW_UNSUFFICIENT_MEMORY) {
        reportOutOfMemory(memoryWhere_.empty() ? "LibRaw" : memoryWhere_);
        return 1;
    }
    if (librawCode == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE) {
        std::fprintf(stderr, "%s: \"-s %u\" requests a nonexistent image!\n", path_.c_str(),
                     settings.shot_select);
        return 1;
    }
    // Truncated or corrupt data makes the file fail: a picture decoded only as far as the data
    // allowed must not pass for the camera's image.
    if (!dataError_.empty())
        errorText = dataError_;
    else if (librawCode != LIBRAW_SUCCESS)
        errorText = path_ + ": " + libraw_strerror(librawCode);
    else
        errorText = path_ + ": Corrupt data";
    return 1;
}

void RawDecoder::reportOutOfMemory(const std::string& where)
{
    // errorText gets the short text, while the detailed line goes to standard error under
    // consoleMutex so it cannot interleave with other holders of that lock.
    errorText = "Out of memory";
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::fprintf(stderr, "%s: Out of memory in %s\n", path_.c_str(), where.c_str());
    std::fflush(stderr);
}

int RawDecoder::setFileTime(bool listOnly)
{
    // A zero timestamp counts as none. With -i, the time and shot order are listed and the file is
    // left alone. Otherwise its modification time is set, converted from time_t through the system
    // clock to the file clock.
    const time_t timestamp = engine_->imgdata.other.timestamp;
    if (!timestamp) {
        std::fprintf(stderr, "%s has no timestamp.\n", path_.c_str());
        return 1;
    }
    if (listOnly) {
        std::printf("%10ld%10u %s\n", (long)timestamp, engine_->imgdata.other.shot_order,
                    path_.c_str());
        return 0;
    }
    if (settings.verbose)
        std::fprintf(stderr, "%s time set to %ld.\n", path_.c_str(), (long)timestamp);
    const auto when =
        std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(timestamp));
    std::error_code ec;
    // A failure to set the time stays in ec, and the status is still 0.
    std::filesystem::last_write_time(std::filesystem::path(path_), when, ec);
    return 0;
}

int RawDecoder::identifyOnly(const DriverOptions& opts)
{
    libraw_data_t& d = engine_->imgdata;
    // Without -v there is one line per file. With -v there is a full listing, whose output sizes
    // are worked out here from the opened data because nothing has been processed yet.
    if (!settings.verbose) {
        std::printf("%s is a %s %s image.\n", path_.c_str(), d.idata.make, d.idata.model);
        return 0;
    }
    std::printf("\nFilename: %s\n", path_.c_str());
    char when[64] = "";
    const time_t timestamp = d.other.timestamp;
    std::tm local{};
    // When the conversion fails, the timestamp line is printed empty.
    if (localtime_r(&timestamp, &local))
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    std::printf("Timestamp: %s\n", when);
    std::printf("Camera: %s %s\n", d.idata.make, d.idata.model);
    if (d.other.artist[0])
        std::printf("Owner: %s\n", d.other.artist);
    if (d.idata.dng_version) {
        std::printf("DNG Version: ");
        // The version packs four bytes, printed from high to low with dots, so 0x01040000 prints
        // 1.4.0.0.
        for (int i = 24; i >= 0; i -= 8)
            std::printf("%u%c", d.idata.dng_version >> i & 255, i ? '.' : '\n');
    }
    std::printf("ISO speed: %d\n", (int)d.other.iso_speed);
    std::printf("Shutter: ");
    float shutter = d.other.shutter;
    // Times under one second print as a fraction, so 0.004 shows as "1/250.0 sec".
    if (shutter > 0 && shutter < 1) {
        std::printf("1/");
        shutter = 1 / shutter;
    }
    std::printf("%0.1f sec\n", shutter);
    std::printf("Aperture: f/%0.1f\n", d.other.aperture);
    std::printf("Focal length: %0.1f mm\n", d.other.focal_len);
    std::printf("Embedded ICC profile: %s\n", d.color.profile_length ? "yes" : "no");
    std::printf("Number of raw images: %u\n", d.idata.raw_count);
    if (d.sizes.pixel_aspect != 1)
        std::printf("Pixel Aspect Ratio: %0.6f\n", d.sizes.pixel_aspect);
    if (engine_->previewOffset())
        std::printf("Thumb size:  %4d x %d\n", d.thumbnail.twidth, d.thumbnail.theight);
    std::printf("Full size:   %4d x %d\n", d.sizes.raw_width, d.sizes.raw_height);

    int width = d.sizes.width, height = d.sizes.height;
    if (settings.document_mode == 3) {
        width = d.sizes.raw_width;
        height = d.sizes.raw_height;
    }
    // Half size applies only on colour-filter sensors and rounds up, so a width of 4001 gives
    // 2001. With Fuji rotation on and not yet applied, a pixel aspect of 0.5 doubles the height,
    // so 1000 becomes 2000.
    const int shrink = d.idata.filters && settings.half_size ? 1 : 0;
    int iwidth = (width + shrink) >> shrink, iheight = (height + shrink) >> shrink;
    if (opts.useFujiRotate && !engine_->is_fuji_rotated()) {
        if (d.sizes.pixel_aspect < 1)
            iheight = int(iheight / d.sizes.pixel_aspect + 0.5);
        if (d.sizes.pixel_aspect > 1)
            iwidth = int(iwidth * d.sizes.pixel_aspect + 0.5);
    }
    // Flips that transpose swap the reported output size.
    if (flip_ & 4)
        std::swap(iwidth, iheight);
    std::printf("Image size:  %4d x %d\n", width, height);
    std::printf("Output size: %4d x %d\n", iwidth, iheight);
    std::printf("Raw colors: %d", d.idata.colors);
    const unsigned filters = d.idata.filters;
    if (filters) {
        // The pattern is shown 2 rows high unless the filter word differs between its byte groups,
        // which gives 4 or 8 rows. The values 1 and 9 give 16 by 16 and 6 by 6.
        int fhigh = 2, fwide = 2;
        if ((filters ^ (filters >> 8)) & 0xff)
            fhigh = 4;
        if ((filters ^ (filters >> 16)) & 0xffff)
            fhigh = 8;
        if (filters == 1)
            fhigh = fwide = 16;
        if (filters == 9)
            fhigh = fwide = 6;
        std::printf("\nFilter pattern: ");
        for (int i = 0; i < fhigh; ++i) {
            if (i)
                std::putchar('/');
            for (int c = 0; c < fwide; ++c) {
                const int colour = engine_->fcol(i, c);
                // fcol gives each cell's colour index. An index outside 0 to 3, or one with no
                // description letter, prints '?'.
                std::putchar(colour >= 0 && colour < 4 && d.idata.cdesc[colour]
                                 ? d.idata.cdesc[colour]
                                 : '?');
            }
        }
    }
    std::printf("\nDaylight multipliers:");
    for (int c = 0; c < d.idata.colors && c < 4; ++c)
        std::printf(" %f", d.color.pre_mul[c]);
    // Camera multipliers are shown only when the first one is positive.
    if (d.color.cam_mul[0] > 0) {
        std::printf("\nCamera multipliers:");
        for (int c = 0; c < 4; ++c)
            std::printf(" %f", d.color.cam_mul[c]);
    }
    std::putchar('\n');
    return 0;
}

std::string RawDecoder::outputName(const DriverOptions& opts, int colours) const
{
    // In the shown code, this name appears only in verbose messages. The part after the last dot
    // is replaced by an extension chosen from the mode and colour count. With "-s all", a
    // zero-padded shot number is added: 12 raw images give two digits, so shot 3 becomes "_03".
    if (writeToStdout_)
        return "standard output";
    std::string name = path_;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    if (settings.multi_out && engine_) {
        const unsigned count = engine_->imgdata.idata.raw_count;
        const int digits = (int)std::to_string(count > 0 ? count - 1 : 0).size();
        char number[32];
        std::snprintf(number, sizeof number, "_%0*u", digits, engine_->imgdata.params.shot_select);
        name += number;
    }
    if (opts.thumbnailOnly)
        return name + ".thumb.jpg";
    if (settings.output_tiff)
        return name + ".tiff";
    // Colours are clamped to 1 to 4: one gives .pgm, two or three give .ppm, and four give .pam.
    static const char* const kByColours[] = {".pgm", ".ppm", ".ppm", ".pam"};
    return name + kByColours[std::clamp(colours, 1, 4) - 1];
}

int RawDecoder::outputColours() const
{
    // writeToImage calls this too, so the verbose file name agrees with the channels actually
    // written.
    const libraw_data_t& d = engine_->imgdata;
    if (settings.document_mode && d.idata.filters)
        return 1;
    // Four raw colours become three under any output colour space other than 0.
    if (d.idata.colors == 4 && settings.output_color != 0)
        return 3;
    return d.idata.colors;
}

void RawDecoder::writeToImage()
{
    // Any earlier image is dropped first, so after every failure below outputImage is null and
    // errorText says why.
    delete outputImage;
    outputImage = nullptr;
    if (!engine_ || !engine_->imgdata.image) {
        errorText = "no decoded image";
        return;
    }
    const libraw_data_t& d = engine_->imgdata;
    const int width = d.sizes.width;
    const int height = d.sizes.height;
    ushort(*const image)[4] = d.image;
    // Document mode on a colour-filter sensor gives one grey sample per pixel: the one channel
    // that the pixel's filter filled.
    const bool documentGrey = settings.document_mode && d.idata.filters;
    const int colours = outputColours();
    // The same sample function feeds both the histogram and flippedImage, so the white level is
    // measured on the values actually written.
    auto sample = [&](std::size_t i, int c) -> unsigned {
        if (documentGrey)
            return std::max({image[i][0], image[i][1], image[i][2], image[i][3]});
        return image[i][c];
    };

    const int bps = settings.output_bps;
    std::vector<unsigned short> curve;
    if (bps == 8 && (colours == 1 || colours == 3)) {
        // White level: the bin below which 99 % of each channel's samples lie.
        int perc = int(double(width) * double(height) * 0.01);
        if (engine_->is_fuji_rotated())
            perc /= 2;
        int white = 0x2000;
        // The histogram is built only for highlight modes 0 and 2 with auto brightening on.
        // Otherwise white stays 0x2000, so white << 3 is 65536 and, at brightness 1, only the top
        // of the range becomes white.
        if (!((settings.highlight & ~2) || settings.no_auto_bright)) {
            std::vector<int> histogram(std::size_t(colours) * 0x2000, 0);
            const std::size_t count = std::size_t(width) * std::size_t(height);
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < colours; ++c)
                    ++histogram[std::size_t(c) * 0x2000 + (sample(i, c) >> 3)];
            white = 0;
            for (int c = 0; c < colours; ++c) {
                int val = 0x2000;
                // Counting down from bin 8191, the first bin where the running total exceeds perc
                // is that channel's white. If the total never passes perc, the channel stops at
                // 32. The brightest channel sets white.
                for (int total = 0; --val > 32;)
                    if ((total += histogram[std::size_t(c) * 0x2000 + std::size_t(val)]) > perc)
                        break;
                white = std::max(white, val);
            }
        }
        // The value that becomes white. A brightness of 0 or below has no such value: the
        // curve then stays at its darkest instead of dividing by zero.
        const float limit = settings.bright > 0 ? float(white << 3) / settings.bright
                                                : std::numeric_limits<float>::infinity();
        // imax is at least 1 and capped at the largest int. For example, white 4096 at brightness
        // 1 gives a limit of 32768, so inputs of 32768 and up become 255.
        const int imax = !(limit >= 1) ? 1
                         : limit >= float(std::numeric_limits<int>::max())
                             ? std::numeric_limits<int>::max()
                             : int(limit);
        curve = outputCurve(float(settings.gamm[0]), float(settings.gamm[1]), imax);
    }

    // Only 8 or 16 bits and one or three channels are written. A four-colour result kept in raw
    // colour therefore ends here with errorText set.
    if (bps != 8 && bps != 16) {
        errorText = "unhandled case - output_bps != 8 or 16";
        return;
    }
    if (colours != 1 && colours != 3) {
        errorText = "unhandled case - colors != 1 or 3";
        return;
    }
    if (!Vorn::imageSizeFits(width, height)) {
        errorText = "image too large";
        return;
    }
    // The 8-bit path keeps the top byte of the curve, and the 16-bit path writes the processed
    // samples unchanged.
    auto throughCurve = [&](unsigned v) { return unsigned(curve[v] >> 8); };
    auto linear = [](unsigned v) { return v; };
    if (bps == 8 && colours == 1)
        outputImage = flippedImage<unsigned char>(width, height, flip_, 1, sample, throughCurve);
    else if (bps == 8)
        outputImage =
            flippedImage<Vorn::RGB<unsigned char>>(width, height, flip_, 3, sample, throughCurve);
    else if (colours == 1)
        outputImage = flippedImage<unsigned short>(width, height, flip_, 1, sample, linear);
    else
        outputImage =
            flippedImage<Vorn::RGB<unsigned short>>(width, height, flip_, 3, sample, linear);
}

void RawDecoder::previewToImage()
{
    // Loads the embedded preview into outputImage as 8-bit RGB, from either a JPEG or an
    // uncompressed grey or RGB bitmap. Any other format leaves errorText set and outputImage null.
    delete outputImage;
    outputImage = nullptr;
    if (!engine_) {
        errorText = "no preview";
        return;
    }
    libraw_thumbnail_t& t = engine_->imgdata.thumbnail;
    // An empty preview is a failed preview; the processor must not be asked to read it.
    if (engine_->is_jpeg_thumb() && t.tlength == 0) {
        errorText = "failed to decompress preview; reason given was: \"empty preview\"";
        return;
    }
    const int rc = engine_->unpack_thumb();
    if (rc != LIBRAW_SUCCESS) {
        if (rc == LIBRAW_NO_THUMBNAIL)
            errorText = path_ + " has no thumbnail";
        else if (!dataError_.empty())
            errorText = dataError_;
        else
            errorText = std::string("failed to read preview; reason given was: \"") +
                        libraw_strerror(rc) + "\"";
        return;
    }
    if (!t.thumb) {
        errorText = "failed to decompress preview; reason given was: \"empty preview\"";
        return;
    }
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        std::vector<unsigned char> pixels;
        unsigned w = 0, h = 0, code = 10;
        std::string jpegError;
        if (!decodeJpegMemory(reinterpret_cast<const unsigned char*>(t.thumb), t.tlength, &pixels,
                              &w, &h, &code, &jpegError) ||
            code != 10 || pixels.size() < std::size_t(w) * h * 3) {
            errorText = "failed to decompress preview; reason given was: \"" + jpegError + "\"";
            return;
        }
        auto image = std::make_unique<Vorn::Image<Vorn::RGB<unsigned char>>>(int(w), int(h));
        if (image->data())
            std::memcpy(image->data(), pixels.data(), std::size_t(w) * h * 3);
        outputImage = image.release();
        return;
    }
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && (t.tcolors == 1 || t.tcolors == 3)) {
        // Uncompressed previews come as 8-bit grey or RGB samples.
        const std::size_t count = std::size_t(t.twidth) * t.theight;
        // The byte count must cover twidth times theight times tcolors. It is computed in size_t
        // so large sizes cannot wrap.
        if (std::size_t(t.tlength) < count * t.tcolors) {
            errorText = "failed to decompress preview; reason given was: \"short preview\"";
            return;
        }
        auto image = std::make_unique<Vorn::Image<Vorn::RGB<unsigned char>>>(t.twidth, t.theight);
        const unsigned char* in = reinterpret_cast<const unsigned char*>(t.thumb);
        Vorn::RGB<unsigned char>* out = image->pixels();
        // A grey preview copies its one byte into all three channels; an RGB preview copies
        // channel for channel.
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                out[i][c] = in[i * t.tcolors + (t.tcolors == 3 ? c : 0)];
        outputImage = image.release();
        return;
    }
    errorText = "unsupported preview format";
}

void RawDecoder::readDeadPixelList(const char* name)
{
    // Points LibRaw's bad_pixels at the -P file or at the nearest .badpixels found upward from the
    // working directory. The pointer refers to badPixelsPath_, which is unchanged until the next
    // call clears it.
    badPixelsPath_.clear();
    if (!engine_)
        return;
    engine_->imgdata.params.bad_pixels = nullptr;
    // Dead pixels are fixed only on colour-filter sensors.
    if (!engine_->imgdata.idata.filters)
        return;
    if (name) {
        badPixelsPath_ = name;
    } else {
        std::error_code ec;
        std::string dir = std::filesystem::current_path(ec).string();
        if (ec)
            return;
        // A drive letter is removed and backslashes become forward slashes, so only an absolute
        // '/'-rooted path is searched.
        if (dir.size() >= 2 && dir[1] == ':')
            dir.erase(0, 2);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        if (dir.empty() || dir[0] != '/')
            return;
        while (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        // The working directory, then each parent up to the root.
        for (;;) {
            // From /home/u this tries /home/u/.badpixels, then /home/.badpixels, then /.badpixels
            // once dir is empty, and then stops.
            const std::string candidate = dir + "/.badpixels";
            if (std::FILE* f = fopen_utf8(candidate, "r")) {
                std::fclose(f);
                badPixelsPath_ = candidate;
                break;
            }
            if (dir.empty())
                break;
            dir.erase(dir.rfind('/'));
        }
    }
    if (!badPixelsPath_.empty())
        engine_->imgdata.params.bad_pixels = badPixelsPath_.data();
}

void RawDecoder::subtract(const char* name)
{
    // Checks the dark frame's header before handing its path to LibRaw. A missing file, a bad
    // header, or a size that is not the image's width and height with maxval 65535 prints a
    // message and leaves dark_frame null.
    darkFramePath_.clear();
    if (!engine_)
        return;
    engine_->imgdata.params.dark_frame = nullptr;
    if (!name)
        return;
    std::FILE* f = fopen_utf8(name, "rb");
    if (!f) {
        const int code = errno;
        std::fprintf(stderr, "%s: %s\n", name, systemErrorText(code).c_str());
        return;
    }
    // Header: "P5", width, height and maxval in decimal; '#' starts a comment to the line end.
    long long dim[3] = {0, 0, 0};
    bool error = std::fgetc(f) != 'P' || std::fgetc(f) != '5';
    bool comment = false, number = false;
    int nd = 0, c;
    // Reading stops right after the whitespace that ends the third number. A missing "P5", or any
    // other character inside a number, marks the header bad.
    while (!error && nd < 3 && (c = std::fgetc(f)) != EOF) {
        if (c == '#')
            comment = true;
        if (c == '\n')
            comment = false;
        if (comment)
            continue;
        if (std::isdigit(c))
            number = true;
        if (number) {
            if (std::isdigit(c))
                dim[nd] = std::min(dim[nd] * 10 + (c - '0'), 1LL << 40);
            else if (std::isspace(c)) {
                number = false;
                ++nd;
            } else
                error = true;
        }
    }
    std::fclose(f);
    const libraw_image_sizes_t& sz = engine_->imgdata.sizes;
    if (error || nd < 3) {
        std::fprintf(stderr, "%s is not a valid PGM file!\n", name);
        return;
    }
    if (dim[0] != sz.width || dim[1] != sz.height || dim[2] != 65535) {
        std::fprintf(stderr, "%s has the wrong dimensions!\n", name);
        return;
    }
    darkFramePath_ = name;
    engine_->imgdata.params.dark_frame = darkFramePath_.data();
}

std::string RawDecoder::companionJpegName(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t sep = path.find_last_of("/\\");
    const std::size_t file = sep == std::string::npos ? 0 : sep + 1;
    // Only a name of exactly 8 characters plus a 3-character extension qualifies; anything else
    // gives an empty string.
    if (dot == std::string::npos || dot < file || path.size() - dot != 4 || dot - file != 8)
        return std::string();
    std::string name = path;
    // A raw file's partner gets .jpg or .JPG, following the case of the extension's first letter.
    // If the name starts with a digit, its two four-character halves swap, so 1234ABCD.CRW pairs
    // with ABCD1234.JPG.
    if (!equalsIgnoreCase(path.substr(dot), ".jpg")) {
        name.replace(dot, 4, std::isupper((unsigned char)path[dot + 1]) ? ".JPG" : ".jpg");
        if (std::isdigit((unsigned char)path[file])) {
            name.replace(file, 4, path, file + 4, 4);
            name.replace(file + 4, 4, path, file, 4);
        }
    } else {
        // A .jpg name steps its trailing digits to the next number, carrying through nines.
        // IMG_0099.jpg becomes IMG_0100.jpg, and 99999999.jpg wraps to 00000000.jpg.
        for (std::size_t i = dot; i > file && std::isdigit((unsigned char)name[i - 1]); --i) {
            if (name[i - 1] != '9') {
                ++name[i - 1];
                break;
            }
            name[i - 1] = '0';
        }
    }
    return name;
}

void RawDecoder::parse_external_jpeg()
{
    // Only names the companion in verbose mode, and reports failure when the engine has no
    // timestamp. The companion file itself is not opened here.
    const std::string companion = companionJpegName(path_);
    if (companion.empty() || companion == path_)
        return;
    if (settings.verbose)
        std::fprintf(stderr, "Reading metadata from %s ...\n", companion.c_str());
    if (!engine_ || !engine_->imgdata.other.timestamp)
        std::fprintf(stderr, "Failed to read metadata from %s\n", companion.c_str());
}

Vorn::ImageA* runDcraw(RawDecoder& decoder, const std::string& path, const std::string& options)
{
    // Splits the option string on whitespace and runs the words on path.
    return runDcrawArgv(decoder, path, splitWhitespace(options));
}

Vorn::ImageA* runDcrawArgv(RawDecoder& decoder, const std::string& path,
                           const std::vector<std::string>& words)
{
    // Each run starts from a reset decoder, so settings from an earlier run never carry over.
    decoder.reset();
    // storage owns writable copies of the program name, the words and the path. argv points into
    // them and ends with a null entry, like a C main's.
    std::vector<std::vector<char>> storage;
    storage.reserve(words.size() + 2);
    storage.push_back(toCharVector("dcraw"));
    for (const std::string& w : words)
        storage.push_back(toCharVector(w));
    storage.push_back(toCharVector(path));
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (std::vector<char>& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = int(storage.size());

    // optionLimit_ is the path's index, so option parsing never reads the path, even when it
    // starts with '-' or an option runs short. It is cleared afterwards so that direct calls of
    // rawDecoderMain parse every word.
    decoder.optionLimit_ = argc - 1;
    const int status = decoder.rawDecoderMain(argc, argv.data());
    decoder.optionLimit_ = 0;

    // The image is taken from the decoder either way. On a nonzero status it is deleted and null
    // is returned; otherwise the caller owns it. A status of 0 can still come with a null image
    // when writeToImage failed.
    Vorn::ImageA* image = decoder.outputImage;
    decoder.outputImage = nullptr;
    if (status != 0) {
        {
            std::lock_guard<std::mutex> lock(consoleMutex);
            std::fprintf(stderr, "dcraw return code %d\n", status);
            std::fflush(stderr);
        }
        delete image;
        return nullptr;
    }
    return image;
}
