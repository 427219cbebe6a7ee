#pragma once
// The surface the TOM save tests save: four vertices with gapped ids, two triangles, vertex
// normals, two atlases sharing one image, a corner with two texture vertices, a transform, a
// metadata entry, landmarks and named loop sets.

#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "camera/AppSurface.h"
#include "image/Image.h"
#include "surface/RigidTransform.h"

namespace vmtest {

using Rgb = Vorn::RGB<unsigned char>;
using Point = Vorn::PointOnSurface<double>;

inline std::shared_ptr<Vorn::Image<Rgb>> picture(int w, int h, int seed)
{
    auto image = std::make_shared<Vorn::Image<Rgb>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->pixel(x, y) = Rgb((unsigned char)(x * 16 + seed), (unsigned char)(y * 30),
                                     (unsigned char)(seed * 40 + x * y));
    return image;
}

inline Point inTriangle(const Vorn::AppSurface<double>& s, unsigned id, double b0, double b1,
                        double b2)
{
    Point p;
    p.setInTriangle(s.findTriangle(id), Vorn::Vec3<double>(b0, b1, b2), true);
    return p;
}

// Four vertices with gapped ids, two triangles, vertex normals, two atlases sharing one image, a
// corner with two texture vertices, a transform, a metadata entry, landmarks on a vertex, an
// edge and inside a triangle, and named loop sets: a closed curve, isolated vertices, none.
struct Sample {
    Vorn::AppSurface<double> s;
    std::vector<boost::shared_ptr<Vorn::ImageA>> images;

    Sample()
    {
        const double p[4][3] = {{0, 0, 0.5}, {1, 0, 0.25}, {1, 1, 0}, {0, 1, 0.125}};
        const unsigned vid[4] = {0, 5, 7, 20};
        std::vector<Vorn::AppSurface<double>::VertexIter> v;
        for (int i = 0; i < 4; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<double>(p[i][0], p[i][1], p[i][2]), vid[i]));
        s.addTriangle(v[0], v[1], v[2], 3);
        s.addTriangle(v[0], v[2], v[3], 9);
        s.buildBoundaries();
        Vorn::fillVertexNormals(s);
        for (int i = 0; i < 3; ++i)
            images.emplace_back(new Vorn::Image<Rgb>(*picture(12 + 4 * i, 8, i)));
        auto a = s.addTextureAtlas(0);
        auto b = s.addTextureAtlas(2);
        a->second.name = "front";
        b->second.name = "back";
        a->second.images = {images[0], images[1]};
        b->second.images = {images[1], boost::shared_ptr<Vorn::ImageA>(), images[2]};
        auto tri = [&](unsigned id) { return s.findTriangle(id)->second; };
        unsigned k = 0;
        for (unsigned corner = 0; corner < 3; ++corner) {
            auto ta = a->second.addTexVertex({0.125 * corner, 0.25, images[corner % 2].get()},
                                             10 + 3 * corner);
            a->second.attachTexVertex(tri(3).halfEdge(corner), ta);
            auto tb = b->second.addTexVertex({0.5, 0.0625 * corner, images[1 + corner % 2].get()});
            b->second.attachTexVertex(tri(9).halfEdge(corner), tb);
            ++k;
        }
        // A second texture vertex on the first corner of triangle 9.
        auto extra = b->second.addTexVertex({0.75, 0.875, images[2].get()}, 40);
        b->second.attachTexVertex(tri(9).halfEdge(0), extra);
        s.setTransform({0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1, 1.5, -2, 3});
        s.metadata["scanner"] = "grid";

        Point mark;
        mark.setOnVertex(v[1]);
        s.setLandmark("corner", mark);
        mark.setOnEdge(tri(3).halfEdge(2), 0.5);
        s.setLandmark("diagonal", mark);
        s.setLandmark("inside", inTriangle(s, 9, 0.25, 0.25, 0.5));

        Vorn::LoopsOnSurface<double> closed;
        closed.setNextVertexId(s.getNextVertexId());
        closed.setNextEdgeId(s.getNextEdgeId());
        std::vector<Point> curve = {inTriangle(s, 9, 0.5, 0.25, 0.25),
                                    inTriangle(s, 9, 0.25, 0.5, 0.25),
                                    inTriangle(s, 9, 0.25, 0.25, 0.5)};
        curve.push_back(curve.front());
        closed.addPolyline(curve);
        int mode = 0;
        for (auto lv = closed.verticesBegin(); lv != closed.verticesEnd(); ++lv)
            closed.setVertexMode(lv, ++mode);
        s.setNamedLoops("closed", closed);
        Vorn::LoopsOnSurface<double> dots;
        dots.addVertex(inTriangle(s, 3, 0.5, 0.25, 0.25));
        dots.addVertex(inTriangle(s, 9, 0.125, 0.375, 0.5));
        s.setNamedLoops("dots", dots);
        s.setNamedLoops("empty", Vorn::LoopsOnSurface<double>());
    }
};

}  // namespace vmtest
