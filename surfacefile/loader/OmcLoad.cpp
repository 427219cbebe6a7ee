#include "surfacefile/loader/OmcLoad.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "codec/JpegFile.h"
#include "meshfile/GridSurface.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "surface/RigidTransform.h"
#include "surface/SurfaceEdit.h"
#include "surfacefile/tom/OmcReader.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The grid's problem, or an empty text. A width of 0 is an empty scan; otherwise the surface
// needs two columns, a row and a height for every sample, and spacings and a height scale that
// are numbers (one that is not would leave no sample anywhere).
std::string gridProblem(const OMC::Header& header, std::size_t heights)
{
    if (header.width < 0 || header.rows < 0 || header.width == 1 ||
        (header.width > 1 && header.rows < 1))
        return "unsupported grid size";
    if (heights < std::size_t(header.width) * std::size_t(header.rows))
        return "too few heights for the grid";
    const struct {
        float value;
        const char* name;
    } scales[] = {{header.spacingX, "column spacing"},
                  {header.spacingY, "row spacing"},
                  {header.heightScale, "height scale"}};
    for (const auto& scale : scales)
        if (!std::isfinite(scale.value))
            return std::string("value that is not finite in the header's ") + scale.name;
    return std::string();
}

// The decoded texture, its first row the image's top row; null with error on failure. A warning
// of libjpeg names the scan's texture block, as a TOM file's names its chunk.
std::shared_ptr<Vorn::ImageA> decodeTexture(const std::string& bytes, const std::string& path,
                                            std::string& error)
{
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned code = 10;  // 8-bit RGB
    std::string message;
    bool decoded = false;
    {
        LibraryWarnings warnings;
        decoded = decodeJpegMemory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), &pixels, &width, &height,
                                   &code, &message);
        writeLibraryWarnings("JPEG texture block in " + printableBytes(path), warnings.lines);
    }
    if (!decoded) {
        error = "failed to load texture data, the reason was: \"" + message + "\"";
        return nullptr;
    }
    using Pixel = Vorn::RGB<unsigned char>;
    Vorn::Image<Pixel> image(static_cast<int>(width), static_cast<int>(height));
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* row = pixels.data() + std::size_t(y) * width * 3;
        for (unsigned x = 0; x < width; ++x)
            image.pixel(int(x), int(height - 1 - y)) =
                Pixel(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    return std::shared_ptr<Vorn::ImageA>(image.clone());
}

template <class T>
bool loadScan(const std::string& path, Vorn::AppSurface<T>& surface, std::string& error)
{
    std::unique_ptr<std::FILE, FileCloser> file(fopen_utf8(path, "rb"));
    if (!file) {
        error = "failed to open " + printableBytes(path) + " for reading" + openFailure(errno);
        return false;
    }
    OMC::Reader reader(file.get());
    if (reader.failed) {
        error = reader.errors;
        return false;
    }
    const OMC::Header& header = *reader.header;
    const std::string problem = gridProblem(header, reader.heights.size());
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    surface.clear();
    const int width = header.width;
    const int rows = header.rows;

    Vorn::HeightMap<float, float> heightMap;
    heightMap.resize(width, rows);
    heightMap.xScale = header.spacingX;
    heightMap.yScale = header.spacingY;
    heightMap.zScale = 1;
    Vorn::PointGrid<T> grid(boost::extents[width][rows]);
    const Vorn::TexCoordGrid<T> texCoords;

    std::shared_ptr<Vorn::ImageA> texture;
    if (!reader.textureData.empty()) {
        texture = decodeTexture(reader.textureData, path, error);
        if (!texture)
            return false;
    }
    // A sample whose place is not finite (a height or a spacing times its index beyond float
    // range) is missing: it stands in the grid at an infinite height, so that the cells around it
    // are split along the diagonal that keeps a triangle of finite corners, and it goes with its
    // triangles before the normals are taken.
    const T infinite = std::numeric_limits<T>::infinity();
    bool missing = false;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < width; ++i) {
            const float h = reader.heights[std::size_t(j) * std::size_t(width) + std::size_t(i)];
            const float x = static_cast<float>(i) * header.spacingX;
            const float y = static_cast<float>(j) * header.spacingY;
            if (std::isfinite(x) && std::isfinite(y) && std::isfinite(h)) {
                grid[i][j] = Vorn::SVector<3, T>(T(x), T(y), T(h));
            } else {
                grid[i][j] = Vorn::SVector<3, T>(T(0), T(0), infinite);
                missing = true;
            }
            heightMap.pixel(i, j) = h;
        }
    }
    if (texture)
        heightMap.addNamedImage("Texture", texture);

    Vorn::createSurfaceFromGrid(surface, grid, texCoords, !missing);
    if (missing) {
        // Only the stand-ins lie beyond the largest finite value.
        Vorn::removeVerticesBeyondZ(surface, std::numeric_limits<T>::max());
        Vorn::fillVertexNormals(surface);
    }
    surface.setHeightMap(heightMap);
    Vorn::removeVerticesBeyondZ(surface, T(30));
    // The removal leaves the boundary loops stale: rebuilt with the rest of the derived data.
    surface.surfaceModified();
    return true;
}

}  // namespace

namespace Vorn {

bool loadOMC(const std::string& path, AppSurface<double>& surface, std::string& error)
{
    return loadScan(path, surface, error);
}

bool loadOMC(const std::string& path, AppSurface<float>& surface, std::string& error)
{
    return loadScan(path, surface, error);
}

}  // namespace Vorn
