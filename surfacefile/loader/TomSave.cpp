// A TOM save: the record chunks built (the large ones beside the writer) and written in file
// order; the thumbnail and texture image chunks are TomSaveImages.cpp's.

#include "surfacefile/loader/TomSave.h"

#include <omp.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image/Image.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/loader/TomSaveImages.h"
#include "surfacefile/loader/TomSaveJobs.h"
#include "surfacefile/tom/Writer.h"

namespace Vorn {

namespace {

using tomsave_detail::addEncodingJobs;
using tomsave_detail::EncodedImages;
using tomsave_detail::SideJobs;
using tomsave_detail::TextureImages;
using tomsave_detail::textureProblem;
using tomsave_detail::thumbnailToWrite;
using tomsave_detail::writeTextureImages;
using tomsave_detail::writeThumbnail;

// Whether v narrows to a finite float32, as a TOM file stores it: values up to half a unit above
// FLT_MAX round down to it, larger ones (and NaN) would be stored as infinities (or NaN).
bool narrowsToFloat(double v)
{
    return std::fabs(v) < 0x1p128 - 0x1p103;
}

std::string numbers(std::initializer_list<double> values)
{
    std::string text;
    for (const double v : values) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", v);
        text += (text.empty() ? "(" : ", ") + std::string(buf);
    }
    return text + ")";
}

// The first number the file would hold as an infinity or NaN (the vertices, then the normals and
// texture vertices written, then the transform), named; "" when every one narrows to a finite
// float32.
template <class T>
std::string unstorableNumber(const Surface<T>& s, bool withNormals, bool withTexVertices,
                             const AppSurface<double>* capture)
{
    const std::string why = " lies beyond the range of the float32 numbers a TOM file stores";
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const Vertex<T>& p = v->second;
        if (!narrowsToFloat(p.x) || !narrowsToFloat(p.y) || !narrowsToFloat(p.z))
            return "vertex " + std::to_string(v->first) + " at " + numbers({p.x, p.y, p.z}) + why;
    }
    for (auto n = s.normalsBegin(); withNormals && n != s.normalsEnd(); ++n) {
        const auto& q = n->second;
        if (!narrowsToFloat(q.nx) || !narrowsToFloat(q.ny) || !narrowsToFloat(q.nz))
            return "vertex normal " + std::to_string(n->first) + " " + numbers({q.nx, q.ny, q.nz}) +
                   why;
    }
    for (auto a = s.atlasesBegin(); withTexVertices && a != s.atlasesEnd(); ++a) {
        auto& atlas = const_cast<TextureAtlas<T>&>(a->second);
        for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv)
            if (!narrowsToFloat(tv->second.u) || !narrowsToFloat(tv->second.v))
                return "texture vertex " + std::to_string(tv->first) + " of atlas " +
                       std::to_string(a->first) + " " + numbers({tv->second.u, tv->second.v}) + why;
    }
    if (capture)
        for (const double t : capture->transform())
            if (!narrowsToFloat(t))
                return "the transform value " + numbers({t}) + why;
    return std::string();
}

// Positions by id in a chunk written in id order. Ids are unique and ascending, so when the first
// is 0 and the last count - 1 every id is its own position and nothing needs storing.
template <class Iter>
TomPositionMap positionsOf(Iter begin, Iter end, std::uint64_t count)
{
    TomPositionMap positions;
    if (count == 0 || (begin->first == 0 && std::prev(end)->first == count - 1))
        return positions;
    std::uint32_t position = 0;
    for (Iter it = begin; it != end; ++it)
        positions.add(it->first, position++);
    return positions;
}

template <class T>
void buildVertices(TOM::BuiltChunk& chunk, const Surface<T>& s)
{
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const TOM::Vector3 position{static_cast<float>(v->second.x),
                                    static_cast<float>(v->second.y),
                                    static_cast<float>(v->second.z)};
        chunk.appendRecord(position.data(), 12);
    }
}

template <class T>
void buildTriangles(TOM::BuiltChunk& chunk, const Surface<T>& s, bool withNormals,
                    const TomPositionMap& vertexPosition, const TomPositionMap& normalPosition)
{
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        TOM::TriangleRecord record;
        record.fill(TOM::kNoIndex);
        for (unsigned k = 0; k < 3; ++k) {
            record[3 * k] = vertexPosition(t->second.vertex(k)->first);
            const HalfEdge<T>* h = t->second.halfEdge(k);
            if (withNormals && h->normal != Surface<T>::nullNormal)
                record[3 * k + 2] = normalPosition(h->normal->first);
        }
        std::uint32_t words[9];
        const std::size_t n = TOM::Writer::trisRecord(record, chunk.header.flags, words);
        chunk.appendRecord(words, 4 * n);
    }
    chunk.pack();
}

template <class T>
void buildAtlasTexVertices(TOM::BuiltChunk& chunk, TextureAtlas<T>& atlas,
                           const TextureImages& images)
{
    for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv) {
        const TOM::AtlasTexVertex record{static_cast<float>(tv->second.u),
                                         static_cast<float>(tv->second.v),
                                         images.index.at(tv->second.image)};
        chunk.appendRecord(&record, sizeof record);
    }
    chunk.pack();
}

// The CnrTexVs records of the atlas's queues from slot lo up to slot hi, or to the end of the
// walk (the entries outside the pages included) when hi is the end of the slots.
template <class T>
std::uint64_t buildCornerBlock(TOM::ByteBuffer& block, const TextureAtlas<T>& atlas,
                               std::uint64_t lo, std::uint64_t hi,
                               const TomPositionMap& trianglePosition,
                               const TomPositionMap& texVertexPosition)
{
    const auto& queues = atlas.queues();
    const auto end = hi < queues.slotEnd() ? queues.fromSlot(hi) : queues.end();
    std::uint64_t records = 0;
    for (auto entry = queues.fromSlot(lo); entry != end; ++entry) {
        const auto& [h, queue] = *entry;
        if (h->isBoundary)
            continue;
        const auto& triangle = h->face->second;
        const HalfEdge<T>* first = triangle.halfEdge(0);
        const std::uint32_t corner = h == first->next ? 1 : h == first->next->next ? 2 : 0;
        const std::uint32_t position = trianglePosition(h->face->first);
        for (const auto& tv : queue) {
            const TOM::CornerTexVertex record{position, corner, texVertexPosition(tv->first)};
            block.append(&record, sizeof record);
            ++records;
        }
    }
    return records;
}

// A chunk of records made beside the writer, and the job that makes it.
struct SideChunk {
    std::unique_ptr<TOM::BuiltChunk> chunk;
    std::size_t job = 0;
};

// Everything of a save that is ready before the writer starts, and the jobs that make the rest.
// The CnrTexVs records of an atlas are built in blocks (slot ranges of its queues) on any threads
// and compressed block by block, in order, as they are done.
struct CornerBlocks {
    std::vector<std::unique_ptr<TOM::ByteBuffer>> blocks;
    std::vector<std::uint64_t> records;
    std::vector<std::size_t> jobs;
    TomPositionMap texVertexPosition;
};

template <class T>
struct SaveLayout {
    TomPositionMap vertexPosition, normalPosition, trianglePosition;
    bool writesAtlases = false;
    SideChunk triangles;
    std::vector<SideChunk> texVertices, corners;  // per atlas, in id order
    std::deque<CornerBlocks> cornerBlocks;        // per atlas
    EncodedImages encoded;
};

// Slot ranges of the corner blocks: enough for the team to build ahead of the compression.
constexpr std::uint64_t kCornerBlocks = 16;
constexpr std::uint64_t kSlotsPerBlock = std::uint64_t(1) << 16;

SideChunk sideChunk(SideJobs& side, const std::string& id, const char* flags,
                    std::function<void(TOM::BuiltChunk&)> build)
{
    SideChunk c;
    c.chunk = std::make_unique<TOM::BuiltChunk>(id, flags);
    c.job = side.add([chunk = c.chunk.get(), build = std::move(build)] { build(*chunk); });
    return c;
}

// Lays out the save: the position tables, and one side job per large chunk (the longest first)
// and per texture image encoded into memory.
template <class T>
void prepareSave(SaveLayout<T>& layout, SideJobs& side, const Surface<T>& s, int textureType,
                 bool withNormals, const TextureImages& images)
{
    layout.vertexPosition = positionsOf(s.vertsBegin(), s.vertsEnd(), s.numVertices());
    if (withNormals)
        layout.normalPosition = positionsOf(s.normalsBegin(), s.normalsEnd(), s.numNormals());
    layout.trianglePosition = positionsOf(s.trisBegin(), s.trisEnd(), s.numTriangles());
    layout.writesAtlases = textureType != 0 && !images.list.empty() && s.numVertices() > 0;
    std::vector<TextureAtlas<T>*> atlases;
    if (layout.writesAtlases)
        for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
            atlases.push_back(const_cast<TextureAtlas<T>*>(&a->second));
    for (TextureAtlas<T>* atlas : atlases) {
        CornerBlocks& cp = layout.cornerBlocks.emplace_back();
        cp.texVertexPosition = positionsOf(atlas->texVerticesBegin(), atlas->texVerticesEnd(),
                                           atlas->numTexVertices());
        const std::uint64_t slots = atlas->queues().slotEnd();
        const std::uint64_t n =
            std::max<std::uint64_t>(1, std::min(kCornerBlocks, slots / kSlotsPerBlock));
        cp.blocks.resize(n);
        cp.records.assign(n, 0);
        // The compression first: it waits for (or builds) block after block.
        layout.corners.push_back(
            sideChunk(side, "CnrTexVs", TOM::kCompressedFlags, [&side, &cp](TOM::BuiltChunk& c) {
                for (std::size_t k = 0; k < cp.jobs.size(); ++k) {
                    side.await(cp.jobs[k]);
                    c.packBlock(*cp.blocks[k], cp.records[k]);
                    cp.blocks[k].reset();
                }
                c.finishPacking();
            }));
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t lo = slots / n * k, hi = k + 1 == n ? slots : slots / n * (k + 1);
            cp.jobs.push_back(side.add([&layout, &cp, atlas, k, lo, hi] {
                cp.blocks[k] = std::make_unique<TOM::ByteBuffer>();
                cp.records[k] = buildCornerBlock(*cp.blocks[k], *atlas, lo, hi,
                                                 layout.trianglePosition, cp.texVertexPosition);
            }));
        }
    }
    // The writer starts Tris____ with 'n' when it has written a normal.
    const bool normals = withNormals && s.numNormals() > 0;
    layout.triangles = sideChunk(side, "Tris____", TOM::Writer::trisFlags(normals),
                                 [&layout, &s, withNormals](TOM::BuiltChunk& c) {
                                     buildTriangles(c, s, withNormals, layout.vertexPosition,
                                                    layout.normalPosition);
                                 });
    addEncodingJobs(layout.encoded, side, images, textureType);
    for (TextureAtlas<T>* atlas : atlases)
        layout.texVertices.push_back(sideChunk(
            side, "TexVertA", TOM::kCompressedFlags,
            [atlas, &images](TOM::BuiltChunk& c) { buildAtlasTexVertices(c, *atlas, images); }));
}

// Writes a side chunk once its job has run; a chunk without records is not written.
void writeSideChunk(TOM::Writer& writer, SideJobs& side, SideChunk& c)
{
    side.await(c.job);
    if (c.chunk->records != 0)
        writer.writeBuilt(*c.chunk);
}

// The chunks in file order, on the calling thread; false with error for the failures that have a
// message.
template <class T>
bool writeChunks(std::FILE* file, const Surface<T>& s, int textureType, int thumbnailType,
                 ImageA* thumbnail, bool withNormals, bool withIds, const TOM::Metadata* metadata,
                 const TextureImages& images, const AppSurface<double>* capture,
                 SaveLayout<T>& layout, SideJobs& side, std::string& error)
{
    TOM::Writer writer(file, true);
    if (thumbnail && !writeThumbnail(writer, file, *thumbnail, thumbnailType, error))
        return false;
    if (metadata)
        writer.writeMetadata(*metadata);
    if (withIds)
        for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
            writer.writeVertxIds(v->first);
    TOM::BuiltChunk vertices("Vertices", TOM::kNoFlags);
    buildVertices(vertices, s);
    if (vertices.records != 0)
        writer.writeBuilt(vertices);
    if (withNormals)
        for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n)
            writer.writeNormals({static_cast<float>(n->second.nx), static_cast<float>(n->second.ny),
                                 static_cast<float>(n->second.nz)});
    if (withIds)
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            writer.writeTriIds(t->first);
    writeSideChunk(writer, side, layout.triangles);
    if (textureType != 0) {
        if (!writeTextureImages(writer, file, images, textureType, layout.encoded, side, error))
            return false;
        std::size_t k = 0;
        for (auto a = s.atlasesBegin(); layout.writesAtlases && a != s.atlasesEnd(); ++a, ++k) {
            const TextureAtlas<T>& atlas = a->second;
            writer.writeTexAtlas(atlas.name);
            for (const auto& image : atlas.images)
                if (image)
                    writer.writeAtlasIms(images.index.at(image.get()));
            writeSideChunk(writer, side, layout.texVertices[k]);
            writeSideChunk(writer, side, layout.corners[k]);
        }
    }
    if (capture)
        writeTOMExtras(writer, *capture, layout.trianglePosition, layout.vertexPosition);
    return writer.close();
}

// The whole save into an open file. The writer runs on the calling thread; the other threads of
// an OpenMP team build and compress the large chunks and encode the texture images meanwhile.
template <class T>
bool writeSurface(std::FILE* file, const Surface<T>& s, int textureType, int thumbnailType,
                  ImageA* thumbnail, bool withNormals, bool withIds, const TOM::Metadata* metadata,
                  const TextureImages& images, const AppSurface<double>* capture,
                  std::string& error)
{
    SideJobs side;
    SaveLayout<T> layout;
    prepareSave(layout, side, s, textureType, withNormals, images);
    bool written = false;
    std::exception_ptr failure;
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) {
            try {
                written = writeChunks(file, s, textureType, thumbnailType, thumbnail, withNormals,
                                      withIds, metadata, images, capture, layout, side, error);
            } catch (...) {
                failure = std::current_exception();
            }
            side.stop();
        } else {
            side.work();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return written;
}

template <class T>
bool saveSurface(const std::string& path, const Surface<T>& s, int textureType, int thumbnailType,
                 ImageA* thumbnail, bool withNormals, bool withIds, const TOM::Metadata* metadata,
                 const AppSurface<double>* capture, const TextureSources* sources,
                 std::string& error)
{
    // A thumbnail is written only for a thumbnail type; a missing one is rendered from the
    // surface (transparent for PNG) and lives until the save returns.
    boost::shared_ptr<ImageA> generated;
    thumbnail = thumbnailToWrite(s, capture, thumbnailType, thumbnail, generated);
    if (thumbnail && thumbnailType != 1 && thumbnailType != 2) {
        error = "unknown thumbnail type";
        return false;
    }
    const TextureImages images(s, sources);
    if (textureType != 0 && !images.changed.empty()) {
        error = "the texture image file " + printableBytes(images.changed) +
                " changed after its image was read: storing it would store another picture";
        return false;
    }
    if (textureType != 0) {
        const std::string problem = textureProblem(s, images, textureType);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
    }
    const std::string unstorable =
        unstorableNumber(s, withNormals, textureType != 0 && !images.list.empty(), capture);
    if (!unstorable.empty()) {
        error = unstorable;
        return false;
    }
    bool opened = false;
    std::string reason;
    const bool saved = writeFileReplacing(path, [&](std::FILE* file) {
        opened = true;
        return writeSurface(file, s, textureType, thumbnailType, thumbnail, withNormals, withIds,
                            metadata, images, capture, reason);
    });
    if (saved)
        return true;
    // A write of the file that failed (whichever chunk it held: a texture, the thumbnail, the
    // records) gives the system's reason, the same whichever way the chunk went into the file; a
    // reason of the save's own may hold an image's lines, and the callers quote it in one line.
    const int why = errno;
    error = !opened           ? "failed to open " + printableBytes(path)
            : why != 0        ? systemErrorText(why)
            : !reason.empty() ? oneLine(reason)
                              : "failed to write " + printableBytes(path);
    errno = why;
    return false;
}

}  // namespace

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error, const TextureSources* keep)
{
    return saveSurface(path, surface, textureType, thumbnailType, thumbnail, withNormals, withIds,
                       metadata, &surface, keep, error);
}

bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error)
{
    return saveSurface<float>(path, surface, textureType, thumbnailType, thumbnail, withNormals,
                              withIds, metadata, nullptr, nullptr, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, withIds,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const AppSurface<double>& surface, std::string& error)
{
    // Thumbnails are PNG or JPEG: a TIFF-textured surface gets a PNG one.
    const int textureType = surface.textureType();
    const int thumbnailType = textureType == 3 ? 1 : textureType;
    return saveTOM(path, surface, textureType, thumbnailType, nullptr, false, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   nullptr, error);
}

bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error)
{
    return saveTOM(path, surface, textureType, thumbnailType, thumbnail, withNormals, false,
                   &surface.metadata, error);
}

bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error)
{
    return saveTOM(path, static_cast<const Surface<float>&>(surface), textureType, thumbnailType,
                   thumbnail, withNormals, withIds, &surface.metadata, error);
}

}  // namespace Vorn
