// libFuzzer target: a point record read against a small fixed surface (a fan of six triangles
// round one vertex, with a border). Whatever the bytes, load ends without reading out of bounds,
// and a point it accepts names only elements of the surface.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "loops/PointOnSurface.h"

namespace {

Vorn::Surface<double>& fixedSurface()
{
    static Vorn::Surface<double>* s = [] {
        auto* surface = new Vorn::Surface<double>();
        std::vector<Vorn::Surface<double>::VertexIter> v;
        v.push_back(surface->addVertex(Vorn::Vertex<double>(0, 0, 0)));
        for (int k = 0; k < 6; ++k)
            v.push_back(surface->addVertex(Vorn::Vertex<double>(k % 3, k / 3, k % 2)));
        for (int k = 0; k < 5; ++k)
            surface->addTriangle(v[0], v[1 + k], v[2 + k]);
        surface->buildBoundaries();
        return surface;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const Vorn::Surface<double>& s = fixedSurface();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Vorn::PointOnSurface<double> p;
    if (!p.load(in, s))
        return 0;
    if (p.onVertex && s.findVertex(p.vertex->first) != p.vertex)
        std::abort();
    if (p.onEdge && s.findEdge(p.halfEdge->edge->first) != p.halfEdge->edge)
        std::abort();
    if (p.inTriangle && s.findTriangle(p.triangle->first) != p.triangle)
        std::abort();
    std::ostringstream text;
    text << p;
    (void)p.position();
    (void)p.isConsistentWith(s);
    return 0;
}
