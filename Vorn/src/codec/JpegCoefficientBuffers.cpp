#include "codec/JpegCoefficientBuffers.h"

#include <jerror.h>

#include <cstring>

#include "platform/LargeMemory.h"

namespace JpegInternal {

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

namespace {

// Smallest buffer worth a large block: below it the fresh pages cost little and a huge page
// would be mostly waste.
constexpr std::size_t kLargeCoefficientBytes = kLargePage;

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

}  // namespace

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

}  // namespace JpegInternal
