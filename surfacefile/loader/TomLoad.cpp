#include "surfacefile/loader/TomLoad.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "geom/Rotation.h"
#include "image/Image.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "surfacefile/loader/TomExtras.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tomimage/TomImage.h"

namespace Vorn {

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// The nearest proper rotation of a row-major 3x3 matrix, through its unit quaternion.
template <class T>
std::array<T, 9> nearestRotation(const std::array<T, 9>& r)
{
    return quaternionToRotation(rotationToQuaternion(r));
}

// Where one texture image chunk's data lie and how they are coded.
struct ImageChunkRef {
    std::int32_t offset = 0;
    TOM::ImageKind kind = TOM::ImageKind::png;
    std::uint64_t size = 0;
};

bool operator==(const ImageChunkRef& a, const ImageChunkRef& b)
{
    return a.offset == b.offset && a.kind == b.kind && a.size == b.size;
}

// What the threads of the decoding region share.
struct DecodeContext {
    std::FILE* file;  // the load's, read at each chunk's own position
    std::string& error;
    const std::vector<ImageChunkRef>& chunks;
    std::vector<boost::shared_ptr<ImageA>>& images;
    // Per chunk, its image library's warning lines, written by the loading thread afterwards.
    std::vector<std::vector<std::string>>& warnings;
    int successes = 0;
    const std::atomic<bool>* cancelled = nullptr;  // set when no one waits for the images
};

// One thread's part of decoding: a contiguous block of the chunks, each read through a FILE of
// its own over the descriptor the load opened (pread), so that no thread moves another's
// position, none needs a descriptor more, and every image comes from the file the load reads,
// even when its name has since been given to another.
void decodeTextureImages(DecodeContext& c)
{
    const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
    const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t n = c.chunks.size();
    const std::size_t q = n / threads;
    const std::size_t r = n % threads;
    const std::size_t begin = t < r ? t * (q + 1) : t * q + r;
    const std::size_t end = begin + (t < r ? q + 1 : q);
    int decoded = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (c.cancelled != nullptr && c.cancelled->load(std::memory_order_relaxed))
            break;
        const FilePtr file(positionedReadStream(c.file, c.chunks[i].offset));
        std::string error;
        try {
            if (!file) {
                error = TOM::imageChunkName(c.chunks[i].kind, c.chunks[i].offset) + ": " +
                        systemErrorText(errno);
            } else {
                std::unique_ptr<ImageA> image(TOM::decodeChunkImage(
                    file.get(), c.chunks[i].kind, c.chunks[i].size, error, &c.warnings[i]));
                if (image) {
                    c.images[i] = boost::shared_ptr<ImageA>(std::move(image));
                    ++decoded;
                    continue;
                }
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        }
#pragma omp critical(tomTextureErrors)
        c.error = error;
    }
#pragma omp atomic
    c.successes += decoded;
}

// Records where each texture image chunk's data lie, without reading them; false when a chunk
// found is of no image kind or cannot be skipped. A file whose first image chunk is of the
// further-image kind (TxtrPNGA, ...) has that chunk as its image 0.
bool findImageChunks(TOM::Reader& r, std::vector<ImageChunkRef>& chunks)
{
    bool found = r.findChunk("TxtrPNG_", "TxtrJPG_", "TxtrTIF_");
    if (!found && !r.failed) {
        const bool unread = r.stream->tell() + std::int64_t(r.current.dataSize) == r.dataEnd;
        const bool further = r.current.hasId("TxtrPNGA") || r.current.hasId("TxtrJPGA") ||
                             r.current.hasId("TxtrTIFA");
        found = further && unread;
        if (!found)
            found = r.findChunk("TxtrPNGA", "TxtrJPGA", "TxtrTIFA");
    }
    while (found) {
        ImageChunkRef chunk;
        if (!TOM::imageKindOf(r.current.idText(), chunk.kind))
            return false;
        chunk.offset = r.stream->tell();
        chunk.size = r.current.dataSize;
        if (chunk.offset < 0 ||
            !r.stream->seek(static_cast<std::int32_t>(chunk.offset + std::int64_t(chunk.size))))
            return false;
        chunks.push_back(chunk);
        found = r.findChunk("TxtrPNGA", "TxtrJPGA", "TxtrTIFA");
    }
    return true;
}

// The texture images decoded while the calling thread reads the geometry that precedes them in
// the file. A reader of its own skips to the image chunks (reading chunk headers only), and a
// thread of its own runs the decoding region over them. The load then finds the image chunks
// itself, as it always does, and takes these images only if it found the same chunks; otherwise
// it decodes them anew, so the outcome never depends on this head start.
class EarlyDecode {
public:
    EarlyDecode(std::FILE* file, const std::string& error) : file_(file), error_(error) {}
    EarlyDecode(const EarlyDecode&) = delete;
    EarlyDecode& operator=(const EarlyDecode&) = delete;
    ~EarlyDecode()
    {
        cancelled_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Starts decoding on `threads` threads if the file has image chunks.
    void start(int threads)
    {
        const FilePtr file(positionedReadStream(file_, 0));
        if (!file)
            return;
        TOM::Reader reader(file.get());
        if (reader.failed || !reader.good() || !findImageChunks(reader, chunks_) || chunks_.empty())
            return;
        images_.assign(chunks_.size(), nullptr);
        warnings_.assign(chunks_.size(), {});
        try {
            thread_ = std::thread([this, threads] {
                DecodeContext context{file_, error_, chunks_, images_, warnings_, 0, &cancelled_};
#pragma omp parallel num_threads(threads)
                decodeTextureImages(context);
                successes_ = context.successes;
            });
        } catch (const std::system_error&) {
            chunks_.clear();  // no thread to be had: the load decodes the images itself
        }
    }

    // Waits for the decoding; true, with its images, their warnings, its success count and its
    // error text, when it decoded exactly `chunks`.
    bool finish(const std::vector<ImageChunkRef>& chunks,
                std::vector<boost::shared_ptr<ImageA>>& images,
                std::vector<std::vector<std::string>>& warnings, int& successes, std::string& error)
    {
        if (!thread_.joinable())
            return false;
        thread_.join();
        if (chunks != chunks_)
            return false;
        images = std::move(images_);
        warnings = std::move(warnings_);
        successes = successes_;
        error = std::move(error_);
        return true;
    }

private:
    std::FILE* file_;
    std::string error_;  // the load's error text, replaced by a failing decoder's
    std::vector<ImageChunkRef> chunks_;
    std::vector<boost::shared_ptr<ImageA>> images_;
    std::vector<std::vector<std::string>> warnings_;
    int successes_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::thread thread_;
};

// One load of a TOM file into a surface of coordinate type T.
template <class T, class S>
class TomLoad {
public:
    using VertexIter = typename Surface<T>::VertexIter;
    using TriangleIter = typename Surface<T>::TriangleIter;
    using NormalIter = typename Surface<T>::NormalIter;
    using AtlasIter = typename Surface<T>::AtlasIter;

    TomLoad(const std::string& path, S& surface, std::string& error)
        : path_(path), surface_(surface), error_(error)
    {}

    bool run(bool loadTextures);

private:
    bool fail(const std::string& text)
    {
        error_ = text;
        return false;
    }
    // False, with the reader's text as the error, once the reader has failed.
    bool readerOk()
    {
        if (!reader_->failed && reader_->good())
            return true;
        // A stream that failed where no read result is tested leaves no line of its own.
        return fail(reader_->errors.empty() ? "read error in " + printableBytes(path_)
                                            : reader_->errors);
    }
    std::vector<std::uint32_t> readIds(bool (TOM::Reader::*read)(std::uint32_t&));
    bool readVertices();
    void readLegacyTexVertices();
    void readNormals();
    bool readTriangles();
    bool attachLegacyTexVertices(TriangleIter t, const TOM::TriangleRecord& record);
    bool setCornerNormals(TriangleIter t, const TOM::TriangleRecord& record);
    bool readTextureImages(EarlyDecode& early);
    bool readAtlases();
    bool readAtlas(TextureAtlas<T>& atlas);

    const std::string& path_;
    S& surface_;
    std::string& error_;
    FilePtr file_;
    std::unique_ptr<TOM::Reader> reader_;
    std::vector<VertexIter> vertices_;
    std::vector<TriangleIter> triangles_;
    std::vector<boost::shared_ptr<ImageA>> images_;
    bool haveLegacyAtlas_ = false;
    AtlasIter legacyAtlas_;
    // The texture vertices of the atlas being read, by id (= position in its TexVertA chunk).
    std::vector<typename TextureAtlas<T>::TexVertexIter> texVertices_;
};

template <class T, class S>
bool TomLoad<T, S>::run(bool loadTextures)
{
    file_.reset(fopen_utf8(path_, "rb"));
    if (!file_)
        return fail("failed to open " + printableBytes(path_) + openFailure(errno));
    reader_ = std::make_unique<TOM::Reader>(file_.get());
    if (!readerOk())
        return false;
    // A warning per refused triangle or corner record comes out once, with its count.
    const ConsoleTally tally;
    // The images are decoded on other cores while this one reads the geometry; with one thread
    // everything stays on this one.
    EarlyDecode early(file_.get(), error_);
    const int threads = omp_get_max_threads();
    if (loadTextures && threads > 1 && reader_->header.triangleCount > 0)
        early.start(threads);
    surface_.clear();
    if constexpr (std::is_base_of_v<SurfaceM<T>, S>)
        readMetadataChunk(*reader_, surface_);
    if (!readVertices() || !readerOk())
        return false;
    readLegacyTexVertices();
    readNormals();
    if (!readerOk() || !readTriangles())
        return false;
    surface_.buildBoundaries();
    if (loadTextures && surface_.numTriangles() > 0 &&
        (!readTextureImages(early) || !readAtlases()))
        return false;
    if (haveLegacyAtlas_ && !images_.empty())
        legacyAtlas_->second.setImage(images_[0]);
    if constexpr (std::is_same_v<S, AppSurface<double>>)
        readTOMExtras(*reader_, surface_, triangles_, vertices_, path_);
    return readerOk();
}

// The ids of a VertxIds or TriIds__ chunk, room reserved from what the loaded chunk holds.
template <class T, class S>
std::vector<std::uint32_t> TomLoad<T, S>::readIds(bool (TOM::Reader::*read)(std::uint32_t&))
{
    std::vector<std::uint32_t> ids;
    std::uint32_t id = 0;
    while ((reader_.get()->*read)(id)) {
        if (ids.empty())
            ids.reserve(reader_->data.size() / 4);
        ids.push_back(id);
    }
    return ids;
}

template <class T, class S>
bool TomLoad<T, S>::readVertices()
{
    const std::vector<std::uint32_t> ids = readIds(&TOM::Reader::readVertxIds);
    TOM::Vector3 p;
    while (reader_->readVertices(p)) {
        const std::size_t k = vertices_.size();
        if (k == 0) {
            const std::size_t records = reader_->data.size() / 12;
            vertices_.reserve(ids.empty() ? records : std::min(records, ids.size()));
        }
        if (!ids.empty() && k >= ids.size())
            return fail("fewer vertex ids than vertices");
        const Vertex<T> v{T(p[0]), T(p[1]), T(p[2])};
        const VertexIter it = ids.empty() ? surface_.addVertex(v) : surface_.addVertex(v, ids[k]);
        if (it == surface_.vertsEnd())
            return fail(ids.empty() ? "vertex could not be added"
                                    : "duplicate vertex id " + std::to_string(ids[k]));
        vertices_.push_back(it);
    }
    return true;
}

template <class T, class S>
void TomLoad<T, S>::readLegacyTexVertices()
{
    TOM::TexCoord uv;
    while (reader_->readTexVerts(uv)) {
        if (!haveLegacyAtlas_) {
            legacyAtlas_ = surface_.addTextureAtlas();
            haveLegacyAtlas_ = true;
        }
        legacyAtlas_->second.addTexVertex({T(uv[0]), T(uv[1]), nullptr, 0});
    }
}

template <class T, class S>
void TomLoad<T, S>::readNormals()
{
    TOM::Vector3 n;
    while (reader_->readNormals(n)) {
        const T v[3] = {T(n[0]), T(n[1]), T(n[2])};
        surface_.addNormal(v);
    }
}

template <class T, class S>
bool TomLoad<T, S>::readTriangles()
{
    const std::vector<std::uint32_t> ids = readIds(&TOM::Reader::readTriIds);
    TOM::TriangleRecord record;
    while (reader_->readTris(record)) {
        const std::size_t k = triangles_.size();
        if (k == 0) {
            const bool tex = TOM::hasFlag(reader_->current.flags, 't');
            const bool normals = TOM::hasFlag(reader_->current.flags, 'n');
            const std::size_t records = reader_->data.size() / (12 * (1 + tex + normals));
            triangles_.reserve(ids.empty() ? records : std::min(records, ids.size()));
        }
        if (!ids.empty() && k >= ids.size())
            return fail("fewer triangle ids than triangles");
        VertexIter corner[3];
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t index = record[3 * c];
            if (index >= vertices_.size())
                return fail("triangle vertex index out of expected range");
            corner[c] = vertices_[index];
        }
        TriangleIter t;
        if (ids.empty()) {
            t = surface_.addTriangle(corner[0], corner[1], corner[2]);
        } else {
            if (surface_.findTriangle(ids[k]) != surface_.trisEnd())
                return fail("duplicate triangle id " + std::to_string(ids[k]));
            t = surface_.addTriangle(corner[0], corner[1], corner[2], ids[k]);
        }
        if (t == surface_.trisEnd()) {
            // The id stays taken by its record, so later records keep their ids.
            surface_.setNextTriangleId(surface_.getNextTriangleId() + 1);
            triangles_.push_back(Surface<T>::nullFace);
            continue;
        }
        if (!attachLegacyTexVertices(t, record) || !setCornerNormals(t, record))
            return false;
        triangles_.push_back(t);
    }
    return true;
}

template <class T, class S>
bool TomLoad<T, S>::attachLegacyTexVertices(TriangleIter t, const TOM::TriangleRecord& record)
{
    if (record[1] == TOM::kNoIndex || record[4] == TOM::kNoIndex || record[7] == TOM::kNoIndex)
        return true;
    if (!haveLegacyAtlas_)
        return fail("triangle texture vertex index in a file without texture vertices");
    TextureAtlas<T>& atlas = legacyAtlas_->second;
    typename TextureAtlas<T>::TexVertexIter tv[3];
    for (int c = 0; c < 3; ++c) {
        tv[c] = atlas.findTexVertex(record[3 * c + 1]);
        if (tv[c] == atlas.texVerticesEnd())
            return fail("triangle texture vertex index out of expected range");
    }
    for (int c = 0; c < 3; ++c)
        atlas.attachTexVertex(t->second.halfEdge(c), tv[c]);
    return true;
}

template <class T, class S>
bool TomLoad<T, S>::setCornerNormals(TriangleIter t, const TOM::TriangleRecord& record)
{
    if (record[2] == TOM::kNoIndex || record[5] == TOM::kNoIndex || record[8] == TOM::kNoIndex)
        return true;
    NormalIter n[3];
    for (int c = 0; c < 3; ++c) {
        n[c] = surface_.findNormal(record[3 * c + 2]);
        if (n[c] == surface_.normalsEnd())
            return fail("triangle normal index out of expected range");
    }
    surface_.setTriangleNormals(t, n[0], n[1], n[2]);
    return true;
}

template <class T, class S>
bool TomLoad<T, S>::readTextureImages(EarlyDecode& early)
{
    std::vector<ImageChunkRef> chunks;
    if (!findImageChunks(*reader_, chunks))
        return fail("problem reading texture image - failed to find suitable chunk");
    int successes = 0;
    std::vector<std::vector<std::string>> warnings;
    if (!early.finish(chunks, images_, warnings, successes, error_)) {
        images_.assign(chunks.size(), nullptr);
        warnings.assign(chunks.size(), {});
        DecodeContext context{file_.get(), error_, chunks, images_, warnings};
#pragma omp parallel
        decodeTextureImages(context);
        successes = context.successes;
    }
    // Here, on the loading thread, in chunk order and counted by the load's tally, whatever
    // thread decoded them.
    for (std::size_t i = 0; i < chunks.size(); ++i)
        writeLibraryWarnings(
            TOM::imageChunkName(chunks[i].kind, chunks[i].offset) + " in " + printableBytes(path_),
            warnings[i]);
    if (successes != static_cast<int>(chunks.size()))
        return fail("problem reading texture image - " + error_);
    return true;
}

template <class T, class S>
bool TomLoad<T, S>::readAtlases()
{
    std::string name;
    while (reader_->readTexAtlas(name)) {
        const AtlasIter atlas = surface_.addTextureAtlas();
        if (atlas == surface_.atlasesEnd())
            return fail("texture atlas could not be added");
        atlas->second.name = name;
        if (!readerOk() || !readAtlas(atlas->second))
            return false;
    }
    return true;
}

template <class T, class S>
bool TomLoad<T, S>::readAtlas(TextureAtlas<T>& atlas)
{
    std::uint32_t image = 0;
    while (reader_->readAtlasIms(image)) {
        if (image >= images_.size())
            return fail("texture atlas image index out of expected range");
        atlas.images.push_back(images_[image]);
    }
    if (!readerOk())
        return false;
    // A fresh atlas numbers its texture vertices 0, 1, ... in record order, so a corner's
    // texture vertex is found by position instead of by a search.
    texVertices_.clear();
    TOM::AtlasTexVertex tv;
    while (reader_->readTexVertA(tv)) {
        if (texVertices_.empty())
            texVertices_.reserve(reader_->data.size() / sizeof tv);
        if (tv.image >= images_.size())
            return fail("texture vertex image index out of expected range");
        const boost::shared_ptr<ImageA>& im = images_[tv.image];
        if (std::find(atlas.images.begin(), atlas.images.end(), im) == atlas.images.end())
            atlas.images.push_back(im);
        const auto v = atlas.addTexVertex({T(tv.u), T(tv.v), im.get(), 0});
        if (v == atlas.texVerticesEnd() || v->first != texVertices_.size())
            return fail("texture vertex could not be added");
        texVertices_.push_back(v);
    }
    if (!readerOk())
        return false;
    TOM::CornerTexVertex corner;
    while (reader_->readCnrTexVs(corner)) {
        if (corner.triangle >= triangles_.size())
            return fail("corner texture vertex triangle index out of expected range");
        const TriangleIter t = triangles_[corner.triangle];
        if (t == Surface<T>::nullFace) {
            writeTalliedLine(ConsoleStream::err, "triangle is missing - texture information",
                             consoleText("triangle ", corner.triangle,
                                         " is missing - texture information discarded"),
                             ConsoleEnd::plain);
            continue;
        }
        if (corner.corner > 2 || corner.texVertex >= texVertices_.size())
            return fail("bad half-edge -> texture vertex mapping in TOM file");
        atlas.attachTexVertex(t->second.halfEdge(corner.corner), texVertices_[corner.texVertex]);
    }
    return readerOk();
}

template <class T>
void readMetadataInto(TOM::Reader& reader, SurfaceM<T>& surface)
{
    TOM::Metadata metadata;
    if (reader.readMetadata(metadata))
        surface.metadata = std::move(metadata);
}

}  // namespace

bool loadTOM(const std::string& path, AppSurface<double>& surface, std::string& error,
             bool loadTextures)
{
    return TomLoad<double, AppSurface<double>>(path, surface, error).run(loadTextures);
}

bool loadTOM(const std::string& path, Surface<float>& surface, std::string& error,
             bool loadTextures)
{
    return TomLoad<float, Surface<float>>(path, surface, error).run(loadTextures);
}

bool loadTOM(const std::string& path, SurfaceM<float>& surface, std::string& error,
             bool loadTextures)
{
    return TomLoad<float, SurfaceM<float>>(path, surface, error).run(loadTextures);
}

void readMetadataChunk(TOM::Reader& reader, SurfaceM<double>& surface)
{
    readMetadataInto(reader, surface);
}

void readMetadataChunk(TOM::Reader& reader, SurfaceM<float>& surface)
{
    readMetadataInto(reader, surface);
}

bool getTOMtransform(const std::string& path, float transform[12], bool orthonormalise)
{
    const FilePtr file(fopen_utf8(path, "rb"));
    if (!file) {
        writeConsoleLine(ConsoleStream::err, consoleText("getTOMtransform: failed to open file ",
                                                         printableBytes(path)));
        return false;
    }
    TOM::Reader reader(file.get());
    TOM::Transform stored;
    if (reader.failed || !reader.readTrnsform(stored) || reader.failed)
        return false;
    if (orthonormalise) {
        std::array<float, 9> rotation;
        std::copy(stored.begin(), stored.begin() + 9, rotation.begin());
        rotation = nearestRotation(rotation);
        std::copy(rotation.begin(), rotation.end(), stored.begin());
    }
    std::copy(stored.begin(), stored.end(), transform);
    return true;
}

std::array<double, 12> toDoubleTransform(const float transform[12])
{
    std::array<double, 12> out;
    std::copy(transform, transform + 12, out.begin());
    return out;
}

}  // namespace Vorn
