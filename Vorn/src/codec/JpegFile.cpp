#include "codec/JpegFile.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "codec/PixelFormat.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/LargeMemory.h"

namespace {

// More scans than any real progressive file has; beyond it a crafted file could keep the
// decoder busy for minutes.
constexpr int kMaxScans = 500;
// Rows handed to libjpeg per call.
constexpr unsigned kRowBatch = 16;

// libjpeg's standard error manager whose fatal-error routine jumps back to the call.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::string message;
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

// libjpeg's own warning line ("Corrupt JPEG data: ..."), written where its standard routine
// writes it, but under the console lock: files are decoded on worker threads, and a message
// written through std::cerr goes out in pieces that the line could split.
void jpegOutputMessage(j_common_ptr cinfo)
{
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    try {
        writeStdioErrorLine(buffer);
    } catch (...) {
        // Called from C code: a warning that cannot be written is dropped.
    }
}

void useJumpingErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* err)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = jpegErrorExit;
    err->pub.output_message = jpegOutputMessage;
}

// ---- memory source ----------------------------------------------------------------------------

struct JpegMemorySource {
    jpeg_source_mgr pub;
    std::size_t remaining;  // bytes of the block not yet copied into the buffer
    const unsigned char* next;
    bool startOfFile;
    JOCTET buffer[4096];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void memoryInitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<JpegMemorySource*>(cinfo->src)->startOfFile = true;
}

boolean memoryFillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
    std::size_t n = std::min<std::size_t>(src->remaining, sizeof src->buffer);
    if (n == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);  // an empty block: an error, never an exit
        std::memcpy(src->buffer, kEndOfImage, 2);
        n = 2;
    } else {
        std::memcpy(src->buffer, src->next, n);
        src->next += n;
        src->remaining -= n;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = false;
    return TRUE;
}

void memorySkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
    const auto n = static_cast<std::size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    const std::size_t rest = std::min(n - src->pub.bytes_in_buffer, src->remaining);
    src->pub.bytes_in_buffer = 0;
    src->next += rest;
    src->remaining -= rest;
}

void memoryTermSource(j_decompress_ptr) {}

// Plain source: the whole block is the buffer; past its end only an end marker follows.
boolean plainFillInputBuffer(j_decompress_ptr cinfo)
{
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void plainSkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    const auto n = std::min(static_cast<std::size_t>(count), src->bytes_in_buffer);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void plainInitSource(j_decompress_ptr) {}

// The record of a source of ours, allocated once per libjpeg object (a source of another kind
// installed earlier is not reused).
template <class Source>
Source* sourceRecord(j_decompress_ptr cinfo, void (*initSource)(j_decompress_ptr))
{
    if (!cinfo->src || cinfo->src->init_source != initSource)
        cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(Source)));
    return reinterpret_cast<Source*>(cinfo->src);
}

// ---- memory destination -----------------------------------------------------------------------

struct JpegMemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char>* out;
    std::size_t initialSize;
};

// Resizes the vector from inside libjpeg: a failure becomes libjpeg's out-of-memory error.
void resizeOrFail(j_compress_ptr cinfo, std::vector<unsigned char>* out, std::size_t size)
{
    bool resized = true;
    try {
        out->resize(size);
    } catch (...) {
        resized = false;
    }
    if (!resized)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

void destinationInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
    resizeOrFail(cinfo, dest->out, std::max<std::size_t>(dest->initialSize, 1));
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

// The buffer is full: double it and go on after the bytes already written, so the image is
// encoded once whatever its compressed size.
boolean destinationEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    resizeOrFail(cinfo, dest->out, 2 * used);
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void destinationTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// ---- whole-image coefficient buffers ----------------------------------------------------------

// A progressive or multi-scan file is decoded through a buffer of coefficient blocks for the
// whole image, 128 bytes per 8 x 8 block of every component (12 MiB for a 2048 x 1024 colour
// picture), which libjpeg takes from malloc and clears row by row as the scans first reach it.
// Fresh small pages of that size cost a page fault each, and more than the decoding itself; so
// the buffers come from large blocks (platform/LargeMemory.h) instead: a few huge pages. Everything
// else (the checks of each access, the clearing of rows not yet written) is as libjpeg does it.
struct CoefficientArray {
    CoefficientArray* next;
    JBLOCKARRAY rows;  // null until the buffers are made
    void* block;       // the large block the rows lie in
    std::size_t bytes;
    JDIMENSION blocksPerRow;
    JDIMENSION rowCount;
    JDIMENSION maxAccess;
    JDIMENSION firstUndefinedRow;  // rows from here on were never written
    bool preZero;
};

// Smallest buffer worth a large block: below it the fresh pages cost little and a huge page
// would be mostly waste.
constexpr std::size_t kLargeCoefficientBytes = kLargePage;

struct CoefficientBuffers {
    CoefficientArray* arrays = nullptr;
    // libjpeg's own methods, which ours hand on to.
    void (*realize)(j_common_ptr) = nullptr;
    void (*freePool)(j_common_ptr, int) = nullptr;
    void (*selfDestruct)(j_common_ptr) = nullptr;
};

CoefficientBuffers& coefficientBuffers(j_common_ptr cinfo);

// The thread keeps the pages for its next decode (a texture loader decodes one after another).
void releaseCoefficientBlocks(CoefficientBuffers& c) noexcept
{
    for (CoefficientArray* a = c.arrays; a; a = a->next)
        releaseLarge(a->block, a->bytes);
    c.arrays = nullptr;  // the records themselves go with libjpeg's image pool
}

jvirt_barray_ptr requestCoefficients(j_common_ptr cinfo, int poolId, boolean preZero,
                                     JDIMENSION blocksPerRow, JDIMENSION rowCount,
                                     JDIMENSION maxAccess)
{
    if (poolId != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, poolId);
    auto* a = static_cast<CoefficientArray*>(
        (*cinfo->mem->alloc_small)(cinfo, JPOOL_IMAGE, sizeof(CoefficientArray)));
    CoefficientBuffers& c = coefficientBuffers(cinfo);
    *a = CoefficientArray{c.arrays,  nullptr, nullptr,      0, blocksPerRow, rowCount,
                          maxAccess, 0,       bool(preZero)};
    c.arrays = a;
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

// One large block for all arrays not made yet; the first of them owns it.
void realizeCoefficients(j_common_ptr cinfo)
{
    CoefficientBuffers& c = coefficientBuffers(cinfo);
    std::size_t total = 0;
    bool tooLarge = false;
    for (CoefficientArray* a = c.arrays; a; a = a->next) {
        if (a->rows)
            continue;
        const std::size_t rowBytes = std::size_t(a->blocksPerRow) * sizeof(JBLOCK);
        tooLarge = tooLarge || (a->rowCount != 0 && rowBytes > (SIZE_MAX - total) / a->rowCount);
        if (!tooLarge)
            total += rowBytes * a->rowCount;
    }
    CoefficientArray* owner = nullptr;
    for (CoefficientArray* a = c.arrays; a; a = a->next)
        if (!a->rows)
            owner = a;
    if (owner && !tooLarge) {
        try {
            owner->block = allocateLarge(total);
            owner->bytes = total;
        } catch (const std::bad_alloc&) {
            tooLarge = true;
        }
    }
    if (tooLarge)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 4);
    auto* at = owner ? static_cast<unsigned char*>(owner->block) : nullptr;
    for (CoefficientArray* a = c.arrays; a; a = a->next) {
        if (a->rows)
            continue;
        const std::size_t rowBytes = std::size_t(a->blocksPerRow) * sizeof(JBLOCK);
        auto rows = static_cast<JBLOCKARRAY>((*cinfo->mem->alloc_small)(
            cinfo, JPOOL_IMAGE, std::max<std::size_t>(a->rowCount, 1) * sizeof(JBLOCKROW)));
        for (JDIMENSION r = 0; r < a->rowCount; ++r, at += rowBytes)
            rows[r] = reinterpret_cast<JBLOCKROW>(at);
        a->rows = rows;
    }
    c.realize(cinfo);  // libjpeg's own arrays of samples, if any
}

JBLOCKARRAY accessCoefficients(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow,
                               JDIMENSION rowCount, boolean writable)
{
    auto* a = reinterpret_cast<CoefficientArray*>(ptr);
    const JDIMENSION endRow = startRow + rowCount;
    if (endRow > a->rowCount || rowCount > a->maxAccess || !a->rows)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (a->firstUndefinedRow < endRow) {
        JDIMENSION undefined = a->firstUndefinedRow;
        if (undefined < startRow) {
            if (writable)  // a writer skipped rows
                ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
            undefined = startRow;  // a reader may look ahead
        }
        if (writable)
            a->firstUndefinedRow = endRow;
        if (a->preZero) {
            // A reused block holds its last decode's coefficients.
            const std::size_t rowBytes = std::size_t(a->blocksPerRow) * sizeof(JBLOCK);
            std::memset(a->rows[undefined], 0, (endRow - undefined) * rowBytes);
        } else if (!writable) {
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);  // reading what was never written
        }
    }
    return a->rows + startRow;
}

void freeCoefficientPool(j_common_ptr cinfo, int poolId)
{
    CoefficientBuffers& c = coefficientBuffers(cinfo);
    if (poolId == JPOOL_IMAGE)
        releaseCoefficientBlocks(c);
    c.freePool(cinfo, poolId);
}

void destroyCoefficientBuffers(j_common_ptr cinfo)
{
    CoefficientBuffers& c = coefficientBuffers(cinfo);
    releaseCoefficientBlocks(c);
    c.selfDestruct(cinfo);
}

// Puts the whole-image coefficient buffers of a file large enough into large blocks. Runs after
// the header (the components' sizes in blocks are known) and before decompression starts, when
// libjpeg asks for them. A memory limit set for libjpeg keeps libjpeg's own buffers, which
// honour it.
void useLargeCoefficientBuffers(j_decompress_ptr cinfo, CoefficientBuffers& c)
{
    jpeg_memory_mgr* mem = cinfo->mem;
    if (mem->max_memory_to_use != 0)
        return;
    std::size_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
        blocks +=
            std::size_t(cinfo->comp_info[i].width_in_blocks) * cinfo->comp_info[i].height_in_blocks;
    if (blocks < kLargeCoefficientBytes / sizeof(JBLOCK))
        return;
    c.realize = mem->realize_virt_arrays;
    c.freePool = mem->free_pool;
    c.selfDestruct = mem->self_destruct;
    mem->request_virt_barray = requestCoefficients;
    mem->realize_virt_arrays = realizeCoefficients;
    mem->access_virt_barray = accessCoefficients;
    mem->free_pool = freeCoefficientPool;
    mem->self_destruct = destroyCoefficientBuffers;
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
    CoefficientBuffers coefficients;
};

CoefficientBuffers& coefficientBuffers(j_common_ptr cinfo)
{
    return static_cast<JpegDecodeState*>(cinfo->client_data)->coefficients;
}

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

    useLargeCoefficientBuffers(&s->cinfo, s->coefficients);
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
    if (std::fclose(f) != 0 && ok) {
        *error = kMsgWriteImageData;
        return false;
    }
    return ok;
}

}  // namespace

void setJpegMemorySource(jpeg_decompress_struct* cinfo, const unsigned char* data, unsigned length)
{
    auto* src = sourceRecord<JpegMemorySource>(cinfo, memoryInitSource);
    src->pub.init_source = memoryInitSource;
    src->pub.fill_input_buffer = memoryFillInputBuffer;
    src->pub.skip_input_data = memorySkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = memoryTermSource;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    src->remaining = data ? length : 0;
    src->next = data;
    src->startOfFile = true;
}

void setJpegPlainMemorySource(jpeg_decompress_struct* cinfo, const unsigned char* data,
                              unsigned length)
{
    auto* src = sourceRecord<jpeg_source_mgr>(cinfo, plainInitSource);
    src->init_source = plainInitSource;
    src->fill_input_buffer = plainFillInputBuffer;
    src->skip_input_data = plainSkipInputData;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = memoryTermSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = data ? length : 0;
}

void setJpegMemoryDestination(jpeg_compress_struct* cinfo, std::vector<unsigned char>* out,
                              std::size_t initialSize)
{
    if (!cinfo->dest || cinfo->dest->init_destination != destinationInit)
        cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegMemoryDestination)));
    auto* dest = reinterpret_cast<JpegMemoryDestination*>(cinfo->dest);
    dest->pub.init_destination = destinationInit;
    dest->pub.empty_output_buffer = destinationEmpty;
    dest->pub.term_destination = destinationTerm;
    dest->out = out;
    dest->initialSize = initialSize;
}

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
