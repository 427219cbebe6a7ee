/*
 * Checks, link by link, that a half-edge surface is consistent and returns a message for the first
 * broken rule. The edge pass checks each half-edge's twin, next and face cycle while it records
 * the outgoing half-edges per vertex and the uses per normal. The vertex pass then walks each fan
 * and compares it with those recorded sets, and later passes check that triangle, loop and normal
 * records point back. Passes run in a fixed order, and the first failure stops the walk.
 */
#pragma once
// Test-side walk of the invariants of a half-edge surface, written independently of the
// surface's own code.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FaceCounts.h"
#include "surface/Surface.h"

namespace vmtest {

// The first broken invariant of s, or an empty string. Boundary records are checked only when
// loops is true (after buildBoundaries).
template <class T>
std::string surfaceProblem(Vorn::Surface<T>& s, bool loops)
{
    using S = Vorn::Surface<T>;
    using HE = Vorn::HalfEdge<T>;
    std::ostringstream why;
    // Every half-edge grouped by its start vertex. The fan walk below must visit exactly this set.
    std::map<const Vorn::Vertex<T>*, std::set<const HE*>> outgoing;
    // Normal iterators have no ordering of their own, so the map orders them by normal id. It
    // counts the half-edges that name each normal, for comparison with refCount.
    std::map<typename S::NormalIter, std::uint64_t,
             bool (*)(const typename S::NormalIter&, const typename S::NormalIter&)>
        normalUse([](const typename S::NormalIter& a, const typename S::NormalIter& b) {
            return a->first < b->first;
        });
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        for (int i = 0; i < 2; ++i) {
            HE& h = e->second.halfEdges[i];
            if (h.edge != e || h.twin != &e->second.halfEdges[1 - i])
                return "edge " + std::to_string(e->first) + ": edge or twin link";
            if (h.next == nullptr)
                return "edge " + std::to_string(e->first) + ": null next";
            // h ends where its twin starts, so next must start there.
            if (h.next->vertex != h.twin->vertex)
                return "edge " + std::to_string(e->first) + ": next does not start at the end";
            outgoing[&h.vertex->second].insert(&h);
            if (h.normal != S::nullNormal)
                ++normalUse[h.normal];
            if (h.isBoundary) {
                if (loops) {
                    // With loops built, each boundary half-edge must name a loop record that has a
                    // half-edge. Without loops, its face may be bdrysEnd or an existing record.
                    if (h.face == s.bdrysEnd() || h.face->second.halfEdge == nullptr)
                        return "boundary half-edge without loop record";
                } else if (h.face != s.bdrysEnd() && s.findBoundary(h.face->first) != h.face) {
                    return "boundary half-edge with a foreign face";
                }
                const HE* g = &h;
                // The walk is capped at 100000 steps, so a next chain that never returns to h is
                // reported instead of looping forever.
                for (int k = 0; k < 100000; ++k) {
                    if (!g->isBoundary || g->face != h.face)
                        return "boundary loop mixes faces";
                    g = g->next;
                    if (g == &h)
                        break;
                }
                if (g != &h)
                    return "boundary loop does not close";
            } else {
                if (h.face == s.trisEnd() || s.findTriangle(h.face->first) != h.face)
                    return "interior half-edge without triangle";
                // An interior half-edge must close a three-step cycle inside one triangle, with no
                // boundary half-edge on the way.
                if (h.next->next->next != &h || h.next->face != h.face ||
                    h.next->next->face != h.face || h.next->isBoundary)
                    return "face cycle of triangle " + std::to_string(h.face->first);
            }
        }
        // A bare edge has both sides as boundary and is allowed. Two interior sides must belong to
        // different triangles.
        if (!e->second.halfEdges[0].isBoundary &&
            e->second.halfEdges[0].face == e->second.halfEdges[1].face)
            return "same triangle on both sides";
    }
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const auto it = outgoing.find(&v->second);
        HE* start = v->second.halfEdge;
        if (it == outgoing.end()) {
            if (start != nullptr)
                return "isolated vertex " + std::to_string(v->first) + " with a half-edge";
            continue;
        }
        if (start == nullptr || start->vertex != v)
            return "vertex " + std::to_string(v->first) + ": half-edge";
        std::set<const HE*> seen;
        HE* h = start;
        // Rotates about v through twin->next and stops on returning to start or on reaching a
        // half-edge from another vertex. Comparing the visited set with outgoing then shows that
        // each outgoing half-edge lies on one fan, seen once.
        do {
            if (!seen.insert(h).second)
                return "vertex " + std::to_string(v->first) + ": fan revisits a half-edge";
            // Unless the twin is a boundary, its next must stay in the twin's triangle, or the
            // rotation would jump between faces.
            if (!h->twin->isBoundary && h->twin->next->face != h->twin->face)
                return "vertex " + std::to_string(v->first) + ": fan step leaves its triangle";
            h = h->twin->next;
        } while (h != start && h->vertex == v);
        if (h != start || seen != it->second)
            return "vertex " + std::to_string(v->first) + ": fan does not cover its edges";
    }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        HE* h = t->second.halfEdge;
        if (h == nullptr || h->face != t || h->isBoundary)
            return "triangle " + std::to_string(t->first) + ": half-edge";
    }
    if (loops) {
        for (auto b = s.bdrysBegin(); b != s.bdrysEnd(); ++b)
            if (b->second.halfEdge == nullptr || b->second.halfEdge->face != b)
                return "loop record " + std::to_string(b->first);
    }
    // A normal that no half-edge names must have a refCount of 0.
    for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n) {
        const auto use = normalUse.find(n);
        const std::uint64_t count = use == normalUse.end() ? 0 : use->second;
        if (count != n->second.refCount)
            return "normal " + std::to_string(n->first) + ": reference count";
    }
    return why.str();
}

}  // namespace vmtest
