// surface-thumbnail [-generate] SURFACE OUTPUT: finds the thumbnail of a surface file (the one
// embedded in a TOM file, else an image file beside the surface file; with -generate, rendered
// from the surface when there is none) and saves it in the format OUTPUT's extension names.
// Exit code 0, or 1 with the reason on standard error and nothing written.
#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ToolUsage.h"
#include "image/Image.h"
#include "platform/StringUtil.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "view/Thumbnail.h"
#include "view/zBuffer.h"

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
    "Options take one dash or two. Exit code 0, or 1 with the reason on standard error and\n"
    "nothing written (also when the surface holds no triangles or none of it can be drawn).\n";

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

// Saves the image in the format the name's ending gives; a pixel type that format does not take
// is saved as its 8-bit grey (.pgm) or RGB copy.
bool saveAs(const Vorn::ImageA& image, const std::string& output, std::string& error)
{
    if (image.save(output))
        return true;
    error = image.error();
    if (endsWithIgnoreCase(output, ".png"))
        return false;
    const std::unique_ptr<Vorn::ImageA> copy = endsWithIgnoreCase(output, ".pgm")
                                                   ? eightBitCopy<unsigned char>(image)
                                                   : eightBitCopy<Vorn::RGB<unsigned char>>(image);
    if (!copy)
        return false;
    if (copy->save(output))
        return true;
    error = copy->error();
    return false;
}

// Whether the camera sees any pixel of the surface (back faces too, as a thumbnail draws them).
bool drawsAnything(const Vorn::Surface<float>& surface, const Vorn::OrthoCameraModel<float>& camera)
{
    Vorn::zBuffer<float> depth;
    depth.surface = &surface;
    depth.nullTriangle = surface.trisEnd();
    depth.acceptBackFaces = true;
    if (!depth.setView(camera))
        return false;
    return std::any_of(depth.ids.begin(), depth.ids.end(),
                       [&](unsigned id) { return id != depth.nullId; });
}

// Renders the thumbnail of the surface file as getThumbnail would, refusing what would render
// as a blank picture: a surface without triangles, without extent or of a size the view cannot
// draw.
boost::shared_ptr<Vorn::ImageA> render(const std::string& path, bool transparent)
{
    Vorn::Surface<float> surface;
    Vorn::SurfaceLoader<float> loader;
    loader.surface = &surface;
    loader.loadTextures = true;
    loader.loadThumbnail = false;
    loader.applyStoredTransform = true;
    if (!vmtools::loadExplained("surface-thumbnail", path, [&] { return loader.load(path); })) {
        std::cerr << "surface-thumbnail: failed to load surface from file " << path
                  << "; reason given was \"" << loader.message << "\"" << std::endl;
        return nullptr;
    }
    if (surface.numTriangles() == 0) {
        std::cerr << "surface-thumbnail: cannot render a thumbnail of " << path
                  << ": the surface has no triangles" << std::endl;
        return nullptr;
    }
    const std::array<float, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Vorn::OrthoCameraModel<float> camera;
    if (!Vorn::setElevation(surface, camera, 320, 240, identity)) {
        std::cerr << "surface-thumbnail: cannot render a thumbnail of " << path
                  << ": the surface has no extent" << std::endl;
        return nullptr;
    }
    if (!drawsAnything(surface, camera)) {
        std::cerr << "surface-thumbnail: cannot render a thumbnail of " << path
                  << ": nothing of the surface would be drawn (its size is beyond what the view "
                     "can frame)"
                  << std::endl;
        return nullptr;
    }
    boost::shared_ptr<Vorn::ImageA> image =
        Vorn::genThumbnail(surface, 320, 240, transparent, identity);
    if (!image)
        std::cerr << "surface-thumbnail: failed to render a thumbnail of " << path << std::endl;
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    const std::vector<std::string> words = vmtools::spelledArguments(argc, argv, {{"-generate"}});
    const bool generate = !words.empty() && words[0] == "-generate";
    const std::size_t first = generate ? 1 : 0;
    for (std::size_t k = first; k < words.size(); ++k)
        if (words[k][0] == '-')
            return vmtools::usageError("surface-thumbnail", "unknown option " + words[k], kUsage);
    const std::size_t given = words.size() - first;
    if (given != 2)
        return vmtools::usageError(
            "surface-thumbnail",
            given == 0   ? "the surface file SURFACE and the image file OUTPUT are missing"
            : given == 1 ? "the image file OUTPUT is missing"
                         : "SURFACE and OUTPUT only",
            kUsage);
    const std::string surface = words[first];
    const std::string output = words[first + 1];
    if (!namesAFormat(output))
        return vmtools::usageError(
            "surface-thumbnail",
            "OUTPUT must end in .png, .jpg, .jpeg, .ppm, .pgm, .bmp, .tga, .tif or .tiff, not \"" +
                output + "\"",
            kUsage);

    ThumbnailResult result;
    if (!getThumbnail(result, surface, false)) {
        if (!generate) {
            std::cerr << "surface-thumbnail: no thumbnail for " << surface;
            if (!result.error.empty())
                std::cerr << " (" << Vorn::oneLine(result.error) << ")";
            std::cerr << "; -generate renders one from the surface" << std::endl;
            return 1;
        }
        result.thumbnail = render(surface, endsWithIgnoreCase(output, ".png"));
        if (!result.thumbnail)
            return 1;
    }
    std::string error;
    if (!saveAs(*result.thumbnail, output, error)) {
        std::cerr << "surface-thumbnail: failed to save " << output << ": " << Vorn::oneLine(error)
                  << std::endl;
        return 1;
    }
    return 0;
}
