// libjpeg sources that read a memory block, and a destination that writes into a vector.
#include "codec/JpegFile.h"

// jpeglib.h needs FILE and size_t declared first (JpegFile.h has them), and jerror.h needs
// jpeglib.h's configuration first: without it the codes after the arithmetic-coding messages are
// numbered differently from the library's.
#include <jpeglib.h>

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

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
        WARNMS(cinfo, JWRN_JPEG_EOF);          // a block cut short, as a file source says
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
