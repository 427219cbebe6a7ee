// The save operations of every image: which pixel type writes which format is one table; each
// operation hands the image's own pixel block to the format writer with the type's pixel format
// code and the image's error text. The TIFF operations are in ImageSaveTiff.cpp.
#include "image/ImageSave.h"

#include <cstdint>
#include <typeinfo>

#include "codec/BmpTgaFile.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "codec/PnmFile.h"
#include "image/Image.h"
#include "platform/StringUtil.h"

namespace Vorn {

namespace {

enum SaveFormat : unsigned {
    kPng = 1,
    kPgm = 2,
    kPpm = 4,
    kTiff = 8,
    kBmp = 16,
    kTga = 32,
    kJpeg = 64,
};

struct TypeFormats {
    const std::type_info* type;
    PixelFormatCode code;  // of the pixel block; 0 for types only the TIFF writer takes
    unsigned formats;      // what the type writes; save by name recognises exactly these
};

// The pixel types that write any format at all; every other type writes nothing.
const TypeFormats kTypeFormats[] = {
    {&typeid(unsigned char), kCodeGrey8, kPng | kPgm | kTiff | kBmp | kJpeg},
    {&typeid(RGB<unsigned char>), kCodeRGB8, kPng | kPpm | kTiff | kBmp | kTga | kJpeg},
    {&typeid(unsigned short), kCodeGrey16, kPng | kTiff | kJpeg},
    {&typeid(RGB<unsigned short>), kCodeRGB16, kPng | kTiff | kJpeg},
    {&typeid(monoA<unsigned char>), kCodeGreyAlpha8, kPng},
    {&typeid(monoA<unsigned short>), kCodeGreyAlpha16, kPng},
    {&typeid(RGBA<unsigned char>), kCodeRGBA8, kPng},
    {&typeid(RGBA<unsigned short>), kCodeRGBA16, kPng},
    {&typeid(unsigned int), 0, kTiff},
    {&typeid(RGB<unsigned int>), 0, kTiff},
    {&typeid(float), 0, kTiff},
    {&typeid(SVector<2, float>), 0, kTiff},
    {&typeid(RGB<float>), 0, kTiff},
};

const TypeFormats* formatsOf(const ImageA& img)
{
    for (const TypeFormats& t : kTypeFormats)
        if (*t.type == img.pixelType())
            return &t;
    return nullptr;
}

// Calls write(pixels, width, height, code) when the image's type writes the format; otherwise
// stores the combination message. Nothing is checked or copied on the way.
template <class Write>
bool saveAs(const ImageA& img, SaveFormat format, Write&& write)
{
    const TypeFormats* t = formatsOf(img);
    if (!t || !(t->formats & format)) {
        img.error_ = kSaveCombinationMessage;
        return false;
    }
    return write(img.data(), unsigned(img.width()), unsigned(img.height()), t->code);
}

// JPEG holds 8-bit samples: a 16-bit image is written from a temporary copy of the high byte of
// every sample (0xFFFF -> 255, 0x00FF -> 0), channels in their order.
template <class Write>
bool saveAsJpeg(const ImageA& img, Write&& write)
{
    return saveAs(img, kJpeg, [&](const void* data, unsigned w, unsigned h, PixelFormatCode code) {
        if (!(code & kPixel16Bit))
            return write(data, w, h, code);
        const PixelFormatCode code8 = (code & ~kPixel16Bit) | kPixel8Bit;
        if (!data)
            return write(nullptr, w, h, code8);
        std::vector<unsigned char> eight(std::size_t(w) * h * bytesPerPixel(code8));
        const auto* samples = static_cast<const std::uint16_t*>(data);
        for (std::size_t i = 0; i < eight.size(); ++i)
            eight[i] = static_cast<unsigned char>(samples[i] >> 8);
        return write(eight.data(), w, h, code8);
    });
}

}  // namespace

namespace {

// The format save by name writes filename in: the first its ending names that the image's type
// writes; 0, with the refusal in the image's error text, for none.
unsigned formatNamed(const ImageA& img, const std::string& filename)
{
    const TypeFormats* t = formatsOf(img);
    if (!t) {
        img.error_ = kSaveNotImplementedMessage;
        return 0;
    }
    static const struct {
        const char* extension;
        SaveFormat format;
    } kExtensions[] = {
        {".png", kPng}, {".pgm", kPgm}, {".ppm", kPpm},  {".tif", kTiff},  {".tiff", kTiff},
        {".bmp", kBmp}, {".tga", kTga}, {".jpg", kJpeg}, {".jpeg", kJpeg},
    };
    for (const auto& e : kExtensions)
        if ((t->formats & e.format) && endsWithIgnoreCase(filename, e.extension))
            return e.format;
    img.error_ = kSaveCombinationMessage;
    return 0;
}

}  // namespace

bool saveImage(const ImageA& img, const std::string& filename)
{
    switch (formatNamed(img, filename)) {
        case kPng:
            return img.savePNG(filename, 3);
        case kPgm:
            return img.savePGM(filename);
        case kPpm:
            return img.savePPM(filename);
        case kTiff:
            return img.saveTIFF(filename);
        case kBmp:
            return img.saveBMP(filename);
        case kTga:
            return img.saveTGA(filename);
        case kJpeg:
            return img.saveJPEG(filename, 85);
        default:
            return false;
    }
}

bool saveImage(const ImageA& img, FILE* file, const std::string& filename)
{
    switch (formatNamed(img, filename)) {
        case kPng:
            return img.savePNG(file, 3);
        case kPgm:
            return img.savePGM(file);
        case kPpm:
            return img.savePPM(file);
        case kTiff:
            return saveImageTIFF(img, file, filename);
        case kBmp:
            return saveImageBMP(img, file);
        case kTga:
            return saveImageTGA(img, file);
        case kJpeg:
            return img.saveJPEG(file, 85);
        default:
            return false;
    }
}

bool saveImagePNG(const ImageA& img, const std::string& filename, int level)
{
    return saveAs(img, kPng, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return savePngFile(filename, d, w, h, c, &img.error_, level);
    });
}

bool saveImagePNG(const ImageA& img, FILE* file, int level)
{
    return saveAs(img, kPng, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writePngStdio(file, d, w, h, c, &img.error_, level);
    });
}

bool saveImagePNG(const ImageA& img, std::vector<unsigned char>& out, int level)
{
    return saveAs(img, kPng, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return encodePngMemory(&out, d, w, h, c, &img.error_, level);
    });
}

bool saveImagePGM(const ImageA& img, const std::string& filename)
{
    return saveAs(img, kPgm, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return savePgmFile(filename, d, w, h, c, &img.error_);
    });
}

bool saveImagePGM(const ImageA& img, FILE* file)
{
    return saveAs(img, kPgm, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writePgmStdio(file, d, w, h, c, &img.error_);
    });
}

bool saveImagePPM(const ImageA& img, const std::string& filename)
{
    return saveAs(img, kPpm, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return savePpmFile(filename, d, w, h, c, &img.error_);
    });
}

bool saveImagePPM(const ImageA& img, FILE* file)
{
    return saveAs(img, kPpm, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writePpmStdio(file, d, w, h, c, &img.error_);
    });
}

bool saveImageBMP(const ImageA& img, const std::string& filename)
{
    return saveAs(img, kBmp, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return saveBmpFile(filename, d, w, h, c, &img.error_);
    });
}

bool saveImageTGA(const ImageA& img, const std::string& filename)
{
    return saveAs(img, kTga, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return saveTgaFile(filename, d, w, h, c, &img.error_);
    });
}

bool saveImageBMP(const ImageA& img, FILE* file)
{
    return saveAs(img, kBmp, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writeBmpStdio(file, d, w, h, c, &img.error_);
    });
}

bool saveImageTGA(const ImageA& img, FILE* file)
{
    return saveAs(img, kTga, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writeTgaStdio(file, d, w, h, c, &img.error_);
    });
}

bool saveImageJPEG(const ImageA& img, const std::string& filename, int quality)
{
    return saveAsJpeg(img, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return saveJpegFile(filename, d, w, h, c, quality, &img.error_);
    });
}

bool saveImageJPEG(const ImageA& img, FILE* file, int quality)
{
    return saveAsJpeg(img, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return writeJpegStdio(file, d, w, h, c, quality, &img.error_);
    });
}

bool saveImageJPEG(const ImageA& img, std::vector<unsigned char>& out, int quality)
{
    return saveAsJpeg(img, [&](const void* d, unsigned w, unsigned h, PixelFormatCode c) {
        return encodeJpegMemory(&out, d, w, h, c, quality, &img.error_);
    });
}

}  // namespace Vorn
