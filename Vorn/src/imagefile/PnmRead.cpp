#include "imagefile/PnmRead.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "codec/PixelFormat.h"
#include "codec/PnmFile.h"
#include "image/Image.h"
#include "platform/FileUtil.h"

using Vorn::Image;
using Vorn::ImageA;

namespace {

// What tells the PGM reader from the PPM reader.
struct PnmReadKind {
    char binaryMagic;
    char asciiMagic;
    bool rgb;
    const char* wrongMagic;
    const char* maxIsZero;
    const char* binaryTooDeep;
};

constexpr PnmReadKind kPgmRead{'5',
                               '2',
                               false,
                               "incorrect magic number for a PGM file",
                               "maximum Gray value was given as 0",
                               "don't support maximum Gray value >= 65536 in binary PGM"};
constexpr PnmReadKind kPpmRead{'6',
                               '3',
                               true,
                               "incorrect magic number for a PPM file",
                               "maximum value was given as 0",
                               "don't support maximum value >= 65536 in binary PPM"};

constexpr const char* kHeaderMessage = "failed to read all header information";
constexpr const char* kPixelsMessage = "failed to read expected number of pixels";

ImageA* fail(std::string* error, const std::string& message)
{
    *error = message;
    return nullptr;
}

// Bytes from the current position to the end of the stream, or -1 when it cannot seek (a pipe).
long long bytesLeft(FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0 || end < here)
        return -1;
    return (long long)(end - here);
}

template <class P>
ImageA* readPixels(FILE* file, unsigned width, unsigned height, bool binary, std::string* error)
{
    using T = typename Vorn::PixelTraits<P>::Sample;
    constexpr std::size_t N = Vorn::PixelTraits<P>::channels;
    const std::uint64_t samples = std::uint64_t(width) * height * N;

    // A header may promise far more samples than the file holds; find out before allocating.
    // An ASCII sample takes at least one digit and one separator.
    const long long left = bytesLeft(file);
    if (left >= 0 && samples * (binary ? sizeof(T) : 2) > std::uint64_t(left))
        return fail(error, kPixelsMessage);

    std::unique_ptr<Image<P>> img;
    try {
        img = std::make_unique<Image<P>>(int(width), int(height));
    } catch (const std::bad_alloc&) {
        return fail(error, kMsgOutOfMemory);
    }
    if (samples == 0)
        return img.release();

    if (binary) {
        unsigned char* bytes = static_cast<unsigned char*>(img->data());
        const std::uint64_t total = samples * sizeof(T);
        for (std::uint64_t got = 0; got < total;) {
            const std::size_t n = std::fread(bytes + got, 1, std::size_t(total - got), file);
            if (n == 0)
                return fail(error, kPixelsMessage);
            got += n;
        }
        if constexpr (sizeof(T) == 2) {
            for (std::uint64_t i = 0; i < total; i += 2)
                std::swap(bytes[i], bytes[i + 1]);  // the file's samples are big-endian
        }
    } else {
        P* pixels = img->pixels();
        const std::size_t count = img->pixelCount();
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < N; ++c) {
                unsigned v;
                if (!readPnmHeaderNumber(file, &v))
                    return fail(error, kPixelsMessage);
                // The sample type keeps the low bits of the number.
                if constexpr (N == 1)
                    pixels[i] = T(v);
                else
                    pixels[i][c] = T(v);
            }
        }
    }
    return img.release();
}

template <class T>
ImageA* readAs(const PnmReadKind& kind, FILE* file, unsigned width, unsigned height, bool binary,
               std::string* error)
{
    if (kind.rgb)
        return readPixels<Vorn::RGB<T>>(file, width, height, binary, error);
    return readPixels<T>(file, width, height, binary, error);
}

ImageA* readPnm(const PnmReadKind& kind, FILE* file, std::string* error)
{
    const int m0 = std::getc(file);
    const int m1 = m0 == EOF ? EOF : std::getc(file);
    if (m0 != 'P' || (m1 != kind.binaryMagic && m1 != kind.asciiMagic))
        return fail(error, kind.wrongMagic);
    const bool binary = m1 == kind.binaryMagic;

    unsigned width, height, maxValue;
    if (!readPnmHeaderNumber(file, &width) || !readPnmHeaderNumber(file, &height) ||
        !readPnmHeaderNumber(file, &maxValue))
        return fail(error, kHeaderMessage);
    if (maxValue == 0)
        return fail(error, kind.maxIsZero);
    if (binary && maxValue > 65535)
        return fail(error, kind.binaryTooDeep);
    if (!Vorn::imageSizeFits(width, height))
        return fail(error, imageTooLargeMessage(width, height));
    if (binary && !std::isspace(std::getc(file)))  // EOF is not white space either
        return fail(error, kPixelsMessage);

    if (maxValue <= 255)
        return readAs<unsigned char>(kind, file, width, height, binary, error);
    if (maxValue <= 65535)
        return readAs<unsigned short>(kind, file, width, height, binary, error);
    return readAs<unsigned int>(kind, file, width, height, binary, error);
}

ImageA* loadPnm(const PnmReadKind& kind, const std::string& path, std::string* error)
{
    FILE* file = fopen_utf8(path, "rb");
    if (!file)
        return fail(error, kMsgOpenForReading);
    ImageA* img = readPnm(kind, file, error);
    std::fclose(file);
    return img;
}

}  // namespace

ImageA* loadPgmFile(const std::string& path, std::string* error)
{
    return loadPnm(kPgmRead, path, error);
}

ImageA* readPgmStdio(FILE* file, std::string* error)
{
    return readPnm(kPgmRead, file, error);
}

ImageA* loadPpmFile(const std::string& path, std::string* error)
{
    return loadPnm(kPpmRead, path, error);
}

ImageA* readPpmStdio(FILE* file, std::string* error)
{
    return readPnm(kPpmRead, file, error);
}
