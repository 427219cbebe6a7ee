// surface-info FILE [--save OUT [--texture-type K] [--thumbnail-type K] [--thumbnail IMAGE]
//                             [--with-ids] [--with-normals]]
// Loads a surface file of any supported format through the surface loader and prints one line
// per item (name, a blank, its values). Numbers are written in the shortest form that reads back
// exactly. A load that succeeds with a note writes the note on standard error. With --save the
// surface is then written as a TOM file: texture kind and thumbnail kind default to the kind the
// surface was read with and to none. Exit code 0 on success, 1 on failure.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/AppSurface.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "meshfile/SurfaceVolume.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/loader/TomSave.h"

namespace {

const char* const kUsage =
    "usage: surface-info FILE [--save OUT [--texture-type K] [--thumbnail-type K] "
    "[--thumbnail IMAGE] [--with-ids] [--with-normals]]";

std::string number(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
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
    std::cout << "bounds";
    for (int k = 0; k < 3; ++k)
        std::cout << " " << number(lo[k]) << " " << number(hi[k]);
    std::cout << "\ntransform";
    for (double t : s.transform())
        std::cout << " " << number(t);
    const auto& map = s.heightMap();
    std::cout << "\nheightmap " << (map.window_.x.hi - map.window_.x.lo) << " "
              << (map.window_.y.hi - map.window_.y.lo);
    if (map.images.count("Texture"))
        std::cout << " Texture";
    std::cout << "\nvolume " << number(Vorn::signedVolume(s)) << "\n";
}

// What --save asks for.
struct SaveRequest {
    std::string path;
    std::optional<int> textureType;
    int thumbnailType = 0;
    std::string thumbnail;
    bool withIds = false;
    bool withNormals = false;
};

struct Arguments {
    std::string input;
    std::optional<SaveRequest> save;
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
        return kUsage;
    args.input = words[0];
    bool saveOptionSeen = false;
    SaveRequest save;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool takesValue =
            w == "--save" || w == "--texture-type" || w == "--thumbnail-type" || w == "--thumbnail";
        if (takesValue && i + 1 == words.size())
            return "surface-info: " + w + " needs a value";
        if (w == "--save") {
            if (args.save)
                return "surface-info: --save given twice";
            save.path = words[++i];
            args.save = save;
            continue;
        }
        saveOptionSeen = true;
        if (w == "--texture-type" || w == "--thumbnail-type") {
            int value = 0;
            if (!parseKind(words[++i], value))
                return "surface-info: " + w + " takes an integer, not \"" + words[i] + "\"";
            if (w == "--texture-type")
                save.textureType = value;
            else
                save.thumbnailType = value;
        } else if (w == "--thumbnail") {
            save.thumbnail = words[++i];
        } else if (w == "--with-ids") {
            save.withIds = true;
        } else if (w == "--with-normals") {
            save.withNormals = true;
        } else {
            return "surface-info: unknown argument \"" + w + "\"\n" + kUsage;
        }
    }
    if (saveOptionSeen && !args.save)
        return "surface-info: the save options need --save OUT";
    if (args.save) {
        save.path = args.save->path;
        args.save = save;
    }
    return std::string();
}

bool saveSurface(const Vorn::AppSurface<double>& surface, const SaveRequest& request)
{
    std::unique_ptr<Vorn::ImageA> thumbnail;
    if (!request.thumbnail.empty()) {
        ImageLoader loader;
        thumbnail.reset(loadImage(loader, request.thumbnail, false));
        if (!thumbnail) {
            std::cerr << "surface-info: failed to load thumbnail image " << request.thumbnail
                      << "; reason given was \"" << loader.error_ << "\"" << std::endl;
            return false;
        }
    }
    const int textureType = request.textureType.value_or(surface.textureType());
    std::string error;
    if (!Vorn::saveTOM(request.path, surface, textureType, request.thumbnailType, thumbnail.get(),
                       request.withNormals, request.withIds, &surface.metadata, error)) {
        std::cerr << "surface-info: failed to save surface to file " << request.path
                  << "; reason given was \"" << error << "\"" << std::endl;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const std::string problem =
        parseArguments(std::vector<std::string>(argv + 1, argv + argc), args);
    if (!problem.empty()) {
        std::cerr << problem << std::endl;
        return 1;
    }
    Vorn::AppSurface<double> surface;
    Vorn::SurfaceLoader<double> loader;
    loader.surface = &surface;
    if (!loader.load(args.input)) {
        std::cerr << "surface-info: failed to load surface from file " << args.input
                  << "; reason given was \"" << loader.message << "\"" << std::endl;
        return 1;
    }
    if (!loader.message.empty())
        std::cerr << "Warning : " << loader.message << std::endl;
    print(surface);
    std::cout.flush();
    if (!std::cout)
        return 1;
    return args.save && !saveSurface(surface, *args.save) ? 1 : 0;
}
