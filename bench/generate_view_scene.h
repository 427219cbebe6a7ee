/*
 * Builds one textured grid surface on the first call to scene() and keeps it for the whole run.
 * The constructor fills the texture, then the vertices and the atlas, and only then the triangles,
 * because addTriangle gives each corner a texture vertex in that atlas pointing at that texture.
 * Beside the surface it records each corner's position and texture coordinates triangle by
 * triangle, so a flat vertex array can draw the same triangles. camera() fits an orthographic
 * camera to the surface with the identity matrix.
 */
#pragma once
// The textured-view benchmark scene: a 708 x 708 vertex grid (999,698 triangles) over
// [0, 1]^2 with a gentle relief, one atlas with a 4096 x 4096 RGB texture (u = x, v = y), and
// the orthographic camera fitted to it at 2048 x 2048.

#include <array>
#include <cmath>

#include <boost/make_shared.hpp>

#include "view/GenerateView.h"
#include "view/Thumbnail.h"

namespace benchview {

constexpr int gridSide = 708;
constexpr int textureSide = 4096;
constexpr unsigned viewSide = 2048;

inline const std::array<float, 12>& identity()
{
    // A 3 x 3 identity followed by three zeros; the same matrix serves the thumbnail and the
    // camera fit.
    static const std::array<float, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return m;
}

struct Scene {
    Vorn::Surface<float> surface;
    Vorn::Surface<float>::AtlasIter atlas;
    boost::shared_ptr<Vorn::Image<Vorn::RGB<unsigned char>>> texture;
    std::vector<float> positions;  // x, y, z per corner, triangle by triangle
    std::vector<float> texCoords;  // u, v per corner

    Scene()
    {
        texture =
            boost::make_shared<Vorn::Image<Vorn::RGB<unsigned char>>>(textureSide, textureSide);
        // Channel values wrap through the cast to unsigned char: at x = 300, y = 0 red is 300,
        // stored as 44.
        for (int y = 0; y < textureSide; ++y)
            for (int x = 0; x < textureSide; ++x)
                texture->pixel(x, y) = Vorn::RGB<unsigned char>(
                    static_cast<unsigned char>(x ^ y), static_cast<unsigned char>(x + 3 * y),
                    static_cast<unsigned char>(y * 7));
        std::vector<Vorn::Surface<float>::VertexIter> v;
        for (int j = 0; j < gridSide; ++j)
            for (int i = 0; i < gridSide; ++i) {
                const float x = float(i) / (gridSide - 1);
                const float y = float(j) / (gridSide - 1);
                v.push_back(surface.addVertex(
                    Vorn::Vertex<float>(x, y, 0.05f * std::sin(9 * x) * std::cos(7 * y))));
            }
        atlas = surface.addTextureAtlas();
        atlas->second.images.push_back(texture);
        for (int j = 0; j + 1 < gridSide; ++j)
            for (int i = 0; i + 1 < gridSide; ++i) {
                // Cell (i, j) splits along its diagonal from a to a + 709: at i = j = 0 the
                // triangles are (0, 1, 709) and (0, 709, 708).
                const int a = j * gridSide + i;
                addTriangle(v[a], v[a + 1], v[a + gridSide + 1]);
                addTriangle(v[a], v[a + gridSide + 1], v[a + gridSide]);
            }
    }

    void addTriangle(Vorn::Surface<float>::VertexIter a, Vorn::Surface<float>::VertexIter b,
                     Vorn::Surface<float>::VertexIter c)
    {
        const auto t = surface.addTriangle(a, b, c);
        for (unsigned k = 0; k < 3; ++k) {
            // Each triangle gets three texture vertices of its own, so the flat arrays hold three
            // corners per triangle, 2,999,094 in all.
            auto* h = static_cast<Vorn::HalfEdge<float>*>(t->second.halfEdge(k));
            const auto& p = h->vertex->second;
            Vorn::TexVertex<float> tv;
            tv.u = p.x;
            tv.v = p.y;
            tv.image = texture.get();
            atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
            positions.insert(positions.end(), {p.x, p.y, p.z});
            texCoords.insert(texCoords.end(), {p.x, p.y});
        }
    }

    Vorn::OrthoCameraModel<float> camera(unsigned side = viewSide) const
    {
        Vorn::OrthoCameraModel<float> c;
        Vorn::setElevation(surface, c, side, side, identity());
        return c;
    }
};

inline Scene& scene()
{
    static Scene s;
    return s;
}

}  // namespace benchview
