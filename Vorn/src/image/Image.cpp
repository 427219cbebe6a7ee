#include "image/Image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "image/ImageSave.h"

namespace Vorn {

// ---- ImageA: holds no pixels, so its window operations only store the window.

const std::type_info& ImageA::pixelType() const
{
    return *pixelType_;
}
bool ImageA::isContiguous() const
{
    return false;
}
void ImageA::resize(int w, int h)
{
    window_ = makeRect(0, w, 0, h);
}
void ImageA::setSize(const ImageSize& size)
{
    resize(static_cast<int>(static_cast<std::uint32_t>(size.width)),
           static_cast<int>(static_cast<std::uint32_t>(size.height)));
}
void ImageA::setWindow(int x0, int x1, int y0, int y1)
{
    window_ = makeRect(x0, x1, y0, y1);
}
void ImageA::setWindow(const IntRect& r)
{
    window_ = r;
}
void ImageA::crop(int x0, int x1, int y0, int y1)
{
    window_ = makeRect(x0, x1, y0, y1);
}
void ImageA::crop(const IntRect& r)
{
    window_ = r;
}
ImageA::~ImageA() = default;
void ImageA::freeBuffer() {}
const void* ImageA::data() const
{
    return nullptr;
}
void* ImageA::data()
{
    return nullptr;
}

// ---- Image<P>

template <class P>
Image<P>::Image() : ImageA(typeid(P))
{}

template <class P>
Image<P>::Image(const IntRect& window) : ImageA(typeid(P))
{
    refit(window);
}

template <class P>
Image<P>::Image(int w, int h) : ImageA(typeid(P))
{
    refit(makeRect(0, w, 0, h));
}

template <class P>
Image<P>::Image(const IntRect& window, UninitialisedPixels) : ImageA(typeid(P))
{
    refit(window, false);
}

template <class P>
Image<P>::Image(int w, int h, UninitialisedPixels) : ImageA(typeid(P))
{
    refit(makeRect(0, w, 0, h), false);
}

template <class P>
Image<P>::Image(const IntRect& r, AdoptedPixels<P> pixels)
    : ImageA(typeid(P)), pixels_(typename PixelVector::allocator_type(std::move(pixels)))
{
    refit(r, false);
}

namespace {

// A copy of a pixel vector holding exactly its pixels, copied as one block.
template <class V>
V copiedPixels(const V& source)
{
    V copy;
    copy.reserve(source.size());
    copy.resize(source.size());  // writes nothing: the copy below fills it
    if (!source.empty())
        std::memcpy(static_cast<void*>(copy.data()), source.data(),
                    source.size() * sizeof(typename V::value_type));
    return copy;
}

}  // namespace

template <class P>
Image<P>::Image(const Image& other)
    : ImageA(other), pixels_(copiedPixels(other.pixels_)), stride_(other.stride_)
{}

template <class P>
Image<P>::Image(Image&& other) noexcept
    : ImageA(typeid(P)), pixels_(std::move(other.pixels_)), stride_(other.stride_)
{
    error_ = std::move(other.error_);
    window_ = other.window_;
    other.window_ = makeRect(0, 0, 0, 0);
    other.stride_ = 0;
    other.pixels_.clear();
}

template <class P>
Image<P>& Image<P>::operator=(const Image& other)
{
    if (this != &other) {
        // Copy first, then swap, so a failed allocation leaves this image as it was.
        PixelVector pixels(copiedPixels(other.pixels_));
        std::string error(other.error_);
        pixels_.swap(pixels);
        error_.swap(error);
        window_ = other.window_;
        stride_ = other.stride_;
    }
    return *this;
}

template <class P>
Image<P>& Image<P>::operator=(Image&& other) noexcept
{
    if (this != &other) {
        pixels_ = std::move(other.pixels_);
        error_ = std::move(other.error_);
        window_ = other.window_;
        stride_ = other.stride_;
        other.window_ = makeRect(0, 0, 0, 0);
        other.stride_ = 0;
        other.pixels_.clear();
    }
    return *this;
}

template <class P>
Image<P>::~Image() = default;

namespace {

// Width and pixel count of window r (0 for an empty one); throws for one above the size limit.
std::pair<std::size_t, std::size_t> checkedSize(const IntRect& r)
{
    const long long w = r.x.hi > r.x.lo ? (long long)r.x.hi - r.x.lo : 0;
    const long long h = r.y.hi > r.y.lo ? (long long)r.y.hi - r.y.lo : 0;
    if (!imageSizeFits(w, h))
        throw std::length_error("image window too large");
    return {std::size_t(w), std::size_t(w * h)};
}

}  // namespace

template <class P>
void Image<P>::refit(const IntRect& r, bool zeroNew)
{
    const auto [width, count] = checkedSize(r);
    const std::size_t kept = std::min(pixels_.size(), count);
    if (count > pixels_.capacity()) {
        // Fresh storage, built aside so that a failed allocation changes nothing; the pixels that
        // stay move as one block (none do for a caller that overwrites them). The allocator
        // comes along: it may hold an adopted block for this storage.
        PixelVector grown(pixels_.get_allocator());
        grown.reserve(count);
        grown.resize(count);  // writes nothing
        if (zeroNew && kept > 0)
            std::memcpy(static_cast<void*>(grown.data()), pixels_.data(), kept * sizeof(P));
        pixels_.swap(grown);
    } else {
        pixels_.resize(count);  // within the capacity: no allocation, nothing can throw
    }
    // Zero bytes are the value-initialised pixel of every pixel type.
    if (zeroNew && count > kept)
        std::memset(static_cast<void*>(pixels_.data() + kept), 0, (count - kept) * sizeof(P));
    window_ = r;
    stride_ = width;
}

template <class P>
void Image<P>::fitForOverwrite(const IntRect& r)
{
    refit(r, false);
}

template <class P>
void Image<P>::setWindowFilled(const IntRect& r, const P& value)
{
    const auto [width, count] = checkedSize(r);
    // vector::assign changes nothing when it throws, so neither does this.
    pixels_.assign(count, value);
    window_ = r;
    stride_ = width;
}

template <class P>
void Image<P>::fitBuffer()
{
    try {
        refit(window_);
    } catch (...) {
        // window_ was set by the caller and cannot be served: drop it rather than keep a
        // window that claims more pixels than the buffer holds.
        PixelVector().swap(pixels_);
        window_ = makeRect(0, 0, 0, 0);
        stride_ = 0;
        throw;
    }
}

template <class P>
ImageA* Image<P>::clone() const
{
    return new Image<P>(*this);
}

template <class P>
ImageA* Image<P>::subImage(const IntRect& r) const
{
    auto out = std::make_unique<Image<P>>(r);
    // Only the overlap of r with this image's window is copied; anything outside stays at the
    // new-pixel value. A released buffer has nothing to copy.
    const IntRect src = intersectRects(r, window_);
    const bool havePixels = pixels_.size() == stride_ * std::size_t(height());
    if (havePixels && !src.empty()) {
        const std::size_t w = std::size_t(src.width());
        for (int y = src.y.lo; y < src.y.hi; ++y)
            std::copy_n(&pixel(src.x.lo, y), w, &out->pixel(src.x.lo, y));
    }
    return out.release();
}

template <class P>
ImageA* Image<P>::createSameType(int w, int h) const
{
    return new Image<P>(w, h);
}

template <class P>
bool Image<P>::isContiguous() const
{
    return true;
}

template <class P>
void Image<P>::resize(int w, int h)
{
    refit(makeRect(0, w, 0, h));
}

template <class P>
void Image<P>::setSize(const ImageSize& size)
{
    resize(static_cast<int>(static_cast<std::uint32_t>(size.width)),
           static_cast<int>(static_cast<std::uint32_t>(size.height)));
}

template <class P>
void Image<P>::setWindow(int x0, int x1, int y0, int y1)
{
    refit(makeRect(x0, x1, y0, y1));
}

template <class P>
void Image<P>::setWindow(const IntRect& r)
{
    refit(r);
}

template <class P>
void Image<P>::crop(int x0, int x1, int y0, int y1)
{
    crop(makeRect(x0, x1, y0, y1));
}

template <class P>
void Image<P>::crop(const IntRect& r)
{
    if (r == window_)
        return;
    const bool havePixels = pixels_.size() == stride_ * std::size_t(height());
    if (!havePixels) {
        refit(r);
        return;
    }
    if (!window_.contains(r)) {
        // Reaches outside the window: build the result aside (coordinates kept, the outside
        // part at the new-pixel value) instead of reading beyond the buffer.
        std::unique_ptr<ImageA> tmp(subImage(r));
        auto& typed = static_cast<Image<P>&>(*tmp);
        pixels_.swap(typed.pixels_);
        window_ = r;
        stride_ = typed.stride_;
        return;
    }
    if (!r.empty()) {
        // Rows move in memory order towards the front; a row's destination never lies after
        // its source, so nothing is overwritten before it is read.
        static_assert(std::is_trivially_copyable_v<P>);
        const std::size_t w = std::size_t(r.width());
        P* out = pixels_.data();
        for (int y = r.y.hi - 1; y >= r.y.lo; --y, out += w)
            std::memmove(static_cast<void*>(out), &pixel(r.x.lo, y), w * sizeof(P));
    }
    refit(r);  // only shrinks here: no allocation, nothing can throw
}

template <class P>
void Image<P>::freeBuffer()
{
    PixelVector().swap(pixels_);
}

// ---- Saving is done by the format code behind ImageSave.h.

template <class P>
bool Image<P>::save(const std::string& filename) const
{
    return saveImage(*this, filename);
}
template <class P>
bool Image<P>::savePNG(const std::string& filename, int level) const
{
    return saveImagePNG(*this, filename, level);
}
template <class P>
bool Image<P>::savePNG(FILE* file, int level) const
{
    return saveImagePNG(*this, file, level);
}
template <class P>
bool Image<P>::savePNG(std::vector<unsigned char>& out, int level) const
{
    return saveImagePNG(*this, out, level);
}
template <class P>
bool Image<P>::savePGM(const std::string& filename) const
{
    return saveImagePGM(*this, filename);
}
template <class P>
bool Image<P>::savePGM(FILE* file) const
{
    return saveImagePGM(*this, file);
}
template <class P>
bool Image<P>::savePPM(const std::string& filename) const
{
    return saveImagePPM(*this, filename);
}
template <class P>
bool Image<P>::savePPM(FILE* file) const
{
    return saveImagePPM(*this, file);
}
template <class P>
bool Image<P>::saveTIFF(const std::string& filename) const
{
    return saveImageTIFF(*this, filename);
}
template <class P>
bool Image<P>::saveTIFF(FILE* file) const
{
    return saveImageTIFF(*this, file);
}
template <class P>
bool Image<P>::saveBMP(const std::string& filename) const
{
    return saveImageBMP(*this, filename);
}
template <class P>
bool Image<P>::saveTGA(const std::string& filename) const
{
    return saveImageTGA(*this, filename);
}
template <class P>
bool Image<P>::saveJPEG(const std::string& filename, int quality) const
{
    return saveImageJPEG(*this, filename, quality);
}
template <class P>
bool Image<P>::saveJPEG(FILE* file, int quality) const
{
    return saveImageJPEG(*this, file, quality);
}
template <class P>
bool Image<P>::saveJPEG(std::vector<unsigned char>& out, int quality) const
{
    return saveImageJPEG(*this, out, quality);
}

#define VORN_DETAIL_INSTANTIATE_IMAGE(...) template class Image<__VA_ARGS__>;
VORN_FOR_EACH_PIXEL_TYPE(VORN_DETAIL_INSTANTIATE_IMAGE)
#undef VORN_DETAIL_INSTANTIATE_IMAGE

}  // namespace Vorn
