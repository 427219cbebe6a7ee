// surface-info FILE: loads a surface file of any supported format through the surface loader and
// prints one line per item (name, a blank, its values). Numbers are written in the shortest form
// that reads back exactly. A load that succeeds with a note writes the note on standard error.
// Exit code 0 on success, 1 on failure.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <string>

#include "camera/AppSurface.h"
#include "meshfile/SurfaceVolume.h"
#include "surfacefile/loader/SurfaceLoader.h"

namespace {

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
    // The capture surface keeps no landmarks, area or named loop sets of its own.
    std::cout << "landmarks 0\n";
    std::cout << "area 0\n";
    std::cout << "loopsets 0\n";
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: surface-info FILE" << std::endl;
        return 1;
    }
    const std::string path = argv[1];
    Vorn::AppSurface<double> surface;
    Vorn::SurfaceLoader<double> loader;
    loader.surface = &surface;
    if (!loader.load(path)) {
        std::cerr << "surface-info: failed to load surface from file " << path
                  << "; reason given was \"" << loader.message << "\"" << std::endl;
        return 1;
    }
    if (!loader.message.empty())
        std::cerr << "Warning : " << loader.message << std::endl;
    print(surface);
    std::cout.flush();
    return std::cout ? 0 : 1;
}
