// library-save KIND: one save function of the library writes its file into the working folder,
// so that a test can run it under the write seam's faults (VIEWMINT_WRITE_FAULT is read once per
// process). KIND names the function (library-save --list lists them); a surface save reads the
// textured surface t.obj of the working folder, a copy (and an append) the file big.bin.
// Exit code 0 when the function says it wrote the file, 1 with "failed: <its reason>" on standard
// error when it says it did not (and the system's reason it left in errno), 2 for a wrong command
// line or a missing input.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "camera/CameraModel.h"
#include "codec/BmpTgaFile.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "codec/PnmFile.h"
#include "codec/TiffWriter.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "meshfile/ObjExport.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/loader/TomSave.h"
#include "surfacefile/tom/OmcWriter.h"

namespace {

// Pictures of noise, so that every encoder writes more than one 64 KiB block.
constexpr unsigned kSide = 240;

std::vector<unsigned char> noise(std::size_t bytes)
{
    std::vector<unsigned char> out(bytes);
    std::uint32_t x = 2463534242u;
    for (unsigned char& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<unsigned char>(x >> 24);
    }
    return out;
}

template <class P>
Vorn::Image<P> noiseImage()
{
    Vorn::Image<P> image{static_cast<int>(kSide), static_cast<int>(kSide)};
    const std::vector<unsigned char> bytes = noise(std::size_t(kSide) * kSide * sizeof(P));
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(image.data()));
    return image;
}

using Save = std::function<bool(const std::string& out, std::string& error)>;

// A save of a picture of noise of pixel type P to a target (a name or a stream), the image's own
// error text its reason.
template <class P, class SaveTo>
auto imageSave(SaveTo saveTo)
{
    return [saveTo](auto target, std::string& error) {
        const Vorn::Image<P> image = noiseImage<P>();
        const bool ok = saveTo(image, target);
        error = image.error();
        return ok;
    };
}

// A picture written into a stream the caller opened, then closed as every caller does.
Save intoStream(std::function<bool(std::FILE*, std::string&)> write)
{
    return [write](const std::string& out, std::string& error) {
        std::FILE* f = fopen_utf8(out, "wb");
        if (!f) {
            error = "failed to open";
            return false;
        }
        const bool written = write(f, error);
        const bool closed = closeWrittenStream(f);
        if (written && !closed)
            error = "failed to close";
        return written && closed;
    };
}

Save codec(bool (*save)(const std::string&, const void*, unsigned, unsigned, unsigned,
                        std::string*),
           unsigned code, unsigned bytesPerPixel)
{
    return [=](const std::string& out, std::string& error) {
        const std::vector<unsigned char> pixels = noise(std::size_t(kSide) * kSide * bytesPerPixel);
        return save(out, pixels.data(), kSide, kSide, code, &error);
    };
}

bool loadSurface(Vorn::Surface<float>& surface, std::string& error)
{
    Vorn::SurfaceLoader<float> loader;
    loader.surface = &surface;
    if (loader.load("t.obj"))
        return true;
    error = "no surface: " + loader.message;
    return false;
}

Save tomSave(int textureType)
{
    return [textureType](const std::string& out, std::string& error) {
        Vorn::Surface<float> surface;
        if (!loadSurface(surface, error))
            return false;
        Vorn::Image<Vorn::RGB<unsigned char>> thumbnail = noiseImage<Vorn::RGB<unsigned char>>();
        return Vorn::saveTOM(out, surface, textureType, 1, &thumbnail, false, false, nullptr,
                             error);
    };
}

Save objExport(const std::string& imageExtension)
{
    return [imageExtension](const std::string& out, std::string& error) {
        Vorn::Surface<float> surface;
        if (!loadSurface(surface, error))
            return false;
        const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        return Vorn::OBJ_Export(out, surface, surface.atlasesBegin(), imageExtension, identity,
                                error);
    };
}

struct LibrarySave {
    std::string kind;
    std::string out;  // the file it writes
    Save save;
};

const std::vector<LibrarySave>& saves()
{
    using Rgb = Vorn::RGB<unsigned char>;
    static const std::vector<LibrarySave> table = {
        {"savePngFile", "out.png",
         [](const std::string& out, std::string& error) {
             const std::vector<unsigned char> pixels = noise(std::size_t(kSide) * kSide * 3);
             return savePngFile(out, pixels.data(), kSide, kSide, kCodeRGB8, &error, 3);
         }},
        {"saveJpegFile", "out.jpg",
         [](const std::string& out, std::string& error) {
             const std::vector<unsigned char> pixels = noise(std::size_t(kSide) * kSide * 3);
             return saveJpegFile(out, pixels.data(), kSide, kSide, kCodeRGB8, 95, &error);
         }},
        {"savePgmFile", "out.pgm", codec(savePgmFile, kCodeGrey8, 1)},
        {"savePpmFile", "out.ppm", codec(savePpmFile, kCodeRGB8, 3)},
        {"saveBmpFile", "out.bmp", codec(saveBmpFile, kCodeRGB8, 3)},
        {"saveBmpFile grey", "out.bmp", codec(saveBmpFile, kCodeGrey8, 1)},
        {"saveTgaFile", "out.tga", codec(saveTgaFile, kCodeRGB8, 3)},
        {"saveTIFF .tif", "out.tif",
         imageSave<Rgb>([](const auto& image, const std::string& out) {
             return image.saveTIFF(out);
         })},
        {"saveTIFF float", "out.tiff",
         imageSave<float>([](const auto& image, const std::string& out) {
             return image.saveTIFF(out);
         })},
        {"Image::save .png", "out.png",
         imageSave<Rgb>([](const auto& image, const std::string& out) { return image.save(out); })},
        {"writePngStdio", "out.png",
         intoStream(imageSave<Rgb>([](const auto& image, std::FILE* f) {
             return image.savePNG(f, 3);
         }))},
        {"writeJpegStdio", "out.jpg",
         intoStream(imageSave<Rgb>([](const auto& image, std::FILE* f) {
             return image.saveJPEG(f, 95);
         }))},
        {"writePpmStdio", "out.ppm",
         intoStream(
             imageSave<Rgb>([](const auto& image, std::FILE* f) { return image.savePPM(f); }))},
        {"writePgmStdio", "out.pgm",
         intoStream(imageSave<unsigned char>(
             [](const auto& image, std::FILE* f) { return image.savePGM(f); }))},
        {"saveTIFF stream", "out.tif",
         intoStream(
             imageSave<Rgb>([](const auto& image, std::FILE* f) { return image.saveTIFF(f); }))},
        // Each format by a final name's ending into a temporary file's stream.
        {"saveImage stream .bmp", "out.bmp",
         intoStream(imageSave<Rgb>(
             [](const auto& image, std::FILE* f) { return Vorn::saveImage(image, f, "a.bmp"); }))},
        {"saveImage stream .tga", "out.tga",
         intoStream(imageSave<Rgb>(
             [](const auto& image, std::FILE* f) { return Vorn::saveImage(image, f, "a.tga"); }))},
        {"saveImage stream .tif", "out.tif",
         intoStream(imageSave<Rgb>(
             [](const auto& image, std::FILE* f) { return Vorn::saveImage(image, f, "a.tif"); }))},
        {"OMC::Writer", "out.omc", intoStream([](std::FILE* f, std::string& error) {
             std::vector<std::int16_t> heights(std::size_t(kSide) * kSide);
             const std::vector<unsigned char> bytes = noise(heights.size());
             for (std::size_t i = 0; i < heights.size(); ++i)
                 heights[i] = std::int16_t(bytes[i] * 37);
             OMC::Writer writer(f);
             if (writer.write(heights, {}, std::int16_t(kSide), std::int16_t(kSide), 1, 1, 1))
                 return true;
             error = "not written";
             return false;
         })},
        {"CameraModel::save", "out.sfcm",
         [](const std::string& out, std::string& error) {
             Vorn::CameraModel<double> m;
             m.f = -1000;
             m.fSet = true;
             m.comments = std::string(70000, 'c') + "\n";
             const bool ok = m.save(out);
             error = m.lastError();
             return ok;
         }},
        {"CameraModel::save stream", "out.sfcm", intoStream([](std::FILE* f, std::string& error) {
             Vorn::CameraModel<double> m;
             m.f = -1000;
             m.fSet = true;
             m.comments = std::string(70000, 'c') + "\n";
             const bool ok = m.save(f);
             error = m.lastError();
             return ok;
         })},
        {"copyFile", "out.bin",
         [](const std::string& out, std::string& error) {
             const bool ok = copyFile("big.bin", out, false);
             error = "not copied";
             return ok;
         }},
        // A writer that asks nothing but the close: the stream goes on after a block its write
        // refused, the blocks after it and the last flush are taken, and only the close can tell.
        {"closeWrittenStream", "out.txt",
         [](const std::string& out, std::string& error) {
             std::FILE* f = fopen_utf8(out, "wb");
             if (!f) {
                 error = "failed to open";
                 return false;
             }
             const std::string line = std::string(99, 'w') + "\n";
             for (int i = 0; i < 2000; ++i)
                 std::fputs(line.c_str(), f);
             const bool closed = closeWrittenStream(f);
             error = "failed to close";
             return closed;
         }},
        {"appendFileAndRemove", "out.bin", intoStream([](std::FILE* f, std::string& error) {
             if (appendFileAndRemove("big.bin", f))
                 return true;
             error = systemErrorText(errno);
             return false;
         })},
        {"writeTextReplacing", "out.txt",
         [](const std::string& out, std::string& error) {
             const bool ok = writeTextReplacing(out, std::string(150000, 't'));
             error = "not written";
             return ok;
         }},
        {"saveTOM texture 0", "out.tom", tomSave(0)},
        {"saveTOM texture 1", "out.tom", tomSave(1)},
        {"saveTOM texture 2", "out.tom", tomSave(2)},
        {"saveTOM texture 3", "out.tom", tomSave(3)},
        {"OBJ_Export .png", "out.obj", objExport(".png")},
        {"OBJ_Export .jpg", "out.obj", objExport(".jpg")},
        {"OBJ_Export .bmp", "out.obj", objExport(".bmp")},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const LibrarySave& s : saves())
            std::cout << s.kind << "\n";
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: library-save KIND | --list\n";
        return 2;
    }
    for (const LibrarySave& s : saves()) {
        if (s.kind != argv[1])
            continue;
        std::string error;
        errno = 0;
        if (s.save(s.out, error))
            return 0;
        // The system's reason the call left, as the programs quote it after their own words.
        const int why = errno;
        std::cerr << "failed: " << error
                  << (why != 0 ? "; reason given was \"" + systemErrorText(why) + "\"" : "")
                  << std::endl;
        return 1;
    }
    std::cerr << "no save " << argv[1] << "\n";
    return 2;
}
