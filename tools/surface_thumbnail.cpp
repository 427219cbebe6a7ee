// surface-thumbnail [-generate] SURFACE OUTPUT: finds the thumbnail of a surface file (the one
// embedded in a TOM file, else an image file beside the surface file; with -generate, rendered
// from the surface when there is none) and saves it in the format OUTPUT's extension names.
// Exit code 0, or 1 with the reason on standard error.
#include <iostream>
#include <string>

#include "image/Image.h"
#include "surfacefile/loader/ThumbnailGeneration.h"
#include "view/Thumbnail.h"

int main(int argc, char** argv)
{
    bool generate = false;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "-generate") {
        generate = true;
        first = 2;
    }
    if (argc - first != 2) {
        std::cerr << "usage: surface-thumbnail [-generate] SURFACE OUTPUT" << std::endl;
        return 1;
    }
    const std::string surface = argv[first];
    const std::string output = argv[first + 1];

    Vorn::enableThumbnailGeneration();
    ThumbnailResult result;
    if (!getThumbnail(result, surface, generate)) {
        std::cerr << (result.error.empty() ? "no thumbnail for " + surface : result.error)
                  << std::endl;
        return 1;
    }
    if (!result.thumbnail->save(output)) {
        std::cerr << "failed to save " << output << ": " << result.thumbnail->error() << std::endl;
        return 1;
    }
    return 0;
}
