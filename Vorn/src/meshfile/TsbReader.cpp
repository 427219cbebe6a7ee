#include "meshfile/TsbReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "image/Image.h"
#include "image/PixelTypes.h"
#include "meshfile/CornerFans.h"
#include "platform/PrintableBytes.h"
#include "platform/TextLines.h"

namespace Vorn {

bool readTSBPolygons(BinaryFile& file, std::uint32_t count, int indexBytes,
                     std::vector<std::uint32_t>& flat)
{
    flat.clear();
    unsigned char b[4];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t n = 0;
        if (!file.readU8(n) || n < 3)
            return false;
        flat.push_back(n);
        for (unsigned k = 0; k < n; ++k) {
            if (!file.read(b, std::uint64_t(indexBytes)))
                return false;
            flat.push_back(indexBytes == 4 ? loadU32(b) : std::uint32_t(b[0] | b[1] << 8));
        }
    }
    return true;
}

namespace {

int indexWidth(std::uint32_t count)
{
    return count > 65534 ? 4 : 2;
}

// w x h image of P from rows of bytes, the file's first row at y = 0.
template <class P>
boost::shared_ptr<ImageA> makeImage(const std::vector<unsigned char>& bytes, int w, int h)
{
    auto image = boost::shared_ptr<Image<P>>(new Image<P>(w, h));
    constexpr std::size_t c = sizeof(P);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(&image->pixel(x, y), &bytes[(std::size_t(y) * std::size_t(w) + x) * c], c);
    return image;
}

// One load: the file's parts as they are read, then the records they become. Each phase gives
// false with error set, and leaves what the phases before it added to the surface.
template <class T>
class TsbLoad {
public:
    TsbLoad(const std::string& path, Surface<T>& surface, std::string& error)
        : path(path),
          problem("problem reading tsb file : " + printableBytes(path)),
          surface(surface),
          error(error)
    {}

    bool open();
    bool readVersionAndText();
    bool readPolygons();
    bool readCoordinates();
    bool readImage();
    bool texPolygonCountMatches();
    bool addVertices();
    bool addTriangles();
    bool addTexVertices();
    bool attachTexPolygons();
    // The warnings of a load that succeeds, one line.
    void warn();

private:
    // Positions are three 4-byte floats, texture coordinates two.
    std::size_t vertexCount() const { return positions.size() / 12; }
    std::size_t texVertexCount() const { return texCoords.size() / 8; }
    bool fail(const std::string& message)
    {
        error = message;
        return false;
    }

    const std::string& path;
    const std::string problem;
    Surface<T>& surface;
    std::string& error;
    BinaryFile file;
    std::vector<std::uint32_t> polygons, texPolygons;
    std::vector<unsigned char> texCoords, positions;
    typename Surface<T>::AtlasIter atlas;
    boost::shared_ptr<ImageA> image;
    std::vector<typename Surface<T>::VertexIter> vertices;
    std::vector<typename Surface<T>::TriangleIter> triangles;
    std::vector<std::size_t> polygonStart;
    std::vector<typename TextureAtlas<T>::TexVertexIter> texVertices;
    bool nonTriangular = false;
    std::uint64_t notFiniteVertices = 0, notFiniteTriangles = 0;
};

template <class T>
bool TsbLoad<T>::open()
{
    std::string reason;
    if (!file.open(path, &reason))
        return fail("could not open " + printableBytes(path) + reason);
    return true;
}

// Versions 02 and 03 only; the text block that follows is not used.
template <class T>
bool TsbLoad<T>::readVersionAndText()
{
    char version[2] = {'0', '0'};
    file.read(version, std::min<std::uint64_t>(2, file.left()));
    if (version[0] != '0' || (version[1] != '2' && version[1] != '3'))
        return fail("unsupported version of tsb file : " + printableBytes(std::string(version, 2)));
    std::uint32_t textLength = 0;
    if (!file.readU32(textLength) || !file.skip(textLength))
        return fail(problem);
    return true;
}

// The polygon list, then the texture polygon list, each with its own index width.
template <class T>
bool TsbLoad<T>::readPolygons()
{
    std::uint32_t count = 0;
    if (!file.readU32(count))
        return fail(problem);
    if (!readTSBPolygons(file, count, indexWidth(count), polygons))
        return fail("problem reading polygons");
    if (!file.readU32(count))
        return fail(problem);
    if (!readTSBPolygons(file, count, indexWidth(count), texPolygons))
        return fail("problem reading texture polygons");
    return true;
}

// Texture coordinates and positions: each size checked against the bytes left before it is
// allocated.
template <class T>
bool TsbLoad<T>::readCoordinates()
{
    auto readArray = [&](std::uint64_t elementBytes, std::vector<unsigned char>& out) {
        std::uint32_t n = 0;
        if (!file.readU32(n) || std::uint64_t(n) * elementBytes > file.left())
            return false;
        out.resize(std::size_t(std::uint64_t(n) * elementBytes));
        return file.read(out.data(), out.size());
    };
    if (!readArray(8, texCoords) || !readArray(12, positions))
        return fail(problem);
    return true;
}

// The embedded image goes into a new atlas of the surface; the file is done with after it.
template <class T>
bool TsbLoad<T>::readImage()
{
    std::uint8_t channels = 0;
    if (!file.readU8(channels))
        return fail(problem);
    if (channels != 1 && channels != 3)
        return fail("unexpected number of image components");
    std::uint32_t height = 0, width = 0;
    if (!file.readU32(height) || !file.readU32(width) || height > INT_MAX || width > INT_MAX ||
        std::uint64_t(height) * width * channels > file.left())
        return fail(problem);
    atlas = surface.addTextureAtlas();
    if (atlas == surface.atlasesEnd())
        return fail(problem);
    // An image without pixels can texture nothing (and no file could store it): refused when
    // anything refers to it, else left out.
    if (std::uint64_t(height) * width == 0) {
        if (!texPolygons.empty() || !texCoords.empty())
            return fail("the embedded texture image is " + std::to_string(width) + " x " +
                        std::to_string(height) + ": it holds no pixels");
        file.close();
        return true;
    }
    std::vector<unsigned char> pixels(std::size_t(std::uint64_t(height) * width * channels));
    if (!file.read(pixels.data(), pixels.size()))
        return fail(problem);
    image = channels == 1 ? makeImage<unsigned char>(pixels, int(width), int(height))
                          : makeImage<RGB<unsigned char>>(pixels, int(width), int(height));
    atlas->second.images.push_back(image);
    file.close();
    return true;
}

// Texture polygons, when there are any, pair with the polygons one to one.
template <class T>
bool TsbLoad<T>::texPolygonCountMatches()
{
    if (!texPolygons.empty() && texPolygons.size() != polygons.size())
        return fail("unexpected number of texture polygons");
    return true;
}

template <class T>
bool TsbLoad<T>::addVertices()
{
    const std::size_t numVertices = vertexCount();
    vertices.reserve(numVertices);
    for (std::size_t i = 0; i < numVertices; ++i) {
        const unsigned char* p = &positions[12 * i];
        const float x = loadF32(p), y = loadF32(p + 4), z = loadF32(p + 8);
        // A position that is not finite has no place on the surface: its slot stays empty, and
        // the triangles that use it are dropped.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            ++notFiniteVertices;
            vertices.push_back(surface.vertsEnd());
            continue;
        }
        vertices.push_back(surface.addVertex(Vertex<T>(T(x), T(y), T(z))));
        if (vertices.back() == surface.vertsEnd())
            return fail(problem);
    }
    return true;
}

// One triangle per polygon of three corners; a larger polygon, and a triangle with a corner left
// out, is skipped (its slot kept, so texture polygons still pair by position) and leaves a
// warning in error. The polygons are taken up to the first index out of bounds, which fails the
// load after them; each further fan of a vertex among their triangles takes a copy of the vertex
// (its index rewritten in the polygon, so that texture corners still pair by vertex).
template <class T>
bool TsbLoad<T>::addTriangles()
{
    const std::size_t numVertices = vertexCount();
    const auto end = surface.vertsEnd();
    auto placeable = [&](const std::uint32_t* idx) {
        return vertices[idx[0]] != end && vertices[idx[1]] != end && vertices[idx[2]] != end;
    };
    std::vector<TriangleCorners> corners;
    std::vector<std::size_t> cornersAt;
    bool outOfBounds = false;
    for (std::size_t at = 0; at < polygons.size(); at += polygons[at] + 1) {
        const std::uint32_t* idx = &polygons[at + 1];
        if (polygons[at] == 3 &&
            (idx[0] >= numVertices || idx[1] >= numVertices || idx[2] >= numVertices)) {
            outOfBounds = true;
            break;
        }
        polygonStart.push_back(at);
        if (polygons[at] == 3 && placeable(idx)) {
            corners.push_back({idx[0], idx[1], idx[2]});
            cornersAt.push_back(at + 1);
        }
    }
    for (const std::uint32_t v : separateFans(corners, std::uint32_t(numVertices))) {
        const Vertex<T>& p = vertices[v]->second;
        vertices.push_back(surface.addVertex(Vertex<T>(p.x, p.y, p.z)));
        if (vertices.back() == end)
            return fail(problem);
    }
    for (std::size_t i = 0; i < corners.size(); ++i)
        std::copy(corners[i].begin(), corners[i].end(), polygons.begin() + cornersAt[i]);
    triangles.reserve(polygonStart.size());
    for (const std::size_t at : polygonStart) {
        const std::uint32_t* idx = &polygons[at + 1];
        if (polygons[at] != 3) {
            nonTriangular = true;
            triangles.push_back(surface.trisEnd());
        } else if (!placeable(idx)) {
            ++notFiniteTriangles;
            triangles.push_back(surface.trisEnd());
        } else {
            triangles.push_back(
                surface.addTriangle(vertices[idx[0]], vertices[idx[1]], vertices[idx[2]]));
        }
    }
    if (outOfBounds)
        return fail("vertex index out of bounds");
    warn();
    return true;
}

template <class T>
void TsbLoad<T>::warn()
{
    std::string text;
    if (nonTriangular)
        text = "non-triangular polygons found";
    if (notFiniteVertices != 0)
        text += (text.empty() ? "" : "; ") + std::to_string(notFiniteVertices) +
                " vertices that are not finite dropped with the " +
                std::to_string(notFiniteTriangles) + " triangles that use them";
    error = text;
}

template <class T>
bool TsbLoad<T>::addTexVertices()
{
    const std::size_t numTex = texVertexCount();
    texVertices.reserve(numTex);
    for (std::size_t j = 0; j < numTex; ++j) {
        TexVertex<T> tv;
        tv.u = T(loadF32(&texCoords[8 * j]));
        tv.v = T(loadF32(&texCoords[8 * j + 4]));
        tv.image = image.get();
        texVertices.push_back(atlas->second.addTexVertex(tv));
        if (texVertices.back() == atlas->second.texVerticesEnd())
            return fail(problem);
    }
    return true;
}

// The texture polygon of every triangle that was added gives its corners' texture vertices.
template <class T>
bool TsbLoad<T>::attachTexPolygons()
{
    if (texPolygons.empty())
        return true;
    const std::size_t numTex = texVertexCount();
    std::size_t at = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (at >= texPolygons.size())
            return fail("problem in texture polygon data");
        const std::uint32_t m = texPolygons[at];
        if (triangles[i] != surface.trisEnd()) {
            if (m != 3)
                return fail("inconsistency in texture polygon data");
            const std::uint32_t* idx = &texPolygons[at + 1];
            if (idx[0] >= numTex || idx[1] >= numTex || idx[2] >= numTex)
                return fail("texture vertex index out of bounds");
            // Corner k of the polygon takes the k-th texture vertex, matched by vertex (the
            // surface may have stored the corners in another order).
            const std::uint32_t* corners = &polygons[polygonStart[i] + 1];
            HalfEdge<T>* h = triangles[i]->second.halfEdge;
            for (int side = 0; side < 3; ++side, h = h->next) {
                int k = 0;
                while (k < 2 && vertices[corners[k]] != h->vertex)
                    ++k;
                atlas->second.attachTexVertexFirst(h, texVertices[idx[k]]);
            }
        }
        at += std::size_t(m) + 1;
    }
    if (at != texPolygons.size())
        return fail("problem in texture polygon data");
    return true;
}

}  // namespace

template <class T>
bool loadTSB(const std::string& path, Surface<T>& surface, std::string& error)
{
    error.clear();
    TsbLoad<T> load(path, surface, error);
    return load.open() && load.readVersionAndText() && load.readPolygons() &&
           load.readCoordinates() && load.readImage() && load.texPolygonCountMatches() &&
           load.addVertices() && load.addTriangles() && load.addTexVertices() &&
           load.attachTexPolygons();
}

template bool loadTSB(const std::string&, Surface<double>&, std::string&);
template bool loadTSB(const std::string&, Surface<float>&, std::string&);

}  // namespace Vorn
