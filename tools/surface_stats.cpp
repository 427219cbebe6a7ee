// surface-stats [-float] [-shuffle SEED] [-copy] [-flip] [-check] [-loop ID,...] FILE.obj
// Builds a surface from the vertices and faces of an OBJ file (vertices with ids 0, 1, ...; each
// face through addTriangle, in file order or shuffled by SEED), derives its boundary loops and
// prints its counts, V - E + T + B (the Euler characteristic of the surface with each boundary
// loop capped by a disc), total area and enclosed volume. -copy prints a copy made
// by the copy constructor instead, -flip reverses the orientation of the printed surface first, and
// -check appends the result of its consistency check. -loop ID,ID,... draws the vertices with
// those ids as a closed loop on the printed surface and prints a second line about the loops.
// It reads OBJ files only (a name ending in .obj) and refuses a file that holds no face and a
// vertex that is not a finite number of the type the surface is built in.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ObjSubset.h"
#include "SurfaceStatsLoop.h"
#include "ToolMain.h"
#include "ToolUsage.h"
#include "platform/ConsoleTally.h"
#include "platform/PrintableBytes.h"
#include "platform/StringUtil.h"
#include "surface/Surface.h"

namespace {

constexpr const char* kUsage =
    "usage: surface-stats [-float] [-shuffle SEED] [-copy] [-flip] [-check] [-loop ID,...] "
    "FILE.obj\n"
    "Builds a surface from the \"v\" and \"f\" lines of the OBJ file FILE.obj (vertex ids 0, 1,\n"
    "...; polygons fanned into triangles; other lines skipped) and prints one line:\n"
    "  vertices V edges E triangles T boundaries B cappedEuler X rejected R area A volume W\n"
    "the counts of the surface, its boundary loops, X = V - E + T + B (the Euler\n"
    "characteristic of the surface with each boundary loop capped by a disc: 2 for a sphere, a\n"
    "disc or an open tube, 0 for a torus; the surface's own is X - B), the faces the surface\n"
    "refused, its total area and its signed enclosed volume (meaningful only when B is 0).\n"
    "  -float          build the surface in float instead of double\n"
    "  -shuffle SEED   add the faces in an order shuffled by the whole number SEED\n"
    "  -copy           print a copy of the surface made by its copy constructor\n"
    "  -flip           reverse the orientation of the printed surface first\n"
    "  -check          append \" consistent 1\" (or 0), the surface's consistency check\n"
    "  -loop ID,...    draw the closed loop through the vertices with those ids, in that order\n"
    "                  and back to the first (three or more), and print a second line:\n"
    "                  loop vertices V edges E loops L ccw C consistent K embedded M\n"
    "                  V and E count the loop's vertices and edges (repeats in a row drawn once);\n"
    "                  L its loops, one running each way round (2); C which of them runs\n"
    "                  counter-clockwise seen from the side the triangles face: 0 the one in\n"
    "                  the order given, 1 the other; K its consistency check (1 passed);\n"
    "                  M 1 when the ends of every loop edge share a triangle (the edge lies on\n"
    "                  the surface), 0 when an edge leaps between vertices that share none\n"
    "The surface's warnings about the faces it refuses go to standard error, one line per kind\n"
    "with how many came.\n"
    "Reads OBJ files only: another file, a folder, a file that holds no face and a vertex that\n"
    "is not a finite number (nan, inf; with -float also one beyond the range of a float) are\n"
    "refused. Options take one dash or two. Exit code 0, or 1 with the reason on standard\n"
    "error.\n";

int usageError(const std::string& why)
{
    return vmtools::usageError("surface-stats", why, kUsage);
}

struct Options {
    bool useFloat = false;
    bool shuffle = false;
    std::uint64_t seed = 0;
    bool copy = false;
    bool flip = false;
    bool check = false;
    bool loop = false;
    std::vector<unsigned> loopIds;
};

// Why the vertices cannot be built in float ("" when they can): the first coordinate that would
// round to infinity, with its line.
std::string beyondFloat(const vmtools::ObjMesh& mesh)
{
    // Doubles from here up round to infinity in float; below, at most to the largest float.
    const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i)
        for (const double x : mesh.vertices[i])
            if (std::abs(x) >= limit) {
                char value[32];
                std::snprintf(value, sizeof value, "%.9g", x);
                return "vertex on line " + std::to_string(mesh.vertexLines[i]) + " holds " + value +
                       ", beyond the range of a float (-float)";
            }
    return "";
}

template <class T>
int stats(const vmtools::ObjMesh& mesh, const Options& options, const std::string& shownPath)
{
    const bool shuffle = options.shuffle;
    const std::uint64_t seed = options.seed;
    Vorn::Surface<T> surface;
    std::vector<typename Vorn::Surface<T>::VertexIter> vertex;
    vertex.reserve(mesh.vertices.size());
    for (const auto& p : mesh.vertices)
        vertex.push_back(surface.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));

    std::vector<std::size_t> order(mesh.triangles.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (shuffle) {
        std::mt19937_64 rng(seed);
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[rng() % i]);
    }
    std::uint64_t rejected = 0;
    {
        // A warning of the surface per refused face would be a line per face: counted, as the
        // readers count them (one line per kind, with how many more came).
        const ConsoleTally tally;
        for (std::size_t i : order) {
            const auto& f = mesh.triangles[i];
            if (surface.addTriangle(vertex[f[0]], vertex[f[1]], vertex[f[2]]) == surface.trisEnd())
                ++rejected;
        }
    }
    std::unique_ptr<Vorn::Surface<T>> copy;
    if (options.copy)
        copy = std::make_unique<Vorn::Surface<T>>(surface);
    Vorn::Surface<T>& shown = copy ? *copy : surface;
    if (options.flip)
        shown.flipOrientation();
    std::string loopError;
    if (options.loop && !vmtools::checkLoopIds(shown, options.loopIds, loopError)) {
        std::cerr << "surface-stats: " << loopError << "\n";
        return 1;
    }
    // V - E + T + B: the boundary loops count as the faces of discs capping them.
    const int cappedEuler = shown.eulerCharacteristic();

    double area = 0;
    double volume = 0;
    for (auto t = shown.trisBegin(); t != shown.trisEnd(); ++t) {
        area += double(t->second.area());
        double c[3][3];
        for (unsigned k = 0; k < 3; ++k) {
            const Vorn::Vertex<T>& v = t->second.vertex(k)->second;
            c[k][0] = double(v.x);
            c[k][1] = double(v.y);
            c[k][2] = double(v.z);
        }
        const double cross[3] = {c[1][1] * c[2][2] - c[1][2] * c[2][1],
                                 c[1][2] * c[2][0] - c[1][0] * c[2][2],
                                 c[1][0] * c[2][1] - c[1][1] * c[2][0]};
        volume += (c[0][0] * cross[0] + c[0][1] * cross[1] + c[0][2] * cross[2]) / 6;
    }
    // Coordinates far from the origin can overflow the sums (inf, or inf - inf = nan): a
    // figure that is no number is not printed as one.
    if (!std::isfinite(area) || !std::isfinite(volume)) {
        std::cerr << "surface-stats: " << shownPath << ": its "
                  << (std::isfinite(area) ? "volume" : "area")
                  << " is beyond the range of a double\n";
        return 1;
    }
    std::printf(
        "vertices %llu edges %llu triangles %llu boundaries %llu cappedEuler %d rejected %llu "
        "area %.9g volume %.9g",
        (unsigned long long)shown.numVertices(), (unsigned long long)shown.numEdges(),
        (unsigned long long)shown.numTriangles(), (unsigned long long)shown.numBoundaries(),
        cappedEuler, (unsigned long long)rejected, area, volume);
    if (options.check) {
        std::fflush(stdout);
        const bool consistent = shown.checkConsistency(true);
        std::printf(" consistent %d", consistent ? 1 : 0);
    }
    std::printf("\n");
    if (options.loop)
        vmtools::printLoopStats(shown, options.loopIds);
    return 0;
}

int run(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    Options options;
    std::string path;
    // The options as the usage spells them: the one list of their names.
    static constexpr vmtools::Option kOptions[] = {{"-float"}, {"-shuffle", true}, {"-copy"},
                                                   {"-flip"},  {"-check"},         {"-loop", true}};
    const std::vector<std::string> words = vmtools::spelledArguments(argc, argv, kOptions);
    if (const std::string twice = vmtools::givenTwice(words, kOptions); !twice.empty())
        return usageError(twice);
    const int count = int(words.size());
    for (int i = 0; i < count; ++i) {
        const std::string& arg = words[std::size_t(i)];
        const vmtools::Option* option = vmtools::findOption(kOptions, arg);
        if (option && option->takesValue && i + 1 == count)
            return usageError(arg + " needs a value");
        if (arg == "-float") {
            options.useFloat = true;
        } else if (arg == "-copy") {
            options.copy = true;
        } else if (arg == "-flip") {
            options.flip = true;
        } else if (arg == "-check") {
            options.check = true;
        } else if (arg == "-loop") {
            const std::string& ids = words[std::size_t(++i)];
            if (!vmtools::parseLoopIds(ids, options.loopIds))
                return usageError("bad vertex ids " + quotedBytes(ids));
            if (vmtools::loopCorners(options.loopIds) < 3)
                return usageError("-loop needs three vertices or more to close a loop, not " +
                                  quotedBytes(ids));
            options.loop = true;
        } else if (arg == "-shuffle") {
            const std::string value = words[std::size_t(++i)];
            std::size_t used = 0;
            try {
                options.seed = std::stoull(value, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used == 0 || used != value.size() || value[0] == '-')
                return usageError("bad seed " + quotedBytes(value));
            options.shuffle = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError("unknown option " + shownBytes(arg));
        } else if (path.empty()) {
            path = arg;
        } else {
            return usageError("one FILE.obj only");
        }
    }
    if (path.empty())
        return usageError("the OBJ file FILE.obj is missing");
    // The file's name as the messages show it.
    const std::string shown = printableBytes(path);
    // The reader skips every line it does not know, so any other file would read as no faces.
    if (!endsWithIgnoreCase(path, ".obj")) {
        std::cerr << "surface-stats: cannot read " << shown
                  << ": surface-stats reads OBJ files (FILE.obj) only\n";
        return 1;
    }
    vmtools::setStep("reading " + shown);
    vmtools::ObjMesh mesh;
    std::string error;
    if (!vmtools::readObjSubset(path, mesh, error)) {
        std::cerr << "surface-stats: "
                  << (error.find(shown) == std::string::npos ? shown + ": " : "") << error << "\n";
        return 1;
    }
    if (mesh.triangles.empty()) {
        std::cerr << "surface-stats: " << shown << " holds no face (\"f\" line) of an OBJ file\n";
        return 1;
    }
    if (options.useFloat) {
        const std::string problem = beyondFloat(mesh);
        if (!problem.empty()) {
            std::cerr << "surface-stats: " << shown << ": " << problem << "\n";
            return 1;
        }
    }
    vmtools::setStep("building the surface of " + shown);
    return options.useFloat ? stats<float>(mesh, options, shown)
                            : stats<double>(mesh, options, shown);
}

}  // namespace

int main(int argc, char** argv)
{
    return vmtools::runTool("surface-stats", argc, argv, run);
}
