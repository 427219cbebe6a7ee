// The TIFF saves of every image: to a file, to an open stream, into memory. Nine pixel types are
// written (grey and RGB of unsigned 8, 16 and 32-bit samples, grey, two-sample and RGB of float);
// every other type refuses with the not-implemented message.
#include <cstdio>
#include <type_traits>
#include <vector>

#include "codec/PixelFormat.h"
#include "codec/TiffWriter.h"
#include "image/Image.h"
#include "image/ImageSave.h"

namespace Vorn {

namespace {

template <class P>
constexpr bool tiffSavable =
    std::is_same_v<P, unsigned char> || std::is_same_v<P, RGB<unsigned char>> ||
    std::is_same_v<P, unsigned short> || std::is_same_v<P, RGB<unsigned short>> ||
    std::is_same_v<P, unsigned int> || std::is_same_v<P, RGB<unsigned int>> ||
    std::is_same_v<P, float> || std::is_same_v<P, SVector<2, float>> ||
    std::is_same_v<P, RGB<float>>;

bool failWith(const ImageA& img, const std::string& message)
{
    img.error_ = message;
    return false;
}

// Sample tags from the pixel type: one sample per channel of the pixel's sample type, RGB
// photometric for the RGB types, min-is-black (also for two float samples) otherwise.
template <class P, class Open>
bool writeTiff(const Image<P>& img, Open& open)
{
    using T = typename PixelTraits<P>::Sample;
    // An image whose storage was released has a window but no pixels to give.
    if (!img.data() && img.width() > 0 && img.height() > 0)
        return failWith(img, kMsgNoPixelData);
    TiffWriter writer = open();
    const bool tagged =
        writer.setSampleTags(std::uint16_t(PixelTraits<P>::channels), std::uint16_t(8 * sizeof(T)),
                             std::is_floating_point_v<T> ? 3 : 1,
                             PixelTraits<P>::kind == PixelKind::RGB) &&
        writer.setCommonTags(unsigned(img.width()), unsigned(img.height()));
    if (!tagged)
        return failWith(img, writer.error());
    if (!writer.writeRows(img.data(), unsigned(img.width()), unsigned(img.height()), sizeof(P)) ||
        !writer.finish())
        return failWith(img, writer.error());
    return true;
}

// Into the writer open() gives (a file by its name, or memory), for the pixel types that have a
// TIFF writer.
template <class Open>
bool saveTiffTo(const ImageA& img, Open open)
{
    bool ok = false;
    bool savable = false;
    visitImage(img, [&](const auto& typed) {
        using P = typename std::decay_t<decltype(typed)>::PixelType;
        if constexpr (tiffSavable<P>) {
            savable = true;
            ok = writeTiff(typed, open);
        }
    });
    if (!savable)
        return failWith(img, kSaveNotImplementedMessage);
    return ok;
}

}  // namespace

bool saveImageTIFF(const ImageA& img, const std::string& filename)
{
    return saveTiffTo(img, [&] { return TiffWriter(filename); });
}

bool saveImageTIFF(const ImageA& img, std::vector<unsigned char>& out)
{
    return saveTiffTo(img, [&] { return TiffWriter(out); });
}

namespace {

// bytes, made whole in memory by save, into the stream: the stream takes the file in one write
// and no temporary file is needed.
template <class Save>
bool writeMadeInMemory(const ImageA& img, FILE* file, Save save)
{
    std::vector<unsigned char> bytes;
    if (!save(bytes))
        return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), bytes.size(), 1, file) != 1)
        return failWith(img, "failed to write the TIFF data into the stream");
    return true;
}

}  // namespace

bool saveImageTIFF(const ImageA& img, FILE* file)
{
    return writeMadeInMemory(
        img, file, [&](std::vector<unsigned char>& bytes) { return saveImageTIFF(img, bytes); });
}

bool saveImageTIFF(const ImageA& img, FILE* file, const std::string& filename)
{
    return writeMadeInMemory(img, file, [&](std::vector<unsigned char>& bytes) {
        return saveTiffTo(img, [&] { return TiffWriter(bytes, filename); });
    });
}

}  // namespace Vorn
