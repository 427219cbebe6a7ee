#include "codec/JpegFile.h"

// jpeglib.h needs FILE and size_t declared first (JpegFile.h has them), and jerror.h needs
// jpeglib.h's configuration first: without it the codes after the arithmetic-coding messages are
// numbered differently from the library's.
#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "codec/JpegCoefficientBuffers.h"
#include "codec/PixelFormat.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"

namespace {

// More scans than any real progressive file has; beyond it a crafted file could keep the
// decoder busy for minutes.
constexpr int kMaxScans = 500;
// Rows handed to libjpeg per call.
constexpr unsigned kRowBatch = 16;

// libjpeg's standard error manager whose fatal-error routine jumps back to the call, and whose
// warnings of lost or corrupt data do too.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::string message;
    void (*standardEmit)(j_common_ptr, int) = nullptr;
};

void jumpBack(j_common_ptr cinfo, const char* message)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    try {
        err->message = message;
    } catch (...) {
        err->message.clear();  // reported as "unknown error occurred"
    }
    std::longjmp(err->jump, 1);
}

void jpegErrorExit(j_common_ptr cinfo)
{
    const int systemError = errno;
    if (cinfo->err->msg_code == JERR_FILE_WRITE && systemError != 0) {
        // A write the file refused: the system's reason ("No space left on device", "File too
        // large") rather than libjpeg's guess ("Output file write error --- out of disk space?"),
        // as every other file a run writes reports it. The text is made before the jump.
        auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
        try {
            err->message = systemErrorText(systemError);
        } catch (...) {
            err->message.clear();
        }
        std::longjmp(err->jump, 1);
    }
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    jumpBack(cinfo, buffer);
}

void jpegProgressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan > kMaxScans) {
        // Only plain locals here: the jump skips this frame's destructors.
        char buffer[JMSG_LENGTH_MAX];
        std::snprintf(buffer, sizeof buffer, "Scan number %d exceeds maximum scans (%d)", scan,
                      kMaxScans);
        jumpBack(cinfo, buffer);
    }
}

// libjpeg's own warning line ("Corrupt JPEG data: ..."), written as a console message on
// standard error rather than by libjpeg's routine straight to the C library's stderr: whole on
// worker threads, into the `-l` log, and kept for a caller that names the image it is about.
void jpegOutputMessage(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    try {
        writeLibraryWarningLine(buffer);
    } catch (...) {
        // Called from C code: a warning that cannot be written is dropped.
    }
}

// A warning of lost data fails the call with its text, as an error does; the others, and
// libjpeg's trace messages, take libjpeg's own course (the first warning of a call printed).
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (level < 0 && jpegWarningLosesData(err->pub)) {
        char buffer[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, buffer);
        jumpBack(cinfo, buffer);
    }
    err->standardEmit(cinfo, level);
}

void useJumpingErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* err)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = jpegErrorExit;
    err->pub.output_message = jpegOutputMessage;
    err->standardEmit = err->pub.emit_message;
    err->pub.emit_message = jpegEmitMessage;
}

// ---- decoding ---------------------------------------------------------------------------------

// Everything libjpeg touches lives here, outside the frame that calls setjmp.
struct JpegDecodeState {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_progress_mgr progress;
    const unsigned char* data = nullptr;
    unsigned length = 0;
    std::FILE* file = nullptr;
    PixelDestination* out = nullptr;
    unsigned* width = nullptr;
    unsigned* height = nullptr;
    unsigned* code = nullptr;
    std::string* error = nullptr;
    JpegInternal::CoefficientBuffers coefficients;
};

}  // namespace

// The warnings after which the picture is not the file's: its data ended early (libjpeg fills
// the rest with grey), a segment's coded data did not decode (zeros or a resync in its place), or
// the progression left coefficients the file never sent. Extraneous bytes before the end marker
// follow a complete picture (some writers pad their files) and stay warnings, as do a header's
// unknown JFIF revision or Adobe transform, sequential scan parameters out of range (ignored by
// libjpeg) and a bad ICC marker (never read here).
bool jpegWarningLosesData(const jpeg_error_mgr& err)
{
    switch (err.msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        case JWRN_EXTRANEOUS_DATA:
            return err.msg_parm.i[1] != JPEG_EOI;
        default:
            return false;
    }
}

JpegInternal::CoefficientBuffers& JpegInternal::coefficientBuffers(j_common_ptr cinfo)
{
    return static_cast<JpegDecodeState*>(cinfo->client_data)->coefficients;
}

namespace {

// The destination of the vector-taking readers: the vector resized to the buffer.
class VectorDestination final : public PixelDestination {
public:
    explicit VectorDestination(std::vector<unsigned char>* out) : out_(out) {}
    unsigned char* pixelBuffer(unsigned, unsigned, unsigned, std::size_t bytes,
                               std::string*) override
    {
        out_->resize(bytes);
        return out_->data();
    }

private:
    std::vector<unsigned char>* out_;
};

// The buffer layouts libjpeg reads and writes for us.
struct JpegLayout {
    unsigned code;
    int components;
    J_COLOR_SPACE space;
};
constexpr JpegLayout kJpegLayouts[] = {
    {kCodeGrey8, 1, JCS_GRAYSCALE},
    {kCodeRGB8, 3, JCS_RGB},
    {kCodeBGR8, 3, JCS_EXT_BGR},
    {kCodeYCbCr8, 3, JCS_YCbCr},
};

const JpegLayout* layoutOfCode(unsigned code)
{
    for (const JpegLayout& l : kJpegLayouts)
        if (l.code == code)
            return &l;
    return nullptr;
}

J_COLOR_SPACE outputColorSpace(unsigned request, J_COLOR_SPACE fileDefault)
{
    if (request == kCodeGrey8 || request == kCodeRGB8 || request == kCodeYCbCr8)
        return layoutOfCode(request)->space;
    if (fileDefault == JCS_GRAYSCALE)
        return JCS_GRAYSCALE;
    return (request & kPixelBGR) && !(request & kPixelRGB) ? JCS_EXT_BGR : JCS_RGB;
}

// The delivered code for libjpeg's output, or 0 with the error text set.
unsigned deliveredJpegCode(const jpeg_decompress_struct& cinfo, std::string* error)
{
    for (const JpegLayout& l : kJpegLayouts)
        if (l.space == cinfo.out_color_space && l.components == cinfo.output_components)
            return l.code;
    if (cinfo.output_components == 1)
        *error = "unexpected color space (expected grayscale)";
    else if (cinfo.output_components == 3)
        *error = "unexpected color space (expected RGB or YCbCr)";
    else
        *error = "unexpected number of color components (expected 1 or 3)";
    return 0;
}

bool runJpegDecode(JpegDecodeState* s)
{
    if (setjmp(s->err.jump))
        return false;

    jpeg_create_decompress(&s->cinfo);
    s->cinfo.client_data = s;
    if (s->file)
        jpeg_stdio_src(&s->cinfo, s->file);
    else
        setJpegMemorySource(&s->cinfo, s->data, s->length);
    s->progress.progress_monitor = jpegProgressMonitor;
    s->cinfo.progress = &s->progress;

    jpeg_read_header(&s->cinfo, TRUE);
    if (s->cinfo.out_color_space == JCS_UNKNOWN) {
        *s->error = "unknown colorspace in jpeg file";
        return false;
    }
    s->cinfo.out_color_space = outputColorSpace(*s->code, s->cinfo.out_color_space);

    // The size comes from the header: check it in 64 bits before libjpeg or we allocate.
    jpeg_calc_output_dimensions(&s->cinfo);
    std::size_t total = 0;
    if (!checkedBufferSize(s->cinfo.output_width, s->cinfo.output_height,
                           unsigned(s->cinfo.out_color_components), &total, s->error))
        return false;

    JpegInternal::useLargeCoefficientBuffers(&s->cinfo, s->coefficients);
    jpeg_start_decompress(&s->cinfo);
    if (s->cinfo.data_precision != 8) {
        *s->error = "unusual data precision (expected 8)";
        return false;
    }
    const unsigned delivered = deliveredJpegCode(s->cinfo, s->error);
    if (!delivered)
        return false;
    *s->code = delivered;
    *s->width = s->cinfo.output_width;
    *s->height = s->cinfo.output_height;

    // The scanlines go straight into the destination's rows, top row first.
    const std::size_t rowBytes = std::size_t(s->cinfo.output_width) * s->cinfo.output_components;
    const std::size_t bytes = rowBytes * s->cinfo.output_height;
    unsigned char* const pixels =
        s->out->pixelBuffer(*s->width, *s->height, delivered, bytes, s->error);
    if (!pixels && bytes > 0)
        return false;  // the destination's message is the error text
    JSAMPROW rows[kRowBatch];
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        const unsigned first = s->cinfo.output_scanline;
        const unsigned n = std::min(kRowBatch, s->cinfo.output_height - first);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = pixels + (first + i) * rowBytes;
        if (jpeg_read_scanlines(&s->cinfo, rows, n) == 0) {
            *s->error = kMsgUnknownError;  // only a suspending source stops; ours never do
            return false;
        }
    }
    // Read on to the end marker: a stream cut after its last row is cut all the same.
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

// ---- encoding ---------------------------------------------------------------------------------

struct JpegEncodeState {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    std::FILE* file = nullptr;
    std::vector<unsigned char>* out = nullptr;
    const unsigned char* data = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned code = 0;
    int quality = 0;
};

// First size of the memory buffer: 16 % of the raw picture, at least 2000 bytes; it grows
// when the encoded stream needs more.
std::size_t initialJpegBufferSize(unsigned width, unsigned height, int components)
{
    const double guess = double(width) * 0.16 * double(height) * std::max(components, 3);
    return std::size_t(std::clamp(guess, 2000.0, double(std::size_t(1) << 30)));
}

bool runJpegEncode(JpegEncodeState* s)
{
    if (setjmp(s->err.jump))
        return false;

    jpeg_create_compress(&s->cinfo);
    const JpegLayout& layout = *layoutOfCode(s->code);
    const int components = layout.components;
    if (s->file)
        jpeg_stdio_dest(&s->cinfo, s->file);
    else
        setJpegMemoryDestination(&s->cinfo, s->out,
                                 initialJpegBufferSize(s->width, s->height, components));
    s->cinfo.image_width = s->width;
    s->cinfo.image_height = s->height;
    s->cinfo.input_components = components;
    s->cinfo.in_color_space = layout.space;
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, s->quality, TRUE);
    jpeg_start_compress(&s->cinfo, TRUE);

    const std::size_t rowBytes = std::size_t(s->width) * components;
    JSAMPROW rows[kRowBatch];
    while (s->cinfo.next_scanline < s->cinfo.image_height) {
        const unsigned first = s->cinfo.next_scanline;
        const unsigned n = std::min(kRowBatch, s->cinfo.image_height - first);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(s->data + (first + i) * rowBytes);
        if (jpeg_write_scanlines(&s->cinfo, rows, n) == 0)
            return false;  // only a suspending destination stops; ours never do
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// After a failed run: libjpeg's message, or the fallback when it left none.
void reportJpegFailure(const JpegErrorManager& err, std::string* error)
{
    if (error->empty())
        *error = err.message.empty() ? std::string(kMsgUnknownError) : err.message;
}

bool loadJpegOpened(std::FILE* f, PixelDestination* out, unsigned* width, unsigned* height,
                    unsigned* code, std::string* error)
{
    error->clear();
    if (!f) {
        *error = kMsgOpenForReading;
        return false;
    }
    const bool ok = decodeJpegCore(nullptr, 0, f, out, width, height, code, error);
    std::fclose(f);
    return ok;
}

bool saveJpegOpened(std::FILE* f, const void* data, unsigned width, unsigned height, unsigned code,
                    int quality, std::string* error)
{
    error->clear();
    if (!f) {
        *error = kMsgOpenForWriting;
        return false;
    }
    const bool ok = encodeJpegCore(f, nullptr, data, width, height, code, quality, error);
    if (!closeWrittenStream(f) && ok) {
        *error = kMsgWriteImageData;
        return false;
    }
    return ok;
}

}  // namespace

bool decodeJpegCore(const unsigned char* data, unsigned length, std::FILE* file,
                    std::vector<unsigned char>* out, unsigned* width, unsigned* height,
                    unsigned* code, std::string* error)
{
    VectorDestination destination(out);
    return decodeJpegCore(data, length, file, &destination, width, height, code, error);
}

bool decodeJpegCore(const unsigned char* data, unsigned length, std::FILE* file,
                    PixelDestination* out, unsigned* width, unsigned* height, unsigned* code,
                    std::string* error)
{
    error->clear();
    if (!file && !data) {
        *error = "null input";
        return false;
    }
    auto s = std::make_unique<JpegDecodeState>();
    std::memset(&s->cinfo, 0, sizeof s->cinfo);
    std::memset(&s->progress, 0, sizeof s->progress);
    useJumpingErrorManager(reinterpret_cast<j_common_ptr>(&s->cinfo), &s->err);
    s->data = data;
    s->length = length;
    s->file = file;
    s->out = out;
    s->width = width;
    s->height = height;
    s->code = code;
    s->error = error;
    bool ok = false;
    try {
        ok = runJpegDecode(s.get());
    } catch (const std::bad_alloc&) {
        *error = kMsgOutOfMemory;
    }
    if (!ok)
        reportJpegFailure(s->err, error);
    jpeg_destroy_decompress(&s->cinfo);
    return error->empty();
}

bool readJpegStdio(std::FILE* file, std::vector<unsigned char>* out, unsigned* width,
                   unsigned* height, unsigned* code, std::string* error)
{
    VectorDestination destination(out);
    return readJpegStdio(file, &destination, width, height, code, error);
}

bool readJpegStdio(std::FILE* file, PixelDestination* out, unsigned* width, unsigned* height,
                   unsigned* code, std::string* error)
{
    if (!file) {
        error->clear();
        *error = "null input";
        return false;
    }
    return decodeJpegCore(nullptr, 0, file, out, width, height, code, error);
}

bool decodeJpegMemory(const unsigned char* data, unsigned length, std::vector<unsigned char>* out,
                      unsigned* width, unsigned* height, unsigned* code, std::string* error)
{
    return decodeJpegCore(data, length, nullptr, out, width, height, code, error);
}

bool decodeJpegMemory(const unsigned char* data, unsigned length, PixelDestination* out,
                      unsigned* width, unsigned* height, unsigned* code, std::string* error)
{
    return decodeJpegCore(data, length, nullptr, out, width, height, code, error);
}

bool loadJpegFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                  unsigned* height, unsigned* code, std::string* error)
{
    VectorDestination destination(out);
    return loadJpegOpened(fopen_utf8(path, "rb"), &destination, width, height, code, error);
}

bool loadJpegFile(const std::wstring& path, std::vector<unsigned char>* out, unsigned* width,
                  unsigned* height, unsigned* code, std::string* error)
{
    VectorDestination destination(out);
    return loadJpegOpened(fopenWidePath(path, "rb"), &destination, width, height, code, error);
}

bool loadJpegFile(const std::string& path, PixelDestination* out, unsigned* width, unsigned* height,
                  unsigned* code, std::string* error)
{
    return loadJpegOpened(fopen_utf8(path, "rb"), out, width, height, code, error);
}

bool loadJpegFile(const std::wstring& path, PixelDestination* out, unsigned* width,
                  unsigned* height, unsigned* code, std::string* error)
{
    return loadJpegOpened(fopenWidePath(path, "rb"), out, width, height, code, error);
}

bool encodeJpegCore(std::FILE* file, std::vector<unsigned char>* out, const void* data,
                    unsigned width, unsigned height, unsigned code, int quality, std::string* error)
{
    error->clear();
    if (!layoutOfCode(code)) {
        *error = kMsgUnsupportedFormat;
    } else if (!data && width > 0 && height > 0) {
        *error = kMsgNoPixelData;
    }
    if (!error->empty()) {
        if (!file)
            out->clear();
        return false;
    }

    auto s = std::make_unique<JpegEncodeState>();
    std::memset(&s->cinfo, 0, sizeof s->cinfo);
    useJumpingErrorManager(reinterpret_cast<j_common_ptr>(&s->cinfo), &s->err);
    s->file = file;
    s->out = out;
    s->data = static_cast<const unsigned char*>(data);
    s->width = width;
    s->height = height;
    s->code = code;
    s->quality = quality;
    if (!file)
        out->clear();
    errno = 0;  // a write error's reason is the one the encoder's writes leave
    bool ok = false;
    try {
        ok = runJpegEncode(s.get());
    } catch (const std::bad_alloc&) {
        *error = kMsgOutOfMemory;
    }
    if (!ok) {
        reportJpegFailure(s->err, error);
        if (!file)
            out->clear();
    }
    jpeg_destroy_compress(&s->cinfo);
    return error->empty();
}

bool saveJpegFile(const std::string& path, const void* data, unsigned width, unsigned height,
                  unsigned code, int quality, std::string* error)
{
    return saveJpegOpened(fopen_utf8(path, "wb"), data, width, height, code, quality, error);
}

bool saveJpegFile(const std::wstring& path, const void* data, unsigned width, unsigned height,
                  unsigned code, int quality, std::string* error)
{
    return saveJpegOpened(fopenWidePath(path, "wb"), data, width, height, code, quality, error);
}

bool writeJpegStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                    unsigned code, int quality, std::string* error)
{
    if (!file) {
        *error = kMsgOpenForWriting;
        return false;
    }
    return encodeJpegCore(file, nullptr, data, width, height, code, quality, error);
}

bool encodeJpegMemory(std::vector<unsigned char>* out, const void* data, unsigned width,
                      unsigned height, unsigned code, int quality, std::string* error)
{
    return encodeJpegCore(nullptr, out, data, width, height, code, quality, error);
}
