#include "imagefile/ImageLoader.h"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "codec/BmpTgaFile.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "image/Image.h"
#include "imagefile/PnmRead.h"
#include "imagefile/RawDecoder.h"
#include "imagefile/TiffRead.h"
#include "platform/StringUtil.h"

namespace {

const char kNotFound[] = "failed to find image file of known format and given base name";

enum class Format { Png, Bmp, Jpeg, Pgm, Ppm, Tiff, Raw };

struct SuffixRow {
    const char* suffix;
    Format format;
};

// Tested in this order; the first match decides.
const SuffixRow kSuffixes[] = {
    {".png", Format::Png}, {".bmp", Format::Bmp}, {".jpg", Format::Jpeg}, {".jpeg", Format::Jpeg},
    {".pgm", Format::Pgm}, {".ppm", Format::Ppm}, {".tif", Format::Tiff}, {".tiff", Format::Tiff},
    {".CR2", Format::Raw}, {".NEF", Format::Raw}, {".ARW", Format::Raw},
};

// Candidates of the base-name search; raw files are never searched for.
const char* const kSearchSuffixes[] = {".png", ".pgm",  ".ppm", ".bmp",
                                       ".jpg", ".jpeg", ".tif", ".tiff"};
const wchar_t* const kWideSearchSuffixes[] = {L".png", L".jpg", L".jpeg"};

// Images made inside the loader stay owned here until a public function hands them out.
using ImagePtr = std::unique_ptr<Vorn::ImageA>;

typedef bool (*BufferReader)(const std::string&, std::vector<unsigned char>*, unsigned*, unsigned*,
                             unsigned*, std::string*);
typedef bool (*WideBufferReader)(const std::wstring&, std::vector<unsigned char>*, unsigned*,
                                 unsigned*, unsigned*, std::string*);

ImagePtr pixelBufferImage(std::vector<unsigned char>& buffer, int width, int height, int formatCode,
                          std::string* error);

template <class Path, class Reader>
ImagePtr loadThroughBuffer(Reader reader, const Path& path, unsigned request, std::string* error)
{
    std::vector<unsigned char> buffer;
    unsigned width = 0, height = 0, code = request;
    if (!reader(path, &buffer, &width, &height, &code, error))
        return nullptr;
    if (width > unsigned(INT_MAX) || height > unsigned(INT_MAX)) {
        *error = "image too large";
        return nullptr;
    }
    return pixelBufferImage(buffer, int(width), int(height), int(code), error);
}

ImagePtr loadRaw(ImageLoader& loader, const std::string& path, const char* suffix)
{
    std::string options = "-e";
    if (!loader.usePreview_) {
        try {
            options = dcrawArgs(loader.raw2cooking_);
        } catch (const std::exception&) {
            loader.error_ = std::string("unsupported raw2cooking_ options for ") + suffix;
            return nullptr;
        }
    }
    // A fresh decoder state for every call, on the heap: it is large.
    auto decoder = std::make_unique<RawDecoder>();
    ImagePtr image(runDcraw(*decoder, path, options));
    if (!image)
        loader.error_ = decoder->errorText;
    return image;
}

ImagePtr loadByName(ImageLoader& loader, const std::string& path, bool tryExtensions)
{
    loader.error_.clear();
    loader.path_ = path;
    for (const SuffixRow& row : kSuffixes) {
        if (!endsWithIgnoreCase(path, row.suffix))
            continue;
        switch (row.format) {
            case Format::Png:
                return loadThroughBuffer<std::string, BufferReader>(loadPngFile, path,
                                                                    kRequestPngAny, &loader.error_);
            case Format::Bmp:
                return loadThroughBuffer<std::string, BufferReader>(
                    loadBmpFile, path, kRequestGreyOrRGB8, &loader.error_);
            case Format::Jpeg:
                return loadThroughBuffer<std::string, BufferReader>(
                    loadJpegFile, path,
                    loader.raw2cooking_.color == 0 ? kCodeYCbCr8 : kRequestGreyOrRGB8,
                    &loader.error_);
            case Format::Pgm:
                return ImagePtr(loadPgmFile(path, &loader.error_));
            case Format::Ppm:
                return ImagePtr(loadPpmFile(path, &loader.error_));
            case Format::Tiff:
                return ImagePtr(loadTiffFile(path, &loader.error_));
            case Format::Raw:
                return loadRaw(loader, path, row.suffix);
        }
    }
    if (tryExtensions)
        for (const char* suffix : kSearchSuffixes)
            if (ImagePtr image = loadByName(loader, path + suffix, false))
                return image;
    loader.error_ = kNotFound;
    return nullptr;
}

ImagePtr loadByWideName(ImageLoader& loader, const std::wstring& path)
{
    loader.error_.clear();
    loader.widePath_ = path;
    if (endsWithIgnoreCase(path, std::wstring(L".png")))
        return loadThroughBuffer<std::wstring, WideBufferReader>(loadPngFile, path, kRequestPngAny,
                                                                 &loader.error_);
    if (endsWithIgnoreCase(path, std::wstring(L".jpg")) ||
        endsWithIgnoreCase(path, std::wstring(L".jpeg")))
        return loadThroughBuffer<std::wstring, WideBufferReader>(
            loadJpegFile, path, kRequestGreyOrRGB8, &loader.error_);
    loader.error_ = kNotFound;
    return nullptr;
}

bool hasWideSuffix(const std::wstring& path)
{
    for (const wchar_t* suffix : kWideSearchSuffixes)
        if (endsWithIgnoreCase(path, std::wstring(suffix)))
            return true;
    return false;
}

// Loading reports every failure in the loader's text, allocation failures included.
template <class F>
ImagePtr guarded(ImageLoader& loader, F load)
{
    try {
        return load();
    } catch (const std::bad_alloc&) {
        loader.error_ = "out of memory";
    } catch (const std::exception& e) {
        loader.error_ = e.what();
    }
    return nullptr;
}

template <class P>
ImagePtr copiedImage(const std::vector<unsigned char>& buffer, int width, int height,
                     std::string* error)
{
    auto image = std::make_unique<Vorn::Image<P>>(width, height);
    const std::size_t bytes = image->pixelCount() * sizeof(P);
    if (buffer.size() < bytes) {
        *error = "pixel buffer smaller than the image";
        return nullptr;
    }
    if (bytes)
        std::memcpy(image->data(), buffer.data(), bytes);
    return image;
}

// Hands a byte vector to an 8-bit grey image as its pixel store, without copying.
struct GreyImageStore : Vorn::Image<unsigned char> {
    static void adopt(Vorn::Image<unsigned char>& image, std::vector<unsigned char>& buffer,
                      int width)
    {
        (image.*(&GreyImageStore::pixels_)).swap(buffer);
        image.*(&GreyImageStore::stride_) = std::size_t(width);
    }
};

ImagePtr takenGreyImage(std::vector<unsigned char>& buffer, int width, int height,
                        std::string* error)
{
    if (width <= 0 || height <= 0) {
        // No pixels: an empty image of the window asked for.
        std::vector<unsigned char>().swap(buffer);
        return std::make_unique<Vorn::Image<unsigned char>>(width, height);
    }
    auto image = std::make_unique<Vorn::Image<unsigned char>>();
    {
        const std::size_t bytes = std::size_t(width) * std::size_t(height);
        if (buffer.size() < bytes) {
            *error = "pixel buffer smaller than the image";
            return nullptr;
        }
        buffer.resize(bytes);
        image->window_ = Vorn::IntRect{{0, width}, {0, height}};
        GreyImageStore::adopt(*image, buffer, width);
    }
    return image;
}

ImagePtr pixelBufferImage(std::vector<unsigned char>& buffer, int width, int height, int formatCode,
                          std::string* error)
{
    if (!Vorn::imageSizeFits(width, height)) {
        *error = "image too large";
        return nullptr;
    }
    switch (formatCode) {
        case 9:
            return takenGreyImage(buffer, width, height, error);
        case 10:
        case 136:
            return copiedImage<Vorn::RGB<unsigned char>>(buffer, width, height, error);
        case 17:
            return copiedImage<unsigned short>(buffer, width, height, error);
        case 18:
            return copiedImage<Vorn::RGB<unsigned short>>(buffer, width, height, error);
        case 40:
            return copiedImage<Vorn::monoA<unsigned char>>(buffer, width, height, error);
        case 48:
            return copiedImage<Vorn::monoA<unsigned short>>(buffer, width, height, error);
        case 72:
            return copiedImage<Vorn::RGBA<unsigned char>>(buffer, width, height, error);
        case 80:
            return copiedImage<Vorn::RGBA<unsigned short>>(buffer, width, height, error);
        default:
            *error = "unsupported pixel type";
            return nullptr;
    }
}

}  // namespace

ImageLoader::ImageLoader() = default;
ImageLoader::~ImageLoader() = default;

bool parseRaw2Cooking(Raw2CookingOptions& options, const std::string& words)
{
    for (const std::string& word : splitWhitespace(words)) {
        if (word == "raw") {
            options.mode = 0;
            options.color = 0;
            options.gamma = 0;
        } else if (word == "sRGB" || word == "sRGB8") {
            options.mode = 2;
            options.color = 1;
            options.gamma = 1;
        } else if (word == "halfRes") {
            options.mode = 1;
        } else if (word == "cameraColor") {
            options.color = 0;
        } else if (word == "sRGBcolor") {
            options.color = 1;
        } else if (word == "gamma8") {
            options.gamma = 1;
        } else if (word == "linear16") {
            options.gamma = 0;
        } else {
            return false;
        }
    }
    return true;
}

std::string dcrawArgs(const Raw2CookingOptions& options)
{
    const bool linear = options.gamma != 1;
    const char* base = nullptr;
    if (options.mode == 0) {
        if (options.color == 0 && options.gamma == 0)
            return "-D -4 -t 0 -j";
    } else if (options.mode == 1 || options.mode == 2) {
        static const char* const kBase[2][2] = {
            {"-h -r 1 1 1 1 -t 0 -j -o 0 -W", "-h -w -t 0 -j -o 1 -W"},
            {"-q 0 -r 1 1 1 1 -t 0 -j -o 0 -W", "-q 3 -w -t 0 -j -o 1 -W"},
        };
        if (options.color == 0 || options.color == 1)
            base = kBase[options.mode - 1][options.color];
    }
    if (!base)
        throw std::runtime_error("unhandled case in dcrawArgs");
    return linear ? std::string(base) + " -4" : std::string(base);
}

Vorn::ImageA* loadImage(ImageLoader& loader, const std::string& path, bool tryExtensions)
{
    return guarded(loader, [&] { return loadByName(loader, path, tryExtensions); }).release();
}

Vorn::ImageA* loadImage(ImageLoader& loader, const std::wstring& path)
{
    return guarded(loader, [&] { return loadByWideName(loader, path); }).release();
}

Vorn::ImageA* loadImage(ImageLoader& loader, const std::wstring& path, bool tryExtensions)
{
    return guarded(loader,
                   [&]() -> ImagePtr {
                       if (hasWideSuffix(path) || !tryExtensions)
                           return loadByWideName(loader, path);
                       for (const wchar_t* suffix : kWideSearchSuffixes)
                           if (ImagePtr image = loadByWideName(loader, path + suffix))
                               return image;
                       loader.error_ = kNotFound;
                       return nullptr;
                   })
        .release();
}

Vorn::ImageA* imageFromPixelBuffer(std::vector<unsigned char>& buffer, int width, int height,
                                   int formatCode, std::string* error)
{
    return pixelBufferImage(buffer, width, height, formatCode, error).release();
}

namespace {

typedef bool (*StreamReader)(std::FILE*, std::vector<unsigned char>*, unsigned*, unsigned*,
                             unsigned*, std::string*);

ImagePtr readThroughBuffer(StreamReader reader, std::FILE* file, std::string* error,
                           unsigned request)
{
    try {
        return loadThroughBuffer<std::FILE*, StreamReader>(reader, file, request, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
    return nullptr;
}

}  // namespace

Vorn::ImageA* readPngImage(std::FILE* file, std::string* error, int requestedCode)
{
    return readThroughBuffer(readPngStdio, file, error, unsigned(requestedCode)).release();
}

Vorn::ImageA* readJpegImage(std::FILE* file, std::string* error, int requestedCode)
{
    return readThroughBuffer(readJpegStdio, file, error, unsigned(requestedCode)).release();
}

Vorn::ImageA* readPngImage(std::FILE* file, std::string& error, std::uint32_t requestedCode)
{
    error.clear();
    return readThroughBuffer(readPngStdio, file, &error, requestedCode).release();
}

Vorn::ImageA* readJpegImage(std::FILE* file, std::string& error, std::uint32_t requestedCode)
{
    error.clear();
    return readThroughBuffer(readJpegStdio, file, &error, requestedCode).release();
}

Vorn::ImageA* readEmbeddedTiff(std::FILE* file, int length, std::string* error)
{
    if (length < 0)
        return nullptr;
    try {
        return readTiffFromStream(file, length, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    }
    return nullptr;
}

Vorn::ImageA* readEmbeddedTiff(std::FILE* file, std::uint64_t length, std::string& error)
{
    error.clear();
    if (length > std::uint64_t(INT_MAX)) {
        error = "embedded image too large";
        return nullptr;
    }
    return readEmbeddedTiff(file, int(length), &error);
}
