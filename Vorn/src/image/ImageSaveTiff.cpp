// The two TIFF save operations of every image. Nine pixel types are written (grey and RGB of
// unsigned 8, 16 and 32-bit samples, grey, two-sample and RGB of float); every other type
// refuses with the not-implemented message.
#include <type_traits>

#include "codec/PixelFormat.h"
#include "codec/TiffWriter.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "platform/FileUtil.h"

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
template <class P>
bool writeTiff(const Image<P>& img, const std::string& filename)
{
    using T = typename PixelTraits<P>::Sample;
    // An image whose storage was released has a window but no pixels to give.
    if (!img.data() && img.width() > 0 && img.height() > 0)
        return failWith(img, kMsgNoPixelData);
    TiffWriter writer(filename);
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

// Whether the image's pixel type has a TIFF writer (a derived image counts as its pixel type).
bool isTiffSavable(const ImageA& img)
{
    bool savable = false;
    visitImage(img, [&](const auto& typed) {
        using P = typename std::decay_t<decltype(typed)>::PixelType;
        savable = tiffSavable<P>;
    });
    return savable;
}

}  // namespace

bool saveImageTIFF(const ImageA& img, const std::string& filename)
{
    bool ok = false;
    bool savable = false;
    visitImage(img, [&](const auto& typed) {
        using P = typename std::decay_t<decltype(typed)>::PixelType;
        if constexpr (tiffSavable<P>) {
            savable = true;
            ok = writeTiff(typed, filename);
        }
    });
    if (!savable)
        return failWith(img, kSaveNotImplementedMessage);
    return ok;
}

bool saveImageTIFF(const ImageA& img, FILE* file)
{
    if (!isTiffSavable(img))
        return failWith(img, kSaveNotImplementedMessage);
    // A private temporary file created atomically; its ".tiff" ending makes the data LZW.
    TempFile temp(".tiff");
    if (!temp.ok() || !temp.closeFile())
        return failWith(img, "failed to create a temporary file");
    // Through the virtual operation, so that a derived image writes itself.
    if (!img.saveTIFF(temp.path()))
        return false;
    if (!appendFileAndRemove(temp.path(), file))
        return failWith(img, "failed to copy the TIFF data into the stream");
    return true;
}

}  // namespace Vorn
