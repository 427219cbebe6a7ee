// surface-thumbnail [-generate] SURFACE OUTPUT: finds the thumbnail of a surface file (the one
// embedded in a TOM file, else an image file beside the surface file; with -generate, rendered
// from the surface when there is none) and saves it in the format OUTPUT's extension names.
// Exit code 0, or 1 with the reason on standard error and nothing written.
#include <array>
#include <iostream>
#include <string>

#include "ToolUsage.h"
#include "image/Image.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "view/Thumbnail.h"

namespace {

const char* const kUsage =
    "usage: surface-thumbnail [-generate] SURFACE OUTPUT\n"
    "Saves the thumbnail of the surface file SURFACE into the image file OUTPUT, in the format\n"
    "its ending names (.png, .jpg, .ppm, .pgm, .bmp, .tga, .tif). The thumbnail is the one a\n"
    "TOM file holds, or for any other surface file the image file beside it named after it\n"
    "(SURFACE without its ending, then .thumb.png, .thumb.jpg, ...).\n"
    "  -generate   when there is none, render one (320 x 240) from the surface itself\n"
    "Exit code 0, or 1 with the reason on standard error and nothing written.\n";

// Renders the thumbnail of the surface file as getThumbnail would, refusing what would render
// as a blank picture: a surface without triangles or without extent.
boost::shared_ptr<Vorn::ImageA> render(const std::string& path)
{
    Vorn::Surface<float> surface;
    Vorn::SurfaceLoader<float> loader;
    loader.surface = &surface;
    loader.loadTextures = true;
    loader.loadThumbnail = false;
    loader.applyStoredTransform = true;
    if (!vmtools::withoutAddresses([&] { return loader.load(path); })) {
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
    boost::shared_ptr<Vorn::ImageA> image = Vorn::genThumbnail(surface, 320, 240, true, identity);
    if (!image)
        std::cerr << "surface-thumbnail: failed to render a thumbnail of " << path << std::endl;
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    bool generate = false;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "-generate") {
        generate = true;
        first = 2;
    }
    for (int k = first; k < argc; ++k)
        if (argv[k][0] == '-')
            return vmtools::usageError("surface-thumbnail",
                                       "unknown option " + std::string(argv[k]), kUsage);
    if (argc - first != 2)
        return vmtools::usageError(
            "surface-thumbnail",
            argc - first == 0   ? "the surface file SURFACE and the image file OUTPUT are missing"
            : argc - first == 1 ? "the image file OUTPUT is missing"
                                : "SURFACE and OUTPUT only",
            kUsage);
    const std::string surface = argv[first];
    const std::string output = argv[first + 1];

    ThumbnailResult result;
    if (!getThumbnail(result, surface, false)) {
        if (!generate) {
            std::cerr << "surface-thumbnail: no thumbnail for " << surface;
            if (!result.error.empty())
                std::cerr << " (" << result.error << ")";
            std::cerr << "; -generate renders one from the surface" << std::endl;
            return 1;
        }
        result.thumbnail = render(surface);
        if (!result.thumbnail)
            return 1;
    }
    if (!result.thumbnail->save(output)) {
        std::cerr << "surface-thumbnail: failed to save " << output << ": "
                  << result.thumbnail->error() << std::endl;
        return 1;
    }
    return 0;
}
