/*
 * Decodes images embedded in TOM chunks. A chunk id maps to PNG, JPEG or TIFF, and the chunk's
 * data goes to the matching decoder from the FILE's current position. For PNG and JPEG, the FILE
 * is wrapped in a bounded cookie stream so the decoder sees only the chunk's bytes; the TIFF
 * reader takes the size itself. decodeChunkImage adds a size check, collects library warnings and
 * names a failing chunk by its offset. getTOMthumbnail combines it with Reader to find and decode
 * a file's thumbnail.
 */
#include "surfacefile/tomimage/TomImage.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "codec/PixelFormat.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "surfacefile/tom/Reader.h"

namespace TOM {

namespace {

// A read-only stream over the next `left` bytes of another FILE: reads stop at its end.
struct ChunkWindow {
    std::FILE* file;
    std::uint64_t left;
};

ssize_t readWindow(void* cookie, char* buffer, std::size_t size)
{
    auto* window = static_cast<ChunkWindow*>(cookie);
    // A read never goes past the window: with 10 bytes left, a request for 4096 reads 10.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, window->left));
    // Returning 0 at the window's end looks like end of file to the decoder, even though the
    // underlying FILE goes on.
    if (n == 0)
        return 0;
    const std::size_t got = std::fread(buffer, 1, n, window->file);
    window->left -= got;
    // A read is an error only when nothing came and the FILE reports one; a short read with data
    // is passed on as it is.
    if (got == 0 && std::ferror(window->file))
        return -1;
    return static_cast<ssize_t>(got);
}

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

const char* kindName(ImageKind kind)
{
    switch (kind) {
        case ImageKind::png:
            return "PNG";
        case ImageKind::jpeg:
            return "JPEG";
        case ImageKind::tiff:
            return "TIFF";
    }
    // Reached only for a value outside the three listed kinds.
    return "image";
}

Vorn::ImageA* decodeChunkData(std::FILE* file, ImageKind kind, std::uint64_t size,
                              std::string& error)
{
    if (kind == ImageKind::tiff)  // reads exactly size bytes itself
        return readEmbeddedTiff(file, size, error);
    ChunkWindow window{file, size};
    cookie_io_functions_t io{};
    io.read = readWindow;
    // window outlives bounded, which is declared after it and closed first, so the cookie stays
    // valid for every read; each read advances file itself.
    const std::unique_ptr<std::FILE, CloseFile> bounded(fopencookie(&window, "rb", io));
    if (!bounded) {
        error = "could not open image chunk";
        return nullptr;
    }
    if (kind == ImageKind::png)
        return readPngImage(bounded.get(), error, kRequestPngAny);
    return readJpegImage(bounded.get(), error, kRequestGreyOrRGB8);
}

}  // namespace

bool imageKindOf(const std::string& chunkId, ImageKind& kind)
{
    static const struct {
        const char* id;
        ImageKind kind;
    } kKinds[] = {{"ThumbPNG", ImageKind::png},  {"ThumbJPG", ImageKind::jpeg},
                  {"TxtrPNG_", ImageKind::png},  {"TxtrPNGA", ImageKind::png},
                  {"TxtrJPG_", ImageKind::jpeg}, {"TxtrJPGA", ImageKind::jpeg},
                  {"TxtrTIF_", ImageKind::tiff}, {"TxtrTIFA", ImageKind::tiff}};
    // Texture ids with and without the final 'A' map to the same kind; kind is left unchanged for
    // any other id.
    for (const auto& k : kKinds) {
        if (chunkId == k.id) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

std::string imageChunkName(ImageKind kind, std::int64_t dataStart)
{
    // Example: a JPEG chunk whose data starts at byte 4096 is named "JPEG image chunk at byte
    // 4096".
    return std::string(kindName(kind)) + " image chunk at byte " + std::to_string(dataStart);
}

Vorn::ImageA* decodeChunkImage(std::FILE* file, ImageKind kind, std::uint64_t size,
                               std::string& error, std::vector<std::string>* warnings)
{
    // A file may hold many chunks of one kind: where the data start tells which one failed.
    const long start = std::ftell(file);
    std::unique_ptr<Vorn::ImageA> image;
    {
        std::optional<LibraryWarnings> kept;
        // Lines collected in kept during decoding are appended to warnings; without warnings, no
        // collector is made.
        if (warnings)
            kept.emplace();
        image.reset(decodeChunkData(file, kind, size, error));
        if (warnings)
            warnings->insert(warnings->end(), kept->lines.begin(), kept->lines.end());
    }
    // A decoded image with a zero or negative side, such as 0 x 480, is treated as a failure.
    if (image && (image->width() <= 0 || image->height() <= 0)) {
        error = "the image is " + std::to_string(image->width()) + " x " +
                std::to_string(image->height()) + ": it holds no pixels";
        image.reset();
    }
    // Each failure gets the chunk's name in front; an empty decoder message is replaced by a
    // general one.
    if (!image)
        error = imageChunkName(kind, start) + ": " +
                (error.empty() ? std::string("its data could not be read") : error);
    // Ownership passes to the caller; the result is null on failure.
    return image.release();
}

boost::shared_ptr<Vorn::ImageA> getTOMthumbnail(const std::string& path, std::string& error)
{
    error.clear();
    const std::unique_ptr<std::FILE, CloseFile> file(fopen_utf8(path, "rb"));
    if (!file) {
        error = "failed to open " + printableBytes(path) + openFailure(errno);
        return nullptr;
    }
    Reader reader(file.get());
    // The Reader constructor has already read the signature and Header__, and its errors become
    // the result.
    if (reader.failed || !reader.good()) {
        error = reader.errors;
        return nullptr;
    }
    if (!reader.findChunk("ThumbPNG", "ThumbJPG", "")) {
        error = "failed to find thumbnail";
        return nullptr;
    }
    ImageKind kind;
    // Guards against the found id not being a PNG or JPEG thumbnail id.
    if (!imageKindOf(reader.current.idText(), kind) || kind == ImageKind::tiff) {
        error = "thumbnail reading - internal error";
        return nullptr;
    }
    // Decoding reads dataSize bytes from wherever findChunk left the FILE; start labels the
    // warnings below.
    const long start = std::ftell(file.get());
    std::vector<std::string> warnings;
    boost::shared_ptr<Vorn::ImageA> image(
        decodeChunkImage(file.get(), kind, reader.current.dataSize, error, &warnings));
    // Warnings are written whether or not decoding succeeded, labelled with the chunk and the
    // file.
    writeLibraryWarnings(imageChunkName(kind, start) + " in " + printableBytes(path), warnings);
    if (!image) {
        error = "problem reading thumbnail image - " + error;
        return nullptr;
    }
    // error can then hold the reader's text while the image is still returned.
    if (reader.failed || !reader.good())
        error = reader.errors;
    return image;
}

}  // namespace TOM
