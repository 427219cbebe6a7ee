// Decoding with LibRaw: the processor set up from the options, each file and shot opened,
// unpacked and processed, failures reported; and the runs of the driver on one file.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "image/Image.h"
#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawFileStream.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/MemoryLimit.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

namespace {

// The bytes of a TIFF directory entry.
constexpr INT64 kDirectoryEntry = 12;

// The output orientation: flips given in degrees (multiples of 90) become the codes of -t.
int flipCode(int flip)
{
    // Widened: a flip given as a large number must not overflow.
    switch ((static_cast<long long>(flip) + 3600) % 360) {
        case 270:
            return 5;
        case 180:
            return 3;
        case 90:
            return 6;
    }
    return flip;
}

// LibRaw's own additions to the decoding steps stay off: no raising of the saturation level from
// the data, no green matching, exposure correction, noise reduction or colour profiles.
void turnOffLibRawExtras(libraw_output_params_t& p)
{
    p.adjust_maximum_thr = 0;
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
}

// Document modes: no interpolation and raw colour; from -D on also no scaling and no black
// subtraction, so the samples are the sensor's values.
void applyDocumentMode(libraw_output_params_t& p, int documentMode)
{
    p.no_interpolation = 1;
    p.output_color = 0;
    if (documentMode >= 2) {
        p.no_auto_scale = 1;
        p.user_black = 0;
        for (int& c : p.user_cblack)
            c = 0;
    }
}

// Whether a decode that holds at most `bytes` needs far less than the machine has: a quarter at
// most of the run's address-space limit, or of the machine's memory without one, and a block of
// that size can be had now (so the memory is not taken by others). Where the processor fails to
// allocate while unpacking such a picture, it asked for more than the picture needs: sizes its
// loaders take from the raw data's headers (a CR3 header size that wraps to a negative
// allocation, say), not a shortage of memory.
bool farLessThanTheMachineHas(std::size_t bytes)
{
    const std::size_t limit = addressSpaceLimit();
    const std::size_t machine = limit != 0 ? limit : physicalMemoryBytes();
    if (machine == 0 || bytes > machine / 4)
        return false;
    void* const probe = std::malloc(std::max<std::size_t>(bytes, 1));
    std::free(probe);
    return probe != nullptr;
}

}  // namespace

RawDecoder::RawDecoder() = default;

RawDecoder::~RawDecoder() = default;

void RawDecoder::reset()
{
    settings = Settings();
    errorText.clear();
    streamCalls = 0;
    outputImage.reset();
    engine_.reset();
    path_.clear();
    shownPath_.clear();
    dataError_.clear();
    memoryWhere_.clear();
    badPixelsPath_.clear();
    badPixelsCopy_.reset();
    darkFramePath_.clear();
    flip_ = 0;
    optionLimit_ = 0;
    writeToStdout_ = false;
}

int RawDecoder::decodeFile(const char* path, const DriverOptions& opts)
{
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
    engine_.reset();
    path_ = path;
    shownPath_ = printableBytes(path_);
    dataError_.clear();
    memoryWhere_.clear();

    std::FILE* probe = fopen_utf8(path_, "rb");
    if (!probe) {
        errorText = "can't open " + shownPath_ + openFailure(errno);
        return 2;
    }
    std::fclose(probe);

    int status = 1;
    try {
        engine_ = std::make_unique<Engine>(*this);
        configureEngine(opts);
        engine_->imgdata.params.shot_select = shot;
        fileReads_ = std::make_unique<RawFileReads>();
        const int rc = engine_->openFile(path_, *fileReads_);
        if (rc != LIBRAW_SUCCESS && fileReads_->systemError != 0) {
            // The processor's own open, or a read while it identified the file, failed where
            // the program's open did not (an input error): the system says why.
            errorText = "can't open " + shownPath_ + openFailure(fileReads_->systemError);
            status = 2;
        } else if (rc != LIBRAW_SUCCESS) {
            if (rc == LIBRAW_UNSUFFICIENT_MEMORY || !dataError_.empty() ||
                rc == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE || fileReads_->endedEarly) {
                status = failDecode(rc);
            } else {
                writeConsoleLine(ConsoleStream::err, consoleText("Cannot decode file ", shownPath_),
                                 ConsoleEnd::plain);
                // Tags that make LibRaw give the file up say so themselves.
                const std::string badTags = engine_->checkRawTags();
                errorText = shownPath_ + ": " + (badTags.empty() ? undecodableReason(rc) : badTags);
                status = 1;
            }
        } else {
            *more = settings.multi_out && shot + 1 < engine_->imgdata.idata.raw_count;
            flip_ = flipCode(opts.userFlip >= 0 ? opts.userFlip : engine_->imgdata.sizes.flip);
            if (engine_->imgdata.process_warnings & LIBRAW_WARN_NO_METADATA)
                parse_external_jpeg();

            status = runMode(opts);
        }
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(memoryWhere_.empty() ? "rawDecoderMain()" : memoryWhere_);
        status = 1;
    }
    // The decoder's buffers are freed at the end of each file, and with them the stream.
    engine_.reset();
    badPixelsCopy_.reset();
    if (fileReads_)
        streamCalls += fileReads_->calls;
    fileReads_.reset();
    return status;
}

int RawDecoder::Engine::openFile(const std::string& path, RawFileReads& reads)
{
    auto stream = std::make_unique<RawFileStream>(path.c_str(), reads);
    if (!stream->valid())
        return LIBRAW_IO_ERROR;
    const int rc = open_datastream(stream.get());
    if (rc == LIBRAW_SUCCESS) {
        get_internal_data_pointer()->internal_data.input_internal = 1;
        stream.release();
    } else if (rc == LIBRAW_IO_ERROR && stream->tell() + kDirectoryEntry > stream->size()) {
        // The processor checks that a directory entry fits before it reads one, and stops with
        // an input error where it does not: that too asked for bytes past the end.
        reads.sawTheEnd = true;
    }
    return rc;
}

// One opened shot in the mode the options chose: time stamp, preview, identify or decode.
int RawDecoder::runMode(const DriverOptions& opts)
{
    if (opts.timestampOnly)
        return setFileTime(opts.identifyOnly);
    if (opts.thumbnailOnly) {
        if (engine_->previewOffset() == 0 && !engine_->adoptSmallJpegPreview()) {
            errorText = shownPath_ + " has no thumbnail";
            return 1;
        }
        if (settings.verbose)
            writeConsoleLine(
                ConsoleStream::err,
                consoleText("Writing data to ", printableBytes(outputName(opts, 3)), " ..."),
                ConsoleEnd::plain);
        previewToImage();
        return 0;
    }
    if (opts.identifyOnly)
        return identifyOnly(opts);
    if (opts.readFromStdin) {
        errorText = "reading raw data from standard input is not supported";
        return 1;
    }
    if (settings.verbose)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Loading ", printableBytes(engine_->imgdata.idata.make), " ",
                                     printableBytes(engine_->imgdata.idata.model), " image from ",
                                     shownPath_, " ..."),
                         ConsoleEnd::plain);
    return decodeOpened(opts);
}

RawDecoder::Plan RawDecoder::plan(const DriverOptions& opts)
{
    const libraw_data_t& d = engine_->imgdata;
    const libraw_image_sizes_t& sz = d.sizes;
    Plan p;
    p.width = sz.width;
    p.height = sz.height;
    if (flip_ & 4)
        std::swap(p.width, p.height);

    // In 64 bits from 16-bit sizes: no product below overflows. The sizes of the processor's own
    // allocations (unpack, raw2image_ex and the steps of dcraw_process).
    const bool fuji = engine_->get_internal_data_pointer()->internal_output_params.fuji_width;
    std::uint64_t rw = sz.raw_width, rh = sz.raw_height;
    if (!fuji) {
        rw = std::max<std::uint64_t>(rw, std::uint64_t(sz.width) + sz.left_margin);
        rh = std::max<std::uint64_t>(rh, std::uint64_t(sz.height) + sz.top_margin);
    }
    const std::uint64_t wide = std::max(sz.width, sz.raw_width);
    const std::uint64_t high = std::max(sz.height, sz.raw_height);
    libraw_decoder_info_t info{};
    static_cast<LibRaw&>(*engine_).get_decoder_info(&info);
    std::uint64_t raw = 0;  // the raw samples
    if (info.decoder_flags & LIBRAW_DECODER_OWNALLOC)
        raw = wide * (high + 8) * 24;  // up to four float samples, and their conversion
    else if (info.decoder_flags & (LIBRAW_DECODER_3CHANNEL | LIBRAW_DECODER_SINAR4SHOT))
        raw = wide * (high + 8) * 8;
    else if (d.idata.filters || d.idata.colors == 1)
        raw = rw * (rh + 8) * 2;
    else
        raw = wide * (high + 8) * 8;
    raw += engine_->get_internal_data_pointer()->unpacker_data.meta_length;
    const std::uint64_t pixels = wide * high;
    const std::uint64_t image = pixels * 8;  // the working image, four samples a pixel
    // Interpolation, or the new image of a Fuji rotation or a stretch.
    std::uint64_t step =
        std::uint64_t(regionThreads()) * (d.idata.filters == 9 ? kXtransTileBytes : kAhdTileBytes);
    if (opts.useFujiRotate && (fuji || sz.pixel_aspect != 1.0))
        step = std::max(step, 2 * image);
    if (settings.threshold > 0)  // wavelet denoising: three float planes
        step += pixels * 12 + (wide + high) * 4;
    if (opts.darkFrame)
        step += pixels * 2;
    // The output image beside the picture, unless it is built in the picture's own block.
    const std::uint64_t output =
        settings.output_bps == 16 && flip_ == 0 && !settings.document_mode ? 0 : pixels * 6;
    // Curves, histograms and the processor's tables.
    constexpr std::uint64_t fixed = std::uint64_t(1) << 20;
    const std::uint64_t peak = raw + image + step + output + fixed;
    p.peakBytes = peak > std::numeric_limits<std::size_t>::max()
                      ? std::numeric_limits<std::size_t>::max()
                      : std::size_t(peak);
    return p;
}

void RawDecoder::configureEngine(const DriverOptions& opts)
{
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

    turnOffLibRawExtras(p);
    if (s.document_mode)
        applyDocumentMode(p, s.document_mode);
}

int RawDecoder::decodeOpened(const DriverOptions& opts)
{
    // Tags that cannot describe the picture are refused before anything else is read.
    const std::string badTags = engine_->checkRawTags();
    if (!badTags.empty()) {
        errorText = shownPath_ + ": " + badTags;
        return 1;
    }
    // Whether the file holds its picture data where its directories place it, read before the
    // checks below may put a stream that places the strips in the file's (through which the
    // directories after the first strip would read as strip data, or past the file's end).
    const bool pictureInside = engine_->pictureInsideFile();
    // Raw data whose strips or tiles cannot hold the picture is refused before a byte of it is
    // read as a sample.
    std::string badData = engine_->rawDataReason();
    if (badData.empty())
        badData = engine_->cr3HeaderReason();
    if (badData.empty())
        badData = engine_->jpegStripReason();
    if (badData.empty())
        badData = engine_->loaderValuesReason();
    if (!badData.empty()) {
        errorText = shownPath_ + ": " + badData;
        return 1;
    }
    const Plan planned = plan(opts);
    if (beforeUnpack) {
        const std::string refusal = beforeUnpack(planned);
        if (!refusal.empty()) {
            reportOutOfMemory(refusal);
            return 1;
        }
    }
    engine_->zeroRawBufferBeforeLoading();
    fileReads_->startPicture();
    fileReads_->pictureInsideFile = pictureInside;
    fileReads_->jpegPieces = engine_->jpegPieces();
    // The picture's size as identified: a failed unpack clears the processor's.
    const libraw_image_sizes_t identified = engine_->imgdata.sizes;
    int rc = engine_->unpack();
    if ((rc == LIBRAW_UNSUFFICIENT_MEMORY || !memoryWhere_.empty()) &&
        farLessThanTheMachineHas(planned.peakBytes)) {
        errorText = shownPath_ + ": the raw data's headers ask for more memory than a picture of " +
                    std::to_string(identified.width) + " x " + std::to_string(identified.height) +
                    " needs";
        return 1;
    }
    if (rc != LIBRAW_SUCCESS || !dataError_.empty() || engine_->error_count() > 0 ||
        !memoryWhere_.empty() || fileReads_->endedEarly)
        return failDecode(rc);
    // The processor passes some raw data without a word that holds no picture (a lossless-JPEG
    // tile it cannot start, say, or levels that leave nothing): such a file is a failed load,
    // not a black image.
    const std::string noPicture = engine_->missingPictureReason();
    if (!noPicture.empty()) {
        errorText = shownPath_ + ": " + noPicture;
        return 1;
    }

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

    readDeadPixelList(opts.badPixelFile);
    subtract(opts.darkFrame);

    rc = engine_->dcraw_process();
    // The processor goes on when the working image cannot be allocated: it clears its state and
    // reports success with no picture, and without calling the memory handler. (So it does when
    // the stream ended a read of Phase One corrections that lie past the end of the file.)
    if (rc == LIBRAW_SUCCESS && !engine_->imgdata.image && memoryWhere_.empty() &&
        !fileReads_->endedEarly)
        memoryWhere_ = "raw2image_ex()";
    if (rc != LIBRAW_SUCCESS || !dataError_.empty() || engine_->error_count() > 0 ||
        !memoryWhere_.empty() || fileReads_->endedEarly)
        return failDecode(rc);
    if (pictureHoldsNothing()) {
        errorText = shownPath_ + ": the decoded picture holds nothing (every sample is zero)";
        return 1;
    }
    // The output copy is made from the processed picture alone: the raw samples go first, so
    // the two are never held together.
    engine_->freeRawData();
    if (d.process_warnings & LIBRAW_WARN_BAD_CAMERA_WB)
        writeConsoleLine(ConsoleStream::err,
                         consoleText(shownPath_, ": Cannot use camera white balance."),
                         ConsoleEnd::plain);
    if (d.process_warnings & LIBRAW_WARN_BAD_DARKFRAME_FILE)
        writeConsoleLine(ConsoleStream::err,
                         consoleText(printableBytes(darkFramePath_), " is not a valid PGM file!"),
                         ConsoleEnd::plain);
    if (d.process_warnings & LIBRAW_WARN_BAD_DARKFRAME_DIM)
        writeConsoleLine(ConsoleStream::err,
                         consoleText(printableBytes(darkFramePath_), " has the wrong dimensions!"),
                         ConsoleEnd::plain);

    if (settings.verbose)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Writing data to ",
                                     printableBytes(outputName(opts, outputColours())), " ..."),
                         ConsoleEnd::plain);
    writeToImage();
    return 0;
}

int RawDecoder::failDecode(int librawCode)
{
    if (librawCode == LIBRAW_UNSUFFICIENT_MEMORY || !memoryWhere_.empty()) {
        reportOutOfMemory(memoryWhere_.empty() ? "LibRaw" : memoryWhere_);
        return 1;
    }
    if (librawCode == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE)
        return refuse(consoleText(shownPath_, ": \"-s ", settings.shot_select,
                                  "\" requests a nonexistent image!"));
    // Truncated or corrupt data makes the file fail: a picture decoded only as far as the data
    // allowed must not pass for the camera's image. The processor's loaders that stop at the end
    // of the file say so as an input error, a data error or not at all; any that asked for bytes
    // past the end wanted data the file does not hold. Where the file does hold the picture data
    // its directories place, reading on past its end is the loader's reaction to corrupt data.
    const RawFileReads* reads = fileReads_.get();
    const bool pastTheEnd = reads && (reads->endedEarly || reads->sawTheEnd);
    if (reads && reads->systemError != 0)
        errorText = shownPath_ + ": " + systemErrorText(reads->systemError);
    else if (pastTheEnd && !(reads->readingPicture && reads->pictureInsideFile))
        errorText = shownPath_ + (reads->readingPicture ? ": the file ends before its picture data"
                                                        : ": the file ends before its data");
    else if (reads && !reads->jpegWarning.empty())
        errorText = corruptData("JPEG " + std::to_string(reads->jpegsStarted) + " of " +
                                std::to_string(reads->jpegPieces) +
                                " of the raw data: " + reads->jpegWarning);
    else if (!dataError_.empty())
        errorText = dataError_;
    else if (pastTheEnd)
        errorText = corruptData("decoding it reads on past the end of the file");
    else if (reads && reads->readingPicture &&
             (librawCode == LIBRAW_IO_ERROR || librawCode == LIBRAW_DATA_ERROR))
        // The processor's loaders throw its input error where the values they read cannot be
        // the picture's (a zero scale, a size beyond the format's), its data error where a
        // decoder gives up.
        errorText = corruptData(
            (engine_->loaderName().empty() ? std::string("its loader") : engine_->loaderName()) +
            " cannot decode it");
    else if (librawCode != LIBRAW_SUCCESS)
        errorText = shownPath_ + ": " + libRawFailureReason(librawCode);
    else
        errorText = shownPath_ + ": Corrupt data";
    return 1;
}

std::string RawDecoder::corruptData(const std::string& why) const
{
    return shownPath_ + ": the raw data is corrupt (" + why + ")";
}

void RawDecoder::reportOutOfMemory(const std::string& where)
{
    errorText = "Out of memory";
    // Reached from a failed allocation: if not even the line can be built, the decode still
    // fails with its status rather than with an escaping exception.
    try {
        writeConsoleLine(ConsoleStream::err, consoleText(shownPath_, ": Out of memory in ", where));
    } catch (const std::bad_alloc&) {
    }
}

Vorn::ImageA* runDcraw(RawDecoder& decoder, const std::string& path, const std::string& options)
{
    return runDcrawArgv(decoder, path, splitWhitespace(options));
}

Vorn::ImageA* runDcrawArgv(RawDecoder& decoder, const std::string& path,
                           const std::vector<std::string>& words)
{
    decoder.reset();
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

    decoder.optionLimit_ = argc - 1;
    const int status = decoder.rawDecoderMain(argc, argv.data());
    decoder.optionLimit_ = 0;

    std::unique_ptr<Vorn::ImageA> image = std::move(decoder.outputImage);
    if (status != 0) {
        writeConsoleLine(ConsoleStream::err, consoleText("dcraw return code ", status));
        return nullptr;
    }
    return image.release();
}
