#pragma once
// Small surfaces for the unit tests: vertices by index, and a fingerprint of every link by id
// that tells whether an operation changed anything.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "surface/Surface.h"

namespace vmtest {

template <class T>
struct SmallSurface {
    using S = Vorn::Surface<T>;
    S s;
    std::vector<typename S::VertexIter> v;

    explicit SmallSurface(int n = 6)
    {
        for (int i = 0; i < n; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<T>(T(i % 3), T(i / 3), T(i % 2))));
    }
    typename S::TriangleIter tri(int a, int b, int c) { return s.addTriangle(v[a], v[b], v[c]); }
};

// A disc of six triangles around vertex 0 (triangle i is 0, i + 1, i + 2 with the rim ids taken
// mod 6 from 1), with its boundary loop.
struct Disc {
    using S = Vorn::Surface<double>;
    S s;
    std::vector<S::VertexIter> v;
    std::vector<S::TriangleIter> t;

    Disc()
    {
        v.push_back(s.addVertex(Vorn::Vertex<double>(0, 0, 0)));
        for (int i = 0; i < 6; ++i)
            v.push_back(
                s.addVertex(Vorn::Vertex<double>(std::cos(i * 1.0472), std::sin(i * 1.0472), 0)));
        for (int i = 0; i < 6; ++i)
            t.push_back(s.addTriangle(v[0], v[1 + i], v[1 + (i + 1) % 6]));
        s.buildBoundaries();
    }
    unsigned edgeId(int a, int b) { return s.findHalfEdge(v[a], v[b])->edge->first; }
    // The outgoing half-edges of vertex i in fan order.
    std::vector<Vorn::HalfEdge<double>*> fan(int i)
    {
        std::vector<Vorn::HalfEdge<double>*> out;
        Vorn::HalfEdge<double>* h = v[i]->second.halfEdge;
        do {
            out.push_back(h);
            h = h->twin->next;
        } while (h != v[i]->second.halfEdge);
        return out;
    }
};

// Every id, counter and link of a surface, written by ids.
template <class T>
std::string fingerprint(Vorn::Surface<T>& s)
{
    using S = Vorn::Surface<T>;
    auto he = [&](const Vorn::HalfEdge<T>* h) {
        return h == nullptr ? std::string("-") : std::to_string(S::halfEdgeId(h));
    };
    std::string out = "counters " + std::to_string(s.getNextVertexId()) + " " +
                      std::to_string(s.getNextEdgeId()) + " " +
                      std::to_string(s.getNextTriangleId()) + " " +
                      std::to_string(s.getNextNormalId()) + "\n";
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        out += "v" + std::to_string(v->first) + " " + he(v->second.halfEdge) + "\n";
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            std::string face = h.face == s.bdrysEnd() ? "open" : std::to_string(h.face->first);
            out += "h" + he(&h) + " from " + std::to_string(h.vertex->first) + " next " +
                   he(h.next) + (h.isBoundary ? " boundary " : " face ") + face + "\n";
        }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        out += "t" + std::to_string(t->first) + " " + he(t->second.halfEdge) + "\n";
    for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n)
        out += "n" + std::to_string(n->first) + " " + std::to_string(n->second.refCount) + "\n";
    return out;
}

}  // namespace vmtest
