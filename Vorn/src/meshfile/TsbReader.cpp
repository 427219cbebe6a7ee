#include "meshfile/TsbReader.h"

#include <climits>
#include <cstring>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "image/Image.h"
#include "image/PixelTypes.h"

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

}  // namespace

template <class T>
bool loadTSB(const std::string& path, Surface<T>& surface, std::string& error)
{
    error.clear();
    BinaryFile file;
    if (!file.open(path)) {
        error = "could not open " + path;
        return false;
    }
    const std::string problem = "problem reading tsb file : " + path;
    char version[2] = {'0', '0'};
    file.read(version, std::min<std::uint64_t>(2, file.left()));
    if (version[0] != '0' || (version[1] != '2' && version[1] != '3')) {
        error = "unsupported version of tsb file : " + std::string(version, 2);
        return false;
    }
    std::uint32_t textLength = 0;
    if (!file.readU32(textLength) || !file.skip(textLength)) {
        error = problem;
        return false;
    }
    std::vector<std::uint32_t> polygons, texPolygons;
    std::uint32_t count = 0;
    if (!file.readU32(count)) {
        error = problem;
        return false;
    }
    if (!readTSBPolygons(file, count, indexWidth(count), polygons)) {
        error = "problem reading polygons";
        return false;
    }
    const std::uint32_t numPolygons = count;
    if (!file.readU32(count)) {
        error = problem;
        return false;
    }
    if (!readTSBPolygons(file, count, indexWidth(count), texPolygons)) {
        error = "problem reading texture polygons";
        return false;
    }
    // Arrays: each size checked against the bytes left before it is allocated.
    auto readArray = [&](std::uint64_t elementBytes, std::vector<unsigned char>& out) {
        std::uint32_t n = 0;
        if (!file.readU32(n) || std::uint64_t(n) * elementBytes > file.left())
            return false;
        out.resize(std::size_t(std::uint64_t(n) * elementBytes));
        return file.read(out.data(), out.size());
    };
    std::vector<unsigned char> texCoords, positions;
    if (!readArray(8, texCoords) || !readArray(12, positions)) {
        error = problem;
        return false;
    }
    std::uint8_t channels = 0;
    if (!file.readU8(channels)) {
        error = problem;
        return false;
    }
    if (channels != 1 && channels != 3) {
        error = "unexpected number of image components";
        return false;
    }
    std::uint32_t height = 0, width = 0;
    if (!file.readU32(height) || !file.readU32(width) || height > INT_MAX || width > INT_MAX ||
        std::uint64_t(height) * width * channels > file.left()) {
        error = problem;
        return false;
    }
    const auto atlas = surface.addTextureAtlas();
    if (atlas == surface.atlasesEnd()) {
        error = problem;
        return false;
    }
    std::vector<unsigned char> pixels(std::size_t(std::uint64_t(height) * width * channels));
    if (!file.read(pixels.data(), pixels.size())) {
        error = problem;
        return false;
    }
    const boost::shared_ptr<ImageA> image =
        channels == 1 ? makeImage<unsigned char>(pixels, int(width), int(height))
                      : makeImage<RGB<unsigned char>>(pixels, int(width), int(height));
    atlas->second.images.push_back(image);
    file.close();

    if (!texPolygons.empty() && texPolygons.size() != polygons.size()) {
        error = "unexpected number of texture polygons";
        return false;
    }
    const std::size_t numVertices = positions.size() / 12;
    std::vector<typename Surface<T>::VertexIter> vertices;
    vertices.reserve(numVertices);
    for (std::size_t i = 0; i < numVertices; ++i) {
        const unsigned char* p = &positions[12 * i];
        vertices.push_back(
            surface.addVertex(Vertex<T>(T(loadF32(p)), T(loadF32(p + 4)), T(loadF32(p + 8)))));
        if (vertices.back() == surface.vertsEnd()) {
            error = problem;
            return false;
        }
    }
    std::vector<typename Surface<T>::TriangleIter> triangles;
    std::vector<std::size_t> polygonStart;
    triangles.reserve(numPolygons);
    for (std::size_t at = 0; at < polygons.size(); at += polygons[at] + 1) {
        const std::uint32_t n = polygons[at];
        polygonStart.push_back(at);
        if (n != 3) {
            error = "non-triangular polygons found";
            triangles.push_back(surface.trisEnd());
            continue;
        }
        const std::uint32_t* idx = &polygons[at + 1];
        if (idx[0] >= numVertices || idx[1] >= numVertices || idx[2] >= numVertices) {
            error = "vertex index out of bounds";
            return false;
        }
        triangles.push_back(
            surface.addTriangle(vertices[idx[0]], vertices[idx[1]], vertices[idx[2]]));
    }
    const std::size_t numTex = texCoords.size() / 8;
    std::vector<typename TextureAtlas<T>::TexVertexIter> texVertices;
    texVertices.reserve(numTex);
    for (std::size_t j = 0; j < numTex; ++j) {
        TexVertex<T> tv;
        tv.u = T(loadF32(&texCoords[8 * j]));
        tv.v = T(loadF32(&texCoords[8 * j + 4]));
        tv.image = image.get();
        texVertices.push_back(atlas->second.addTexVertex(tv));
        if (texVertices.back() == atlas->second.texVerticesEnd()) {
            error = problem;
            return false;
        }
    }
    if (texPolygons.empty())
        return true;
    std::size_t at = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (at >= texPolygons.size()) {
            error = "problem in texture polygon data";
            return false;
        }
        const std::uint32_t m = texPolygons[at];
        if (triangles[i] != surface.trisEnd()) {
            if (m != 3) {
                error = "inconsistency in texture polygon data";
                return false;
            }
            const std::uint32_t* idx = &texPolygons[at + 1];
            if (idx[0] >= numTex || idx[1] >= numTex || idx[2] >= numTex) {
                error = "texture vertex index out of bounds";
                return false;
            }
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
    if (at != texPolygons.size()) {
        error = "problem in texture polygon data";
        return false;
    }
    return true;
}

template bool loadTSB(const std::string&, Surface<double>&, std::string&);
template bool loadTSB(const std::string&, Surface<float>&, std::string&);

}  // namespace Vorn
