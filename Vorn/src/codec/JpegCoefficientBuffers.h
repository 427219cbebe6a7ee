#pragma once
// The JPEG reader's whole-image coefficient buffers. A progressive or multi-scan file is decoded
// through a buffer of coefficient blocks for the whole image, 128 bytes per 8 x 8 block of every
// component (12 MiB for a 2048 x 1024 colour picture), which libjpeg takes from malloc and clears
// row by row as the scans first reach it. Fresh small pages of that size cost a page fault each,
// and more than the decoding itself; so the buffers come from large blocks
// (platform/LargeMemory.h) instead: a few huge pages. Everything else (the checks of each access,
// the clearing of rows not yet written) is as libjpeg does it.

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace JpegInternal {

struct CoefficientArray;

// The arrays made in large blocks and the libjpeg methods that ours replace.
struct CoefficientBuffers {
    CoefficientArray* arrays = nullptr;
    // libjpeg's own methods, which ours hand on to.
    void (*realize)(j_common_ptr) = nullptr;
    void (*freePool)(j_common_ptr, int) = nullptr;
    void (*selfDestruct)(j_common_ptr) = nullptr;
};

// The record of the decompressor cinfo, which its decoder keeps (defined with the decoder).
CoefficientBuffers& coefficientBuffers(j_common_ptr cinfo);

// Puts the whole-image coefficient buffers of a file large enough into large blocks. Runs after
// the header (the components' sizes in blocks are known) and before decompression starts, when
// libjpeg asks for them. A memory limit set for libjpeg keeps libjpeg's own buffers, which
// honour it.
void useLargeCoefficientBuffers(j_decompress_ptr cinfo, CoefficientBuffers& c);

}  // namespace JpegInternal
