#include "DngWriter.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace Vorn {

namespace {

// libtiff's messages of this call only (the process-wide handler may be switched off).
int collectTiffMessage(TIFF*, void* userData, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    std::string* messages = static_cast<std::string*>(userData);
    if (!messages->empty())
        *messages += "; ";
    if (module && *module) {
        *messages += module;
        *messages += ": ";
    }
    *messages += text;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

bool fail(std::string* error, const std::string& what, const std::string& tiffMessages)
{
    if (error)
        *error = tiffMessages.empty() ? what : what + " (" + tiffMessages + ")";
    return false;
}

void setRawTags(TIFF* tif, unsigned width, unsigned height, const DngInfo& info)
{
    static const unsigned char dngVersion[4] = {1, 4, 0, 0};
    static const unsigned char dngBackward[4] = {1, 1, 0, 0};
    static const std::uint16_t cfaDim[2] = {2, 2};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, info.orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_MAKE, info.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, info.model.c_str());
    if (!info.dateTime.empty())
        TIFFSetField(tif, TIFFTAG_DATETIME, info.dateTime.c_str());
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfaDim);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, std::uint16_t(4), info.cfaPattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dngBackward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, info.model.c_str());
    TIFFSetField(tif, TIFFTAG_CFALAYOUT, std::uint16_t(1));

    float black[1] = {float(info.blackLevel)};
    std::uint32_t white[1] = {info.whiteLevel};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, std::uint16_t(1), black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, std::uint16_t(1), white);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, std::uint16_t(9), info.colorMatrix1);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21));  // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, std::uint16_t(3), info.asShotNeutral);
}

}  // namespace

bool writeCfaDng(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::string* error)
{
    std::string messages;
    if (width < 2 || height < 2 || !mosaic)
        return fail(error, "mosaic must be at least 2 x 2 samples", messages);
    if (info.withPreview &&
        (info.previewJpeg.empty() || info.previewWidth == 0 || info.previewHeight == 0))
        return fail(error, "preview needs its JPEG bytes, a width and a height", messages);

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options)
        return fail(error, "out of memory", messages);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectTiffMessage, &messages);
    std::string warnings;
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), collectTiffMessage, &warnings);

    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "w", options.get()));
    if (!tif)
        return fail(error, "failed to create " + path, messages);

    setRawTags(tif.get(), width, height, info);
    std::vector<std::uint16_t> row(width);
    for (unsigned y = 0; y < height; ++y) {
        // libtiff may change the buffer it is given (byte swapping), so pass a copy.
        row.assign(mosaic + std::size_t(y) * width, mosaic + std::size_t(y + 1) * width);
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
            return fail(error, "failed to write the raw image of " + path, messages);
    }
    if (!TIFFWriteDirectory(tif.get()))
        return fail(error, "failed to write the raw image of " + path, messages);

    if (info.withPreview) {
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, info.previewWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, info.previewHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, info.previewHeight);
        // The JPEG stream is stored as it is: the strip is written raw, past any codec.
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        std::vector<unsigned char> bytes(info.previewJpeg);
        if (TIFFWriteRawStrip(t, 0, bytes.data(), tmsize_t(bytes.size())) < 0)
            return fail(error, "failed to write the preview of " + path, messages);
        if (!TIFFWriteDirectory(t))
            return fail(error, "failed to write the preview of " + path, messages);
    }

    TIFF* raw = tif.release();
    TIFFClose(raw);
    if (!messages.empty())
        return fail(error, "failed to write " + path, messages);
    if (error)
        error->clear();
    return true;
}

std::vector<std::uint16_t> mosaicFromRgb(const std::uint16_t* rgb, unsigned width, unsigned height,
                                         const unsigned char cfaPattern[4])
{
    std::vector<std::uint16_t> mosaic(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const unsigned colour = cfaPattern[(y & 1) * 2 + (x & 1)] % 3;
            mosaic[i] = rgb[i * 3 + colour];
        }
    return mosaic;
}

}  // namespace Vorn
