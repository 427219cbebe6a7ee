/*
 * Builds real OBJ meshes into surfaces, adds seeded corner normals and texture-atlas queues, and
 * prints a surface as text keyed only by ids, so two surfaces can be compared line by line.
 * idPicture writes the picture, firstDifference reports the first line that differs, and
 * foreignLink checks that every pointer reachable from a surface lands on that surface's own
 * elements. decorate draws from one seeded generator in iteration order, so equal surfaces with
 * equal seeds get equal decorations.
 */
#pragma once
// Real meshes built as surfaces, decorated with corner normals and atlas queues, and a picture of
// a surface written entirely by ids, for comparing a surface with its copies.

#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "realdata.h"
#include "surface/Surface.h"

namespace vmtest {

// Builds the OBJ file realdataDir()/mesh/name into s (vertex ids 0, 1, ... and triangles in file
// order), with boundary loops.
template <class T>
void buildRealMesh(const char* name, Vorn::Surface<T>& s)
{
    vmtools::ObjMesh mesh;
    std::string error;
    // A failed ASSERT returns from this function at once, so s may be left partly built. The test
    // itself stops only if the caller checks for a fatal failure.
    ASSERT_TRUE(
        vmtools::readObjSubset((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
        << error;
    // Vertex iterators are kept in file order, so OBJ face indices index v directly.
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    for (const auto& f : mesh.triangles)
        ASSERT_NE(s.addTriangle(v[f[0]], v[f[1]], v[f[2]]), s.trisEnd());
    s.buildBoundaries();
}

// Gives about a third of the corners a normal (some shared by two corners) and puts queues of
// one or two texture vertices on about a third of the triangle corners of two atlases.
template <class T>
void decorate(Vorn::Surface<T>& s, unsigned seed)
{
    std::mt19937 rng(seed);
    typename Vorn::Surface<T>::NormalIter shared = s.normalsEnd();
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        for (auto& h : e->second.halfEdges) {
            // About one half-edge in three gets a normal.
            if (rng() % 3 != 0)
                continue;
            // Half the time the normal made for the previous chosen corner is reused once and then
            // cleared, so no normal is shared by more than two corners.
            if (shared != s.normalsEnd() && rng() % 2 == 0) {
                s.setHalfEdgeNormal(&h, shared);
                shared = s.normalsEnd();
                continue;
            }
            // x runs from -3 to 3, y from 0 to 1 in steps of 0.25, and z is always 0.1, so the
            // vector is never zero.
            const T vec[3] = {T(rng() % 7) - 3, T(rng() % 5) * T(0.25), T(0.1)};
            shared = s.addNormal(vec);
            s.setHalfEdgeNormal(&h, shared);
        }
    }
    for (int a = 0; a < 2; ++a) {
        auto atlas = s.addTextureAtlas(unsigned(3 * a + 1));
        atlas->second.name = "atlas " + std::to_string(a);
        for (unsigned k = 0; k < 50; ++k) {
            Vorn::TexVertex<T> tv;
            tv.u = T(k) / 50;
            tv.v = T(rng() % 100) / 100;
            // Keys are 10k + a, so atlas 0 uses 0, 10, ..., 490 and atlas 1 uses 1, 11, ..., 491.
            // The lookup below rebuilds one of these keys.
            atlas->second.addTexVertex(tv, 10 * k + unsigned(a));
        }
        // Only interior half-edges get queues. About a third of them receive one or two
        // attachments, and the same texture vertex may be drawn twice.
        for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
            for (auto& h : e->second.halfEdges)
                if (!h.isBoundary && rng() % 3 == 0)
                    for (unsigned n = 1 + rng() % 2; n > 0; --n)
                        atlas->second.attachTexVertex(
                            &h, atlas->second.findTexVertex(10 * unsigned(rng() % 50) + a));
    }
}

// Each flag, when false, drops one part of the picture: the counters line, each vertex's
// half-edge, or boundary loop ids, which are then printed as *.
struct PictureOptions {
    bool counters = true;
    bool vertexHalfEdges = true;
    bool boundaryIds = true;
};

// Every element by id: positions, links, sides, corner normals, atlas queues and counts.
template <class T>
std::string idPicture(Vorn::Surface<T>& s, PictureOptions o = {})
{
    using S = Vorn::Surface<T>;
    std::ostringstream out;
    // 17 significant digits print any double exactly, so coordinates that differ in the last bit
    // still show up.
    out.precision(17);
    auto he = [&](const Vorn::HalfEdge<T>* h) {
        return h == nullptr ? std::string("-") : std::to_string(S::halfEdgeId(h));
    };
    if (o.counters)
        out << "counters " << s.getNextVertexId() << " " << s.getNextEdgeId() << " "
            << s.getNextTriangleId() << " " << s.getNextNormalId() << "\n";
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        out << "v" << v->first << " " << v->second.x << " " << v->second.y << " " << v->second.z;
        if (o.vertexHalfEdges)
            out << " " << he(v->second.halfEdge);
        out << "\n";
    }
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            out << "h" << he(&h) << " from " << h.vertex->first << " next " << he(h.next);
            if (h.isBoundary)
                out << " boundary "
                    << (o.boundaryIds && h.face != s.bdrysEnd() ? std::to_string(h.face->first)
                                                                : std::string("*"));
            else
                out << " face " << h.face->first;
            out << " normal "
                << (h.normal == S::nullNormal ? std::string("-") : std::to_string(h.normal->first))
                << "\n";
        }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        out << "t" << t->first << " " << he(t->second.halfEdge) << "\n";
    for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n)
        out << "n" << n->first << " " << n->second.nx << " " << n->second.ny << " " << n->second.nz
            << " " << n->second.refCount << "\n";
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a) {
        out << "atlas " << a->first << " " << a->second.name << "\n";
        // Queue lines are gathered in a set, so their order does not depend on how queues()
        // iterates. The order within each queue is kept.
        std::set<std::string> queues;
        for (const auto& [h, q] : a->second.queues()) {
            std::string line = "  q" + he(h);
            for (const auto& tv : q)
                line += " " + std::to_string(tv->first);
            queues.insert(line);
        }
        for (const auto& line : queues)
            out << line << "\n";
        // Texture vertices that nothing references are left out.
        for (auto tv = a->second.texVerticesBegin(); tv != a->second.texVerticesEnd(); ++tv)
            if (tv->second.refCount != 0)
                out << "  tv" << tv->first << " " << tv->second.u << " " << tv->second.v << " "
                    << tv->second.refCount << "\n";
    }
    return out.str();
}

// The first line where two pictures differ, both versions; empty when they are equal.
inline std::string firstDifference(const std::string& a, const std::string& b)
{
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    while (true) {
        // Reads one line from each text in lockstep. If one text runs out first, its side prints
        // as (end), so "x\ny" against "x" gives "y" vs "(end)".
        const bool ga = bool(std::getline(ia, la));
        const bool gb = bool(std::getline(ib, lb));
        if (!ga && !gb)
            return "";
        if (!ga || !gb || la != lb)
            return "\"" + (ga ? la : std::string("(end)")) + "\" vs \"" +
                   (gb ? lb : std::string("(end)")) + "\"";
    }
}

// The first link reachable from s that leads outside s, or an empty string.
template <class T>
std::string foreignLink(Vorn::Surface<T>& s)
{
    using S = Vorn::Surface<T>;
    // Addresses of every element stored in s. A link counts as foreign when it points anywhere
    // else.
    std::set<const void*> own;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges)
            own.insert(&h);
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        own.insert(&v->second);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        own.insert(&t->second);
    for (auto b = s.bdrysBegin(); b != s.bdrysEnd(); ++b)
        own.insert(&b->second);
    for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n)
        own.insert(&n->second);
    // A null pointer counts as inside.
    auto in = [&](const void* p) { return p == nullptr || own.count(p) != 0; };
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        if (!in(v->second.halfEdge))
            return "vertex " + std::to_string(v->first);
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            // h.edge must be the iterator s itself returns for that id.
            if (h.edge != s.findEdge(e->first) || !in(h.twin) || !in(h.next) ||
                !in(&h.vertex->second) || !in(&h.face->second) ||
                (h.normal != S::nullNormal && !in(&h.normal->second)))
                return "half-edge " + std::to_string(S::halfEdgeId(&h));
        }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        if (!in(t->second.halfEdge))
            return "triangle " + std::to_string(t->first);
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a) {
        // Each atlas must report s as its surface, and every queue key must be a half-edge of s.
        if (a->second.surface() != &s)
            return "atlas " + std::to_string(a->first);
        for (const auto& [h, q] : a->second.queues())
            if (!in(h))
                return "atlas key";
    }
    return "";
}

}  // namespace vmtest
