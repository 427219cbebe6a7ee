// surface-info FILE [--save OUT.tom [--texture-type K] [--thumbnail-type K] [--thumbnail IMAGE]
//                                 [--with-ids] [--without-normals]]
// Loads a surface file of any supported format through the surface loader and prints one line
// per fact (name, a blank, its value). Real numbers are written with 9 significant digits. A load
// that succeeds with a note writes the note on standard error; a file that holds no triangles is
// refused. With --save the surface is then written as a TOM file: texture kind and thumbnail kind
// default to the kind the surface was read with and to that of the thumbnail image's ending (or
// none), and its vertex normals are kept. Exit code 0 on success, 1 on failure.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ToolMain.h"
#include "ToolUsage.h"
#include "camera/AppSurface.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "meshfile/SurfaceVolume.h"
#include "platform/PrintableBytes.h"
#include "platform/ReplaceFile.h"
#include "platform/StringUtil.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/loader/TomSave.h"
#include "view/Thumbnail.h"

namespace {

const char* const kUsage =
    "usage: surface-info FILE [--save OUT.tom [--texture-type K] [--thumbnail-type K]\n"
    "                                         [--thumbnail IMAGE] [--with-ids] "
    "[--without-normals]]\n"
    "Loads the surface file FILE (by its ending, any case: .tom, .omc, .obj, .stl, .heds, .aop,\n"
    ".tsb) and prints one \"name value\" line each:\n"
    "  vertices, edges, triangles, normals   the counts of the loaded surface\n"
    "  atlases, images      texture atlases and the distinct texture images in them\n"
    "  landmarks, area, loopsets\n"
    "                       named landmarks, triangles of the stored area, named loop sets\n"
    "  fileTextureType      the kind of the texture images the surface holds (0 none, 1 PNG,\n"
    "                       2 JPEG, 3 TIFF): a TOM file's own, else that of the file of the first\n"
    "                       texture image (1 for an image of another kind, which a save stores\n"
    "                       as PNG)\n"
    "  minX, maxX, minY, maxY, minZ, maxZ\n"
    "                       the bounding box of the vertices (0 for a surface without any)\n"
    "  transform            the stored transform: rotation row by row, then translation\n"
    "  heightmapWidth, heightmapHeight, heightmapTexture\n"
    "                       the height map's size and whether it has a texture (1) or not (0)\n"
    "  boundaryLoops        the boundary loops: 0 for a closed surface\n"
    "  volume               the signed enclosed volume; meaningful only when boundaryLoops is 0\n"
    "Real numbers have 9 significant digits whatever the file type; a note of the loader goes\n"
    "to standard error. A file that holds no triangles is refused: nothing is printed or saved.\n"
    "--save OUT.tom         then writes the surface as the TOM file OUT.tom (the name must end\n"
    "                       in .tom, in lower case as viewmint -3d takes it), with:\n"
    "  --texture-type K     every texture image encoded anew in kind K: 0 stores no textures,\n"
    "                       1 PNG, 2 JPEG, 3 TIFF; by default an image read from a PNG, JPEG\n"
    "                       or TIFF file is stored as that file's bytes, in a chunk of its own\n"
    "                       kind, and the others are encoded in the kind fileTextureType names\n"
    "  --thumbnail-type K   the thumbnail kind: 0 none, 1 PNG, 2 JPEG (by default that of the\n"
    "                       ending of the --thumbnail IMAGE, .png or .jpg/.jpeg; without IMAGE 0;\n"
    "                       1 or 2 without IMAGE renders one from the surface, and nothing is\n"
    "                       saved when it would be blank, as surface-thumbnail refuses it)\n"
    "  --thumbnail IMAGE    the thumbnail image file\n"
    "  --with-ids           vertex and triangle ids stored\n"
    "  --without-normals    the vertex normals left out (by default those the surface has are\n"
    "                       stored, as --with-normals asks)\n"
    "OUT.tom is written through a temporary file beside it: an earlier file is replaced only\n"
    "by a whole one. Options take one dash or two. Exit code 0, or 1 when FILE cannot be\n"
    "loaded or holds no triangles, OUT.tom cannot be written, memory runs out or an argument\n"
    "is wrong (the reason on standard error, one line).\n";

// Nine significant digits, the precision of the float coordinates a TOM or STL file stores: the
// same surface prints the same numbers whichever file type it was read from.
std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v == 0 ? 0.0 : v);
    return buf;
}

void print(const Vorn::AppSurface<double>& s)
{
    std::set<const Vorn::ImageA*> images;
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
        for (const auto& img : a->second.images)
            if (img)
                images.insert(img.get());
    std::cout << "vertices " << s.numVertices() << "\n";
    std::cout << "edges " << s.numEdges() << "\n";
    std::cout << "triangles " << s.numTriangles() << "\n";
    std::cout << "normals " << s.numNormals() << "\n";
    std::cout << "atlases " << s.numAtlases() << "\n";
    std::cout << "images " << images.size() << "\n";
    std::cout << "landmarks " << s.numLandmarks() << "\n";
    std::cout << "area " << s.areaTriangles().size() << "\n";
    std::cout << "loopsets " << s.namedLoopSets().size() << "\n";
    std::cout << "fileTextureType " << s.textureType() << "\n";
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool first = true;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const double p[3] = {v->second.x, v->second.y, v->second.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = first ? p[k] : std::min(lo[k], p[k]);
            hi[k] = first ? p[k] : std::max(hi[k], p[k]);
        }
        first = false;
    }
    const char axis[3] = {'X', 'Y', 'Z'};
    for (int k = 0; k < 3; ++k)
        std::cout << "min" << axis[k] << " " << number(lo[k]) << "\nmax" << axis[k] << " "
                  << number(hi[k]) << "\n";
    std::cout << "transform";
    for (double t : s.transform())
        std::cout << " " << number(t);
    const auto& map = s.heightMap();
    std::cout << "\nheightmapWidth " << (map.window_.x.hi - map.window_.x.lo)
              << "\nheightmapHeight " << (map.window_.y.hi - map.window_.y.lo)
              << "\nheightmapTexture " << map.images.count("Texture") << "\n";
    std::cout << "boundaryLoops " << s.numBoundaries() << "\n";
    std::cout << "volume " << number(Vorn::signedVolume(s)) << "\n";
}

// What --save asks for.
struct SaveRequest {
    std::string path;
    std::optional<int> textureType;
    std::optional<int> thumbnailType;
    std::string thumbnail;
    bool withIds = false;
    std::optional<bool> withNormals;
};

struct Arguments {
    std::string input;
    std::optional<SaveRequest> save;
};

// The options as the usage spells them: the one list spelledArguments and parseArguments read.
struct InfoOption {
    std::string_view spelling;
    bool takesValue = false;
    bool shapesSave = true;  // shapes the file --save writes: refused without --save
};

constexpr InfoOption kOptions[] = {
    {"--save", true, false}, {"--texture-type", true}, {"--thumbnail-type", true},
    {"--thumbnail", true},   {"--with-ids"},           {"--with-normals"},
    {"--without-normals"},
};

// The whole text as an int; nothing else is a kind.
bool parseKind(const std::string& text, int& value)
{
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

// The reason the arguments cannot be used, or "" with args filled.
std::string parseArguments(const std::vector<std::string>& words, Arguments& args)
{
    if (words.empty())
        return "the surface file FILE is missing";
    args.input = words[0];
    // The options come after FILE: one of them first means FILE was left out.
    if (vmtools::findOption(kOptions, args.input))
        return "the surface file FILE is missing: it comes before " + args.input;
    if (args.input.size() > 1 && args.input[0] == '-')
        return "unknown option " + quotedBytes(args.input);
    if (const std::string twice = vmtools::givenTwice(words, kOptions); !twice.empty())
        return twice;
    bool saveOptionSeen = false;
    SaveRequest save;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const InfoOption* option = vmtools::findOption(kOptions, w);
        if (!option)
            return "unknown argument " + quotedBytes(w);
        if (option->takesValue && i + 1 == words.size())
            return w + " needs a value";
        saveOptionSeen = saveOptionSeen || option->shapesSave;
        if (w == "--save") {
            save.path = words[++i];
            // Lower case only, as viewmint -3d takes it: no file saved here is refused there.
            if (!save.path.ends_with(".tom"))
                return "--save writes a TOM file: its name must end in .tom, not " +
                       quotedBytes(save.path, kAllBytes);
            args.save = save;
            continue;
        }
        if (w == "--texture-type" || w == "--thumbnail-type") {
            int value = 0;
            if (!parseKind(words[++i], value))
                return w + " takes an integer, not " + quotedBytes(words[i]);
            if (w == "--texture-type" && (value < 0 || value > 3))
                return "--texture-type takes 0 (none), 1 (PNG), 2 (JPEG) or 3 (TIFF), not " +
                       shownBytes(words[i]);
            if (w == "--texture-type")
                save.textureType = value;
            else if (value < 0 || value > 2)
                return "--thumbnail-type takes 0 (none), 1 (PNG) or 2 (JPEG), not " +
                       shownBytes(words[i]);
            else
                save.thumbnailType = value;
        } else if (w == "--thumbnail") {
            save.thumbnail = words[++i];
        } else if (w == "--with-ids") {
            save.withIds = true;
        } else if (w == "--with-normals" || w == "--without-normals") {
            const bool with = w == "--with-normals";
            if (save.withNormals && *save.withNormals != with)
                return "--with-normals and --without-normals ask for opposites";
            save.withNormals = with;
        } else {
            return "unknown argument " + quotedBytes(w);  // listed, but read nowhere
        }
    }
    if (saveOptionSeen && !args.save)
        return "the save options need --save OUT.tom";
    // A thumbnail image is stored in the kind its ending names, unless told otherwise; no kind
    // stores none, which would drop the image given without a word.
    if (!save.thumbnail.empty() && !save.thumbnailType) {
        if (endsWithIgnoreCase(save.thumbnail, ".png"))
            save.thumbnailType = 1;
        else if (endsWithIgnoreCase(save.thumbnail, ".jpg") ||
                 endsWithIgnoreCase(save.thumbnail, ".jpeg"))
            save.thumbnailType = 2;
        else
            return "--thumbnail " + printableBytes(save.thumbnail) +
                   " needs --thumbnail-type 1 (PNG) or 2 (JPEG): its ending names neither";
    }
    if (!save.thumbnail.empty() && save.thumbnailType == 0)
        return "--thumbnail-type 0 stores no thumbnail, and the image --thumbnail gives would be "
               "dropped";
    if (args.save) {
        save.path = args.save->path;
        args.save = save;
    }
    return std::string();
}

void saveFailed(const std::string& path, const std::string& reason)
{
    std::cerr << "surface-info: failed to save surface to file " << printableBytes(path)
              << "; reason given was \"" << reason << "\"" << std::endl;
}

// Without --texture-type each texture image read from a PNG, JPEG or TIFF file is stored as that
// file's bytes: a save re-encodes only what no TOM chunk holds as it is.
bool saveSurface(const Vorn::AppSurface<double>& surface, const Vorn::TextureSources& sources,
                 const SaveRequest& request)
{
    boost::shared_ptr<Vorn::ImageA> thumbnail;
    if (request.thumbnail.empty() && request.thumbnailType.value_or(0) != 0) {
        // Rendered here rather than by the save, which would store a blank picture as one: a
        // surface that cannot be drawn is refused as surface-thumbnail refuses it.
        vmtools::setStep("drawing the thumbnail of " + printableBytes(request.path));
        const std::string refusal = Vorn::thumbnailRefusal(surface, 320, 240, surface.transform());
        if (!refusal.empty()) {
            saveFailed(request.path, "cannot render its thumbnail: " + refusal);
            return false;
        }
        thumbnail = Vorn::genThumbnail(surface, *request.thumbnailType == 1);
        if (!thumbnail) {
            saveFailed(request.path, "failed to render its thumbnail");
            return false;
        }
    }
    if (!request.thumbnail.empty()) {
        vmtools::setStep("loading the thumbnail image " + printableBytes(request.thumbnail));
        ImageLoader loader;
        // The image readers say that a file did not open, not why: the system says it.
        const std::string problem = vmtools::openProblem(request.thumbnail);
        if (problem.empty())
            thumbnail.reset(loadImage(loader, request.thumbnail, false));
        if (!thumbnail) {
            const std::string reason =
                problem.empty()
                    ? loader.error_
                    : "failed to open " + printableBytes(request.thumbnail) + ": " + problem;
            std::cerr << "surface-info: failed to load thumbnail image "
                      << printableBytes(request.thumbnail) << "; reason given was \""
                      << Vorn::oneLine(reason) << "\"" << std::endl;
            return false;
        }
    }
    vmtools::setStep("saving " + printableBytes(request.path));
    // What runs ended by a signal left beside it, as viewmint clears its capture folder.
    removeLeftoverTemporariesBeside(request.path);
    const int textureType = request.textureType.value_or(surface.textureType());
    std::string error;
    errno = 0;
    if (!Vorn::saveTOM(request.path, surface, textureType, request.thumbnailType.value_or(0),
                       thumbnail.get(), request.withNormals.value_or(true), request.withIds,
                       &surface.metadata, error, request.textureType ? nullptr : &sources)) {
        // The save names the file it could not open or write; the system says why.
        const int why = errno;
        if (why != 0 && (error == "failed to open " + printableBytes(request.path) ||
                         error == "failed to write " + printableBytes(request.path)))
            error = vmtools::systemReason(why);
        saveFailed(request.path, error);
        return false;
    }
    return true;
}

int run(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    Arguments args;
    const std::string problem =
        parseArguments(vmtools::spelledArguments(argc, argv, kOptions), args);
    if (!problem.empty())
        return vmtools::usageError("surface-info", problem, kUsage);
    // The file's name as the messages show it.
    const std::string input = printableBytes(args.input);
    vmtools::setStep("loading " + input);
    Vorn::AppSurface<double> surface;
    Vorn::SurfaceLoader<double> loader;
    loader.surface = &surface;
    loader.keepTextureBytes = args.save && !args.save->textureType;
    if (!vmtools::loadExplained("surface-info", args.input,
                                [&] { return loader.load(args.input); })) {
        std::cerr << "surface-info: failed to load surface from file " << input
                  << "; reason given was \"" << loader.message << "\"" << std::endl;
        return 1;
    }
    if (!loader.message.empty())
        std::cerr << "Warning : " << loader.message << std::endl;
    // The loaders take a file without a usable triangle (vertices only, every facet dropped,
    // another format's bytes under the name) as an empty surface: zeros would pass for a summary.
    if (surface.numTriangles() == 0) {
        std::cerr << "surface-info: " << input << " holds no triangles"
                  << (args.save ? ": nothing saved" : "") << std::endl;
        return 1;
    }
    vmtools::setStep("summing up " + input);
    surface.buildBoundaries();
    print(surface);
    std::cout.flush();
    if (!std::cout)
        return 1;
    return args.save && !saveSurface(surface, loader.textureSources, *args.save) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return vmtools::runTool("surface-info", argc, argv, run);
}
