// Raster images: the abstract ImageA and Image<P> for the pixel types of PixelTypes.h.
//
// Memory order: rows run from the top window row (y1 - 1) down to y0, each row from x0 to
// x1 - 1, with no gap between rows (stride == width). Window point (x, y) is element
// (x - x0) + (y1 - 1 - y) * stride.
//
// Size limit: width, height and width * height must each stay below 2^31. Every operation that
// fits the buffer to a window (constructors, resize, setSize, setWindow, crop, fitBuffer) checks
// this in 64-bit arithmetic and throws std::length_error for a larger window. The constructors
// and the window operations leave the image untouched when they throw; fitBuffer(), which works
// on a window_ already stored, empties the image (window [0,0)x[0,0)) before throwing, so no
// image ever claims pixels it does not hold. Use imageSizeFits() to test sizes from untrusted
// headers before constructing.
//
// New pixels are zero (value-initialised), except where a caller asks for uninitialisedPixels:
// an image that a decoder or converter writes whole at once is then not filled first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/core/noinit_adaptor.hpp>

#include "image/AdoptedPixels.h"
#include "image/PixelTypes.h"
#include "platform/LargeMemory.h"

namespace Vorn {

// Largest pixel count (and largest width or height) of an image.
inline constexpr long long kMaxImagePixels = 2147483647LL;

// True when a w x h image (either may be <= 0, giving no pixels) is within the size limit.
constexpr bool imageSizeFits(long long w, long long h)
{
    if (w <= 0 || h <= 0)
        return w <= kMaxImagePixels && h <= kMaxImagePixels;
    return w <= kMaxImagePixels && h <= kMaxImagePixels && w * h <= kMaxImagePixels;
}

// Tag of the constructors and the refit whose pixels the caller overwrites at once: the storage
// is left as it comes from the allocator, so every pixel must be written before it is read.
// Window, stride and pixel count are those of the ordinary constructors.
struct UninitialisedPixels {
    explicit UninitialisedPixels() = default;
};
inline constexpr UninitialisedPixels uninitialisedPixels{};

// The allocator of an image's pixel vector: a vector's resize(n) default-initialises what it
// adds, which for the (trivial) pixel types writes nothing. Image zeroes what must be zero.
// A large image's pixels are a large block (huge pages, the thread's previous image's pages
// reused): a 120 MB decoded image in the C heap fragments it, and one thread's run then peaks
// about 12 % higher.
template <class T>
using PixelAllocator = boost::noinit_adaptor<LargeAllocator<T>>;

// Argument of setSize: only the low 32 bits of each field count, read as a signed int.
struct ImageSize {
    std::int64_t width;
    std::int64_t height;
};

class ImageA {
public:
    // Last error text; the const save operations write it too.
    mutable std::string error_;
    // Half-open window [x.lo, x.hi) x [y.lo, y.hi); may lie anywhere, negative included.
    IntRect window_{{0, 0}, {0, 0}};

protected:
    // Identity of the pixel type, set once by the image's constructor.
    const std::type_info* pixelType_;

    explicit ImageA(const std::type_info& pixelType) : pixelType_(&pixelType) {}
    ImageA(const ImageA&) = default;
    ImageA& operator=(const ImageA&) = default;

public:
    // The virtual operations, in this order. clone, subImage and createSameType return a new
    // image that the caller owns: wrap it in a std::unique_ptr at once.
    virtual ImageA* clone() const = 0;
    virtual ImageA* subImage(const IntRect& r) const = 0;
    virtual ImageA* createSameType(int w, int h) const = 0;
    virtual const std::type_info& pixelType() const;
    virtual bool isContiguous() const;
    virtual void resize(int w, int h);
    virtual void setSize(const ImageSize& size);
    virtual void setWindow(int x0, int x1, int y0, int y1);
    virtual void setWindow(const IntRect& r);
    virtual void crop(int x0, int x1, int y0, int y1);
    virtual void crop(const IntRect& r);
    virtual bool save(const std::string& filename) const = 0;
    virtual bool savePNG(const std::string& filename, int level) const = 0;
    virtual bool savePNG(FILE* file, int level) const = 0;
    virtual bool savePNG(std::vector<unsigned char>& out, int level) const = 0;
    virtual bool savePGM(const std::string& filename) const = 0;
    virtual bool savePGM(FILE* file) const = 0;
    virtual bool savePPM(const std::string& filename) const = 0;
    virtual bool savePPM(FILE* file) const = 0;
    virtual bool saveTIFF(const std::string& filename) const = 0;
    virtual bool saveTIFF(FILE* file) const = 0;
    virtual bool saveBMP(const std::string& filename) const = 0;
    virtual bool saveTGA(const std::string& filename) const = 0;
    virtual bool saveJPEG(const std::string& filename, int quality) const = 0;
    virtual bool saveJPEG(FILE* file, int quality) const = 0;
    virtual bool saveJPEG(std::vector<unsigned char>& out, int quality) const = 0;
    virtual ~ImageA();
    virtual void freeBuffer();
    virtual const void* data() const;
    virtual void* data();

    int width() const { return window_.width(); }
    int height() const { return window_.height(); }
    const IntRect& window() const { return window_; }
    const std::string& error() const { return error_; }
};

template <class P>
class Image : public ImageA {
public:
    typedef P PixelType;

    Image();
    explicit Image(const IntRect& window);
    Image(int w, int h);
    // As the two above, the pixels unspecified: every pixel must be written before it is read.
    Image(const IntRect& window, UninitialisedPixels);
    Image(int w, int h, UninitialisedPixels);
    // An image of window r whose pixels are the adopted block (as uninitialisedPixels, every
    // pixel is what the block holds), which it releases when it lets the pixels go. A block
    // smaller than the window is released at once and fresh storage taken instead.
    Image(const IntRect& r, AdoptedPixels<P> pixels);
    Image(const Image& other);
    // Moving leaves the source an empty image with window [0,0)x[0,0).
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image() override;

    ImageA* clone() const override;
    ImageA* subImage(const IntRect& r) const override;
    ImageA* createSameType(int w, int h) const override;
    bool isContiguous() const override;
    void resize(int w, int h) override;
    void setSize(const ImageSize& size) override;
    void setWindow(int x0, int x1, int y0, int y1) override;
    void setWindow(const IntRect& r) override;
    void crop(int x0, int x1, int y0, int y1) override;
    void crop(const IntRect& r) override;
    bool save(const std::string& filename) const override;
    bool savePNG(const std::string& filename, int level) const override;
    bool savePNG(FILE* file, int level) const override;
    bool savePNG(std::vector<unsigned char>& out, int level) const override;
    bool savePGM(const std::string& filename) const override;
    bool savePGM(FILE* file) const override;
    bool savePPM(const std::string& filename) const override;
    bool savePPM(FILE* file) const override;
    bool saveTIFF(const std::string& filename) const override;
    bool saveTIFF(FILE* file) const override;
    bool saveBMP(const std::string& filename) const override;
    bool saveTGA(const std::string& filename) const override;
    bool saveJPEG(const std::string& filename, int quality) const override;
    bool saveJPEG(FILE* file, int quality) const override;
    bool saveJPEG(std::vector<unsigned char>& out, int quality) const override;
    void freeBuffer() override;
    // First pixel in memory (window point (x0, y1 - 1)); null when the image holds no pixels.
    const void* data() const override { return pixels_.empty() ? nullptr : pixels_.data(); }
    void* data() override { return pixels_.empty() ? nullptr : pixels_.data(); }

    // Brings stride and pixel count in line with window_ (pixels keep their memory places).
    void fitBuffer();
    // Fits the buffer to window r with every pixel set to value, each written once (setWindow and
    // then a fill write every pixel twice). Checks r like setWindow; leaves the image unchanged
    // if it throws.
    void setWindowFilled(const IntRect& r, const P& value);
    // Fits the buffer to window r for a caller that overwrites it at once: the pixel values are
    // unspecified afterwards (neither kept nor zeroed), so every pixel must be written before it
    // is read. Checks r like setWindow; leaves the image unchanged if it throws.
    void fitForOverwrite(const IntRect& r);

    // Unchecked: x0 <= x < x1 and y0 <= y < y1 are the caller's to ensure.
    P& pixel(int x, int y)
    {
        return pixels_[std::size_t(x - window_.x.lo) + std::size_t(window_.y.hi - 1 - y) * stride_];
    }
    const P& pixel(int x, int y) const
    {
        return pixels_[std::size_t(x - window_.x.lo) + std::size_t(window_.y.hi - 1 - y) * stride_];
    }
    std::size_t stride() const { return stride_; }
    std::size_t pixelCount() const { return pixels_.size(); }
    // Typed view of the pixel block in memory order (pixelCount() elements).
    P* pixels() { return pixels_.data(); }
    const P* pixels() const { return pixels_.data(); }
    P* begin() { return pixels_.data(); }
    P* end() { return pixels_.data() + pixels_.size(); }
    const P* begin() const { return pixels_.data(); }
    const P* end() const { return pixels_.data() + pixels_.size(); }

protected:
    using PixelVector = std::vector<P, AdoptingAllocator<PixelAllocator<P>>>;
    PixelVector pixels_;
    std::size_t stride_ = 0;

private:
    static_assert(std::is_trivially_copyable_v<P> && std::is_trivially_default_constructible_v<P>,
                  "pixels are copied as bytes and left unwritten where the caller overwrites them");
    // Fits the buffer to window r and stores it, new pixels zero (or, with zeroNew false,
    // unwritten); leaves the image unchanged if it throws.
    void refit(const IntRect& r, bool zeroNew = true);
};

// The image as Image<P> when its pixel type is exactly P, else null.
template <class P>
Image<P>* imageCast(ImageA* img)
{
    return img && img->pixelType() == typeid(P) ? dynamic_cast<Image<P>*>(img) : nullptr;
}
template <class P>
const Image<P>* imageCast(const ImageA* img)
{
    return img && img->pixelType() == typeid(P) ? dynamic_cast<const Image<P>*>(img) : nullptr;
}

// Calls f(Image<P>&) with the image seen as its own type; false when the type is unknown.
template <class F>
bool visitImage(ImageA& img, F&& f)
{
    return dispatchPixelType(img.pixelType(), [&](auto tag) {
        using P = typename decltype(tag)::type;
        if (auto* typed = dynamic_cast<Image<P>*>(&img))
            f(*typed);
    });
}
template <class F>
bool visitImage(const ImageA& img, F&& f)
{
    return dispatchPixelType(img.pixelType(), [&](auto tag) {
        using P = typename decltype(tag)::type;
        if (auto* typed = dynamic_cast<const Image<P>*>(&img))
            f(*typed);
    });
}

#define VORN_DETAIL_EXTERN_IMAGE(...) extern template class Image<__VA_ARGS__>;
VORN_FOR_EACH_PIXEL_TYPE(VORN_DETAIL_EXTERN_IMAGE)
#undef VORN_DETAIL_EXTERN_IMAGE

}  // namespace Vorn
