// surface-thumbnail [-generate] SURFACE OUTPUT: finds the thumbnail of a surface file (the one
// embedded in a TOM file, else an image file beside the surface file; with -generate, rendered
// from the surface when there is none) and saves it in the format OUTPUT's extension names.
// Exit code 0, or 1 with the reason on standard error and nothing written.
#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ToolMain.h"
#include "ToolUsage.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "platform/PrintableBytes.h"
#include "platform/ReplaceFile.h"
#include "platform/StringUtil.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/loader/ThumbnailGeneration.h"
#include "view/Thumbnail.h"

namespace {

const char* const kUsage =
    "usage: surface-thumbnail [-generate] SURFACE OUTPUT\n"
    "Saves the thumbnail of the surface file SURFACE into the image file OUTPUT, in the format\n"
    "its ending names (.png, .jpg or .jpeg, .ppm, .pgm, .bmp, .tga, .tif or .tiff; any case).\n"
    "The thumbnail is the one a TOM file holds, or for any other surface file the image file\n"
    "beside it named after it (SURFACE without its ending, then .thumb.png, .thumb.jpg, ...).\n"
    "Only PNG keeps transparency and 16-bit samples: the other formats get 8-bit samples (the\n"
    "high byte), transparent parts laid over black, and .pgm the grey of each colour.\n"
    "  -generate   when there is none, render one (320 x 240) from the surface itself, with a\n"
    "              transparent background for .png and a black one otherwise\n"
    "OUTPUT is written through a temporary file beside it: an earlier file is replaced only\n"
    "by a whole picture. Options take one dash or two. Exit code 0, or 1 with the reason on\n"
    "standard error and nothing written, also when a rendered picture would be blank (the\n"
    "surface has no triangles, nothing of it faces the view, its size is beyond what the\n"
    "view can frame, or no triangle covers a pixel).\n";

const char* const kEndings[] = {".png", ".jpg", ".jpeg", ".ppm", ".pgm",
                                ".bmp", ".tga", ".tif",  ".tiff"};

bool namesAFormat(const std::string& output)
{
    for (const char* ending : kEndings)
        if (endsWithIgnoreCase(output, ending) && output.size() > std::string(ending).size())
            return true;
    return false;
}

// A sample as 8 bits: the high byte of a 16-bit one.
template <class S>
unsigned eightBits(S v)
{
    return std::is_same_v<S, unsigned char> ? unsigned(v) : unsigned(v) >> 8;
}

// The 8-bit grey (Q = unsigned char) or RGB copy of a grey, grey + alpha, RGB or RGBA image of
// 8- or 16-bit samples, its alpha laid over black; null for any other pixel type.
template <class Q>
std::unique_ptr<Vorn::ImageA> eightBitCopy(const Vorn::ImageA& image)
{
    std::unique_ptr<Vorn::Image<Q>> copy;
    Vorn::visitImage(image, [&](const auto& typed) {
        using P = typename std::decay_t<decltype(typed)>::PixelType;
        using Traits = Vorn::PixelTraits<P>;
        using S = typename Traits::Sample;
        if constexpr ((std::is_same_v<S, unsigned char> ||
                       std::is_same_v<S, unsigned short>)&&Traits::kind !=
                      Vorn::PixelKind::Vector) {
            const Vorn::IntRect& w = typed.window_;
            copy = std::make_unique<Vorn::Image<Q>>(w);
            for (int y = w.y.lo; y < w.y.hi; ++y)
                for (int x = w.x.lo; x < w.x.hi; ++x) {
                    const P& p = typed.pixel(x, y);
                    unsigned c[3], alpha = 255;
                    if constexpr (Traits::channels >= 3) {
                        for (int k = 0; k < 3; ++k)
                            c[k] = eightBits(p[std::size_t(k)]);
                    } else if constexpr (Traits::channels == 2) {
                        c[0] = c[1] = c[2] = eightBits(p[0]);
                    } else {
                        c[0] = c[1] = c[2] = eightBits(p);
                    }
                    if constexpr (Traits::alphaIndex >= 0)
                        alpha = eightBits(p[std::size_t(Traits::alphaIndex)]);
                    for (unsigned& v : c)
                        v = (v * alpha + 127) / 255;
                    if constexpr (std::is_same_v<Q, unsigned char>)
                        copy->pixel(x, y) = (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
                    else
                        copy->pixel(x, y) = Q(c[0], c[1], c[2]);
                }
        }
    });
    return copy;
}

// Saves the image into file in the format output's ending gives; a pixel type that format does
// not take is saved as its 8-bit grey (.pgm) or RGB copy (a refusal writes nothing). Only that
// refusal tries the copy: a save that failed otherwise (a write the disk refused) has failed, and
// another try would hide it.
bool saveAs(const Vorn::ImageA& image, std::FILE* file, const std::string& output,
            std::string& error)
{
    if (Vorn::saveImage(image, file, output))
        return true;
    error = image.error();
    const bool refusedType =
        error == Vorn::kSaveCombinationMessage || error == Vorn::kSaveNotImplementedMessage;
    if (!refusedType || endsWithIgnoreCase(output, ".png"))
        return false;
    const std::unique_ptr<Vorn::ImageA> copy = endsWithIgnoreCase(output, ".pgm")
                                                   ? eightBitCopy<unsigned char>(image)
                                                   : eightBitCopy<Vorn::RGB<unsigned char>>(image);
    if (!copy)
        return false;
    if (Vorn::saveImage(*copy, file, output))
        return true;
    error = copy->error();
    return false;
}

// Renders the thumbnail of the surface file as getThumbnail would, refusing what would render
// as a blank picture, with the reason the view gives.
boost::shared_ptr<Vorn::ImageA> render(const std::string& path, bool transparent)
{
    const std::string shown = printableBytes(path);
    vmtools::setStep("loading " + shown);
    Vorn::Surface<float> surface;
    std::string error;
    if (!vmtools::loadExplained("surface-thumbnail", path, [&] {
            return Vorn::loadSurfaceForThumbnail(path, surface, error);
        })) {
        std::cerr << "surface-thumbnail: failed to load surface from file " << shown
                  << "; reason given was \"" << error << "\"" << std::endl;
        return nullptr;
    }
    vmtools::setStep("drawing the thumbnail of " + shown);
    const std::array<float, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const std::string refusal = Vorn::thumbnailRefusal(surface, 320, 240, identity);
    if (!refusal.empty()) {
        std::cerr << "surface-thumbnail: cannot render a thumbnail of " << shown << ": " << refusal
                  << std::endl;
        return nullptr;
    }
    boost::shared_ptr<Vorn::ImageA> image =
        Vorn::genThumbnail(surface, 320, 240, transparent, identity);
    if (!image)
        std::cerr << "surface-thumbnail: failed to render a thumbnail of " << shown << std::endl;
    return image;
}

// Saves through a temporary file beside output, written through its own stream in the format
// output's ending names: an earlier file is replaced only by a whole picture.
bool saveReplacing(const Vorn::ImageA& image, const std::string& output, std::string& error)
{
    removeLeftoverTemporariesBeside(output);
    bool written = false;
    errno = 0;
    const bool saved = writeFileReplacing(output, [&](std::FILE* file) {
        written = saveAs(image, file, output, error);
        return written;
    });
    // The system's reason when a write of the file failed (whatever words the image library
    // has for it), or when the file beside output could not be made or could not take output's
    // name; else the image writer's own reason.
    const int why = errno;
    if (!saved && (written || error.empty() || why != 0))
        error = vmtools::systemReason(why);
    return saved;
}

int run(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    static constexpr vmtools::Option kOptions[] = {{"-generate"}};
    // -generate may stand anywhere, and more than once; the other words are SURFACE and OUTPUT.
    const vmtools::SwitchAndFiles words =
        vmtools::switchAndFiles(vmtools::spelledArguments(argc, argv, kOptions), "-generate");
    if (!words.refused.empty())
        return vmtools::usageError("surface-thumbnail", words.refused, kUsage);
    const bool generate = words.given;
    const std::vector<std::string>& files = words.files;
    if (files.size() != 2)
        return vmtools::usageError(
            "surface-thumbnail",
            files.empty()       ? "the surface file SURFACE and the image file OUTPUT are missing"
            : files.size() == 1 ? "the image file OUTPUT is missing"
                                : "SURFACE and OUTPUT only",
            kUsage);
    const std::string surface = files[0];
    const std::string output = files[1];
    if (!namesAFormat(output))
        return vmtools::usageError(
            "surface-thumbnail",
            "OUTPUT must end in .png, .jpg, .jpeg, .ppm, .pgm, .bmp, .tga, .tif or .tiff, not " +
                quotedBytes(output, kAllBytes),
            kUsage);

    vmtools::setStep("reading the thumbnail of " + printableBytes(surface));
    ThumbnailResult result;
    if (!getThumbnail(result, surface, false)) {
        if (!generate) {
            std::cerr << "surface-thumbnail: no thumbnail for " << printableBytes(surface);
            if (!result.error.empty())
                std::cerr << " (" << Vorn::oneLine(result.error) << ")";
            // -generate reads the surface file, which would fail the same way.
            const std::string problem = vmtools::openProblem(surface);
            if (problem.empty())
                std::cerr << "; -generate renders one from the surface";
            else if (result.error.find(problem) == std::string::npos)
                std::cerr << "; " << printableBytes(surface) << " does not open: " << problem;
            std::cerr << std::endl;
            return 1;
        }
        result.thumbnail = render(surface, endsWithIgnoreCase(output, ".png"));
        if (!result.thumbnail)
            return 1;
    }
    vmtools::setStep("saving " + printableBytes(output));
    std::string error;
    if (!saveReplacing(*result.thumbnail, output, error)) {
        vmtools::reportFileFailure("surface-thumbnail", "save", output, Vorn::oneLine(error));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return vmtools::runTool("surface-thumbnail", argc, argv, run);
}
