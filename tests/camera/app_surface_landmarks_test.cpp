// Landmarks, their selection and named loop sets of a capture surface: the signals each member
// emits, copies and assignment re-made on the new surface's elements, carrying landmarks over by
// id and by nearest point (against brute force on a remeshed real mesh), and the checks.

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include "../search/SearchOracle.h"
#include "AppSurfaceFixture.h"

namespace {

using vmtest::addGrid;
using vmtest::expectPointIn;
using vmtest::SignalLog;

template <class T>
class AppSurfaceLandmarks : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(AppSurfaceLandmarks, Precisions);

template <class T>
using Point = Vorn::PointOnSurface<T>;
template <class T>
using Vec = typename Point<T>::Vec;

// Vertex (i, j) of a grid of n x n squares made by addGrid.
template <class T>
typename Vorn::Surface<T>::VertexIter gridVertex(const Vorn::Surface<T>& s, unsigned n, unsigned i,
                                                 unsigned j)
{
    return s.findVertex(j * (n + 1) + i);
}

template <class T>
Point<T> onVertex(typename Vorn::Surface<T>::VertexIter v)
{
    Point<T> p;
    p.setOnVertex(v);
    return p;
}

template <class T>
Point<T> onEdge(Vorn::HalfEdge<T>* h, T t)
{
    Point<T> p;
    p.setOnEdge(h, t);
    return p;
}

template <class T>
Point<T> inTriangle(typename Vorn::Surface<T>::TriangleIter tri, T b0, T b1, T b2)
{
    Point<T> p;
    p.setInTriangle(tri, Vec<T>(b0, b1, b2), true);
    return p;
}

// A closed loop through grid vertices (1, 1), (2, 1), (2, 2), (1, 2) of a grid of n squares.
template <class T>
Vorn::LoopsOnSurface<T> squareLoop(const Vorn::Surface<T>& s, unsigned n)
{
    std::vector<Point<T>> points = {
        onVertex<T>(gridVertex(s, n, 1, 1)), onVertex<T>(gridVertex(s, n, 2, 1)),
        onVertex<T>(gridVertex(s, n, 2, 2)), onVertex<T>(gridVertex(s, n, 1, 2)),
        onVertex<T>(gridVertex(s, n, 1, 1))};
    Vorn::LoopsOnSurface<T> loops;
    loops.addPolyline(points);
    return loops;
}

// A 3 x 3 grid with landmarks a (on a vertex), b (on an edge), c (in a triangle), b selected, a
// named loop set "square" and one cache entry.
template <class T>
struct Marked {
    static constexpr unsigned n = 3;
    Vorn::AppSurface<T> s;

    Marked()
    {
        addGrid<T>(s, n);
        s.setName("marked");
        s.setLandmark("a", onVertex<T>(gridVertex(s, n, 1, 1)));
        s.setLandmark("b", onEdge<T>(edge(1, 0, 2, 0), T(0.25)));
        s.setLandmark("c", inTriangle<T>(s.findTriangle(4), T(0.2), T(0.3), T(0.5)));
        s.selectLandmark("b");
        s.setNamedLoops("square", squareLoop(s, n));
        s.cache()[1] = 1.0;
    }
    Vorn::HalfEdge<T>* edge(unsigned i0, unsigned j0, unsigned i1, unsigned j1) const
    {
        return s.findHalfEdge(gridVertex(s, n, i0, j0), gridVertex(s, n, i1, j1));
    }
};

TYPED_TEST(AppSurfaceLandmarks, SignalTable)
{
    using T = TypeParam;
    using S = Vorn::AppSurface<T>;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Other surfaces the rows take landmarks from: a copy of the marked surface with one landmark
    // more (same ids), and a 4 x 4 grid whose landmark a is on vertex 5 (also a vertex of the 3 x 3
    // grid) and z on vertex (4, 4), sqrt 2 from the 3 x 3 grid's corner, an id the 3 x 3 grid
    // lacks.
    Marked<T> base;
    S copy(base.s);
    copy.setLandmark("e", onVertex<T>(gridVertex(copy, 3, 0, 0)));
    S larger;
    addGrid<T>(larger, 4);
    larger.setLandmark("a", onVertex<T>(larger.findVertex(5)));
    larger.setLandmark("z", onVertex<T>(gridVertex(larger, 4, 4, 4)));

    const std::vector<vmtest::SignalRow<T>> rows = {
        {"setLandmark of a new name",
         [](S& s) { s.setLandmark("d", onVertex<T>(s.findVertex(0))); },
         {"landmarks n=4 sel=1"}},
        {"setLandmark of an existing name",
         [](S& s) { s.setLandmark("b", *s.landmark("a")); },
         {"moved b"}},
        {"removeLandmark of a selected name",
         [](S& s) { s.removeLandmark("b"); },
         {"landmarks n=2 sel=0"}},
        {"removeLandmark of a missing name",
         [](S& s) { s.removeLandmark("zz"); },
         {"landmarks n=3 sel=1"}},
        {"clearLandmarks twice",
         [](S& s) {
             s.clearLandmarks();
             s.clearLandmarks();
         },
         {"landmarks n=0 sel=0", "landmarks n=0 sel=0"}},
        {"selection",
         [](S& s) {
             s.selectLandmark("a");
             s.selectLandmark("zz");
             s.deselectLandmark("b");
             s.deselectLandmark("zz");
             s.clearLandmarkSelection();
         },
         {}},
        {"lookups and checks",
         [](S& s) {
             s.landmark("a");
             s.landmarkNames();
             s.sortedSelectedLandmarks();
             s.checkLandmarks();
             s.checkNamedLoops();
         },
         {}},
        {"named loop sets",
         [](S& s) {
             s.setNamedLoops("other", s.namedLoops("square"));
             s.removeNamedLoops("square");
             s.clearNamedLoops();
         },
         {}},
        {"rebaseLandmarksFrom a copy, in name order",
         [&copy](S& s) { s.rebaseLandmarksFrom(copy); },
         {"moved a", "moved b", "moved c", "landmarks n=4 sel=1"}},
        {"transferLandmarks within reach",
         [&larger](S& s) { s.transferLandmarks(larger, 2); },
         {"moved a", "landmarks n=4 sel=1"}},
        {"transferLandmarks out of reach",
         [&larger](S& s) { s.transferLandmarks(larger, 1); },
         {"moved a"}},
        {"transferLandmarks with NaN reach",
         [&larger, nan](S& s) { s.transferLandmarks(larger, nan); },
         {"moved a"}},
        {"setTransform: slots see the old cache",
         [](S& s) {
             s.setTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
             s.setTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
         },
         {"transform cache=1"}},
        {"clear", [](S& s) { s.clear(); }, {"surface"}},
        {"notifications",
         [](S& s) {
             s.surfaceModified();
             s.geometryUpdated(nullptr);
             s.texturesModified();
         },
         {"surface", "surface", "surface"}},
        // The landmarks come in one by one, while the selection is still the target's own.
        {"assign",
         [&copy](S& s) { s.assign(copy); },
         {"landmarks n=1 sel=1", "landmarks n=2 sel=1", "landmarks n=3 sel=1",
          "landmarks n=4 sel=1"}},
        {"assign to itself", [](S& s) { s.assign(s); }, {}},
        {"copy construction", [](S& s) { S c(s); }, {}},
    };
    vmtest::expectSignalRows<Marked<T>>(rows);
}

TYPED_TEST(AppSurfaceLandmarks, MovedSlotSeesTheNewPointAndTheName)
{
    using T = TypeParam;
    Marked<T> m;
    const Point<T> to = *m.s.landmark("c");
    std::vector<std::string> names;
    bool sawNewPoint = false;
    m.s.connectLandmarkMoved([&](std::string name) {
        names.push_back(name);
        sawNewPoint = *m.s.landmark(name) == to;
    });
    m.s.setLandmark("a", to);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_TRUE(sawNewPoint);
}

TYPED_TEST(AppSurfaceLandmarks, LandmarksAndSelection)
{
    using T = TypeParam;
    Marked<T> m;
    Vorn::AppSurface<T>& s = m.s;
    const Vorn::AppSurface<T>& cs = s;
    EXPECT_EQ(s.numLandmarks(), 3u);
    EXPECT_EQ(s.landmarkNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s.landmark("zz"), nullptr);
    EXPECT_EQ(cs.landmark("zz"), nullptr);
    ASSERT_NE(cs.landmark("a"), nullptr);
    EXPECT_EQ(cs.landmark("a"), &s.landmarks().at("a"));
    EXPECT_EQ(s.landmark("b")->t, T(0.25));

    // Selection keeps the order of selecting, each name once, only names of landmarks.
    s.selectLandmark("a");
    s.selectLandmark("b");
    s.selectLandmark("zz");
    EXPECT_EQ(s.selectedLandmarks(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(s.sortedSelectedLandmarks(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.selectedLandmarkSet(), (std::set<std::string>{"a", "b"}));
    s.deselectLandmark("zz");
    s.deselectLandmark("b");
    EXPECT_EQ(s.selectedLandmarks(), std::vector<std::string>{"a"});
    s.selectLandmark("c");
    s.removeLandmark("a");
    EXPECT_EQ(s.selectedLandmarks(), std::vector<std::string>{"c"});
    EXPECT_EQ(s.landmarkNames(), (std::vector<std::string>{"b", "c"}));
    s.clearLandmarkSelection();
    EXPECT_TRUE(s.selectedLandmarks().empty());
    EXPECT_EQ(s.numLandmarks(), 2u);
    s.selectLandmark("b");
    s.clearLandmarks();
    EXPECT_TRUE(s.selectedLandmarks().empty());
    EXPECT_EQ(s.numLandmarks(), 0u);
}

TYPED_TEST(AppSurfaceLandmarks, NamedLoopSets)
{
    using T = TypeParam;
    Marked<T> m;
    Vorn::AppSurface<T>& s = m.s;
    EXPECT_TRUE(s.hasNamedLoops("square"));
    EXPECT_FALSE(s.hasNamedLoops("zz"));
    try {
        s.namedLoops("zz");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }

    // Setting an existing name replaces its set; names come once each, in ascending order.
    Vorn::LoopsOnSurface<T> one;
    std::vector<Point<T>> two = {onVertex<T>(s.findVertex(0)), onVertex<T>(s.findVertex(1))};
    one.addPolyline(two);
    s.setNamedLoops("b-open", one);
    s.setNamedLoops("a-square", s.namedLoops("square"));
    s.setNamedLoops("square", one);
    EXPECT_EQ(s.namedLoopNames(), (std::vector<std::string>{"a-square", "b-open", "square"}));
    EXPECT_EQ(s.namedLoops("square").edgeCount(), 1u);
    EXPECT_EQ(s.namedLoops("a-square").edgeCount(), 4u);
    EXPECT_EQ(s.namedLoopSets().size(), 3u);
    s.removeNamedLoops("b-open");
    s.removeNamedLoops("zz");
    EXPECT_EQ(s.namedLoopNames(), (std::vector<std::string>{"a-square", "square"}));
    s.clearNamedLoops();
    EXPECT_TRUE(s.namedLoopNames().empty());
}

TYPED_TEST(AppSurfaceLandmarks, CheckNamedLoops)
{
    using T = TypeParam;
    Marked<T> m;
    Vorn::AppSurface<T>& s = m.s;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(s.checkNamedLoops());
    s.clearNamedLoops();
    EXPECT_TRUE(s.checkNamedLoops());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A set whose vertex names a vertex of another surface: its own check passes, the check
    // against this surface does not, and later sets are not examined.
    Vorn::AppSurface<T> other;
    addGrid<T>(other, 3);
    s.setNamedLoops("a-foreign", squareLoop(other, 3));
    s.setNamedLoops("b-foreign", squareLoop(other, 3));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.checkNamedLoops());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vertex not consistent with base\n"
              "Warning : loop named \"a-foreign\" is not strictly consistent with this surface\n");

    // A set that fails its own strict check (two edges joining one pair of vertices): its own
    // line first, then the warning.
    s.clearNamedLoops();
    Vorn::LoopsOnSurface<T> twice;
    const auto a = twice.addVertex(onVertex<T>(s.findVertex(0)));
    const auto b = twice.addVertex(onVertex<T>(s.findVertex(1)));
    twice.addEdge(a, b);
    twice.addEdge(a, b);
    twice.rebuildLoops();
    s.setNamedLoops("twice", twice);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.checkNamedLoops());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Warning (LOS) : ", 0), 0u) << err;
    const std::string last = "\nWarning : loop named \"twice\" is not consistent\n";
    ASSERT_GE(err.size(), last.size()) << err;
    EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
}

// Every landmark and named loop vertex of `to` is the same point as in `from`, with handles into
// `to`; the landmarks' names are those of `from`.
template <class T>
void expectSameMarks(const Vorn::AppSurface<T>& from, const Vorn::AppSurface<T>& to)
{
    ASSERT_EQ(to.landmarkNames(), from.landmarkNames());
    for (const auto& [name, p] : to.landmarks()) {
        expectPointIn(p, to, "landmark " + name);
        const Point<T>& q = from.landmarks().at(name);
        EXPECT_EQ(p.position(), q.position()) << name;
        EXPECT_EQ(p.featureId, q.featureId) << name;
        EXPECT_EQ(p.onVertex, q.onVertex) << name;
        EXPECT_EQ(p.onEdge, q.onEdge) << name;
        EXPECT_EQ(p.inTriangle, q.inTriangle) << name;
    }
    ASSERT_EQ(to.namedLoopNames(), from.namedLoopNames());
    for (const auto& [name, loops] : to.namedLoopSets()) {
        const Vorn::LoopsOnSurface<T>& source = from.namedLoops(name);
        EXPECT_EQ(loops.vertexCount(), source.vertexCount());
        EXPECT_EQ(loops.edgeCount(), source.edgeCount());
        EXPECT_EQ(loops.loopCount(), source.loopCount());
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
            expectPointIn(v->second.point, to, name + " vertex " + std::to_string(v->first));
            EXPECT_EQ(v->second.point.position(),
                      source.findVertex(v->first)->second.point.position());
        }
        EXPECT_TRUE(loops.checkConsistency(true));
        EXPECT_TRUE(loops.verticesConsistentWith(to));
    }
    EXPECT_TRUE(to.checkLandmarks());
}

TYPED_TEST(AppSurfaceLandmarks, CopyAndAssignRemakeMarksOnTheirOwnElements)
{
    using T = TypeParam;
    auto source = std::make_unique<Marked<T>>();
    source->s.setNamedLoops("edge", squareLoop(source->s, 3));
    source->s.setLandmark("d", onEdge<T>(source->edge(2, 2, 1, 1), T(0.5)));
    source->s.selectLandmark("a");

    auto copy = std::make_unique<Vorn::AppSurface<T>>(source->s);
    expectSameMarks(source->s, *copy);
    EXPECT_TRUE(copy->selectedLandmarks().empty());

    Vorn::AppSurface<T> target;
    addGrid<T>(target, 5);
    target.setLandmark("old", onVertex<T>(target.findVertex(30)));
    target.setNamedLoops("old", squareLoop(target, 5));
    target.assign(source->s);
    expectSameMarks(source->s, target);
    EXPECT_EQ(target.selectedLandmarks(), (std::vector<std::string>{"b", "a"}));

    // Nothing of the copies refers to the source: they stay whole once it is gone (a handle
    // into the source would be a use after free here).
    const Vorn::AppSurface<T> kept(*copy);
    source.reset();
    expectSameMarks(kept, *copy);
    expectSameMarks(kept, target);
    copy.reset();
    expectSameMarks(kept, target);

    // clear empties landmarks, selection and named loop sets.
    target.clear();
    EXPECT_EQ(target.numLandmarks(), 0u);
    EXPECT_TRUE(target.selectedLandmarks().empty());
    EXPECT_TRUE(target.namedLoopSets().empty());
}

TYPED_TEST(AppSurfaceLandmarks, RebaseKeepsPositionsAndSkipsMissingIds)
{
    using T = TypeParam;
    Marked<T> m;
    Vorn::AppSurface<T> target;
    static_cast<Vorn::Surface<T>&>(target) = m.s;
    target.surfaceModified();
    target.rebaseLandmarksFrom(m.s);
    ASSERT_EQ(target.numLandmarks(), 3u);
    for (const auto& [name, p] : target.landmarks()) {
        expectPointIn(p, target, name);
        EXPECT_EQ(p.position(), m.s.landmark(name)->position()) << name;
    }
    EXPECT_TRUE(target.selectedLandmarks().empty());

    // A 1 x 1 grid has vertex 0 and triangles 0 and 1 but no edge or vertex of b and c.
    Vorn::AppSurface<T> small;
    addGrid<T>(small, 1);
    small.setLandmark("c", onVertex<T>(small.findVertex(0)));
    m.s.setLandmark("a", onVertex<T>(m.s.findVertex(0)));
    testing::internal::CaptureStderr();
    small.rebaseLandmarksFrom(m.s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(small.landmarkNames(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(small.landmark("c")->vertex, small.findVertex(0));  // kept, not rebased
    expectPointIn(*small.landmark("a"), small, "a");
}

TYPED_TEST(AppSurfaceLandmarks, TransferFromACopyIsTheRebaseWhateverTheReach)
{
    using T = TypeParam;
    Marked<T> m;
    for (T reach :
         {T(0), T(-1), std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity()}) {
        SCOPED_TRACE(reach);
        Vorn::AppSurface<T> target;
        static_cast<Vorn::Surface<T>&>(target) = m.s;
        target.surfaceModified();
        target.transferLandmarks(m.s, reach);
        ASSERT_EQ(target.landmarkNames(), m.s.landmarkNames());
        for (const auto& [name, p] : target.landmarks())
            EXPECT_TRUE(p == m.s.landmark(name)->rebase(target)) << name;
    }
}

TYPED_TEST(AppSurfaceLandmarks, TransferOntoAnEmptySurfaceChangesNothing)
{
    using T = TypeParam;
    Marked<T> m;
    Point<T> unset;
    m.s.setLandmark("unset", unset);
    Vorn::AppSurface<T> empty;
    SignalLog log(empty);
    empty.transferLandmarks(m.s, std::numeric_limits<T>::infinity());
    // Only the unset point names no element and so rebases onto any surface.
    EXPECT_EQ(empty.landmarkNames(), std::vector<std::string>{"unset"});
    EXPECT_EQ(log.events, std::vector<std::string>{"landmarks n=1 sel=0"});

    m.s.removeLandmark("unset");
    Vorn::AppSurface<T> empty2;
    SignalLog log2(empty2);
    empty2.transferLandmarks(m.s, std::numeric_limits<T>::infinity());
    EXPECT_EQ(empty2.numLandmarks(), 0u);
    EXPECT_TRUE(log2.events.empty());
}

// Landmarks of a larger grid that shares no id with the target land on the nearest vertex, edge
// or triangle point, the edge parameter measured from the chosen half-edge's origin.
TYPED_TEST(AppSurfaceLandmarks, TransferPlacesAtTheNearestPointOfEachKind)
{
    using T = TypeParam;
    Vorn::AppSurface<T> from;
    addGrid<T>(from, 5, 0, -1, -1, 1000);
    Vorn::AppSurface<T> target;
    addGrid<T>(target, 3);
    auto fromVertex = [&from](int x, int y) {
        return from.findVertex(1000 + (y + 1) * 6 + (x + 1));
    };
    from.setLandmark("corner", onVertex<T>(fromVertex(-1, -1)));  // nearest: vertex (0, 0)
    from.setLandmark("below", onEdge<T>(from.findHalfEdge(fromVertex(1, -1), fromVertex(2, -1)),
                                        T(0.25)));  // edge (1, 0)-(2, 0) at x = 1.25
    from.setLandmark("above", onEdge<T>(from.findHalfEdge(fromVertex(2, 4), fromVertex(1, 4)),
                                        T(0.25)));              // edge (1, 3)-(2, 3) at x = 1.75
    from.setLandmark("inside", onVertex<T>(fromVertex(2, 1)));  // vertex (2, 1), not by id
    const T tol = std::numeric_limits<T>::epsilon() * 16;
    // Flags: 1 set, 0 not set, -1 either (a point on a vertex may come from any of the elements
    // at distance 0 and so carry any triangle or edge part).
    struct Expect {
        const char* name;
        int onVertex, onEdge;
        Vec<T> at;
    };
    const Expect expected[] = {
        {"above", 0, 1, Vec<T>(T(1.75), T(3), T(0))},
        {"below", 0, 1, Vec<T>(T(1.25), T(0), T(0))},
        {"corner", 1, 1, Vec<T>(T(0), T(0), T(0))},
        {"inside", -1, -1, Vec<T>(T(2), T(1), T(0))},
    };
    target.transferLandmarks(from, T(1.5));
    ASSERT_EQ(target.landmarkNames(),
              (std::vector<std::string>{"above", "below", "corner", "inside"}));
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        const Point<T>& p = *target.landmark(e.name);
        if (e.onVertex >= 0) {
            EXPECT_EQ(p.onVertex, e.onVertex == 1);
        }
        if (e.onEdge >= 0) {
            EXPECT_EQ(p.onEdge, e.onEdge == 1);
        }
        expectPointIn(p, target, e.name);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p.position()[k], e.at[k], tol) << k;
        EXPECT_TRUE(p.isConsistentWith(target));
    }
    // The corner lies sqrt 2 away: out of a reach of 1.4.
    Vorn::AppSurface<T> near;
    addGrid<T>(near, 3);
    near.transferLandmarks(from, T(1.4));
    EXPECT_EQ(near.landmarkNames(), (std::vector<std::string>{"above", "below", "inside"}));
}

// A real mesh with some triangles split at a raised centre point: every landmark of the
// original lands within reach of its old position, at the nearest point of the new surface.
TYPED_TEST(AppSurfaceLandmarks, TransferOntoARemeshedRealMesh)
{
    VM_REQUIRE_REALDATA();
    using T = TypeParam;
    using S = Vorn::Surface<T>;
    Vorn::AppSurface<T> source;
    vmtest::loadRealMesh<T>("trimesh/ico4uv.obj", source);
    ASSERT_GT(source.numTriangles(), 100u);

    // Landmarks on corners, on edges and inside triangles, in every fifth triangle.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    std::vector<typename S::TriangleIter> tris;
    for (auto t = source.trisBegin(); t != source.trisEnd(); ++t)
        tris.push_back(t);
    for (std::size_t k = 0; k < tris.size(); k += 5) {
        const auto t = tris[k];
        const std::string name = "L" + std::to_string(k);
        switch ((k / 5) % 3) {
            case 0:
                source.setLandmark(name, onVertex<T>(t->second.vertex(k % 3)));
                break;
            case 1:
                source.setLandmark(name, onEdge<T>(t->second.halfEdge(k % 3), T(u(rng))));
                break;
            default: {
                const double a = u(rng), b = (1 - a) * u(rng);
                source.setLandmark(name, inTriangle<T>(t, T(a), T(b), T(1 - a - b)));
            }
        }
    }
    ASSERT_TRUE(source.checkLandmarks());

    // The remeshed copy: every seventh triangle split into three at its centre, raised along
    // the triangle's normal by a fifth of its longest side.
    Vorn::AppSurface<T> target;
    static_cast<S&>(target) = source;
    unsigned split = 0;
    T highest = 0;  // the largest rise of a centre
    for (std::size_t k = 0; k < tris.size(); k += 7) {
        const auto t = target.findTriangle(tris[k]->first);
        typename S::VertexIter c[3];
        Vec<T> centre(0, 0, 0);
        T longest = 0;
        for (unsigned i = 0; i < 3; ++i) {
            c[i] = t->second.vertex(i);
            centre = Vorn::add(centre, Vorn::scale(Vorn::vertexPosition<T>(c[i]), T(1) / 3));
        }
        for (unsigned i = 0; i < 3; ++i)
            longest = std::max(longest,
                               Vorn::norm(Vorn::subtract(Vorn::vertexPosition<T>(c[i]),
                                                         Vorn::vertexPosition<T>(c[(i + 1) % 3]))));
        const auto n = t->second.unitNormal();
        const Vec<T> top = Vorn::add(centre, Vorn::scale(Vec<T>(n[0], n[1], n[2]), longest / 5));
        highest = std::max(highest, longest / 5);
        target.removeTriangle(t);
        const auto v = target.addVertex(Vorn::Vertex<T>(top[0], top[1], top[2]));
        for (unsigned i = 0; i < 3; ++i)
            ASSERT_NE(target.addTriangle(c[i], c[(i + 1) % 3], v), target.trisEnd());
        ++split;
    }
    target.surfaceModified();
    ASSERT_TRUE(target.checkConsistency(true));
    ASSERT_GT(split, 10u);

    // Every old point lies at most the rise of a centre from the new surface.
    const T reach = highest * T(1.001);
    target.transferLandmarks(source, reach);
    ASSERT_EQ(target.landmarkNames(), source.landmarkNames());
    EXPECT_TRUE(target.checkLandmarks());
    unsigned moved = 0;
    for (const auto& [name, p] : target.landmarks()) {
        SCOPED_TRACE(name);
        expectPointIn(p, target, name);
        const Vec<T> x = source.landmark(name)->position();
        const Vec<T> q = p.position();
        const double d = Vorn::norm(Vorn::subtract(q, x));
        EXPECT_LE(d, double(reach));
        // The brute-force distance from x to the new surface.
        const vmtest::V3<double> xd(x[0], x[1], x[2]);
        double best = std::numeric_limits<double>::max();
        for (auto t = target.trisBegin(); t != target.trisEnd(); ++t) {
            vmtest::V3<double> c[3];
            for (unsigned i = 0; i < 3; ++i) {
                const auto& w = t->second.vertex(i)->second;
                c[i] = vmtest::V3<double>(w.x, w.y, w.z);
            }
            best = std::min(best, vmtest::triangleDistance(xd, c[0], c[1], c[2]));
        }
        const double tol = std::is_same_v<T, float> ? 1e-5 : 1e-12;
        EXPECT_NEAR(d, best, tol);
        moved += !source.landmark(name)->canRebase(target);
    }
    EXPECT_GT(moved, 5u);
}

// Landmarks whose handles name elements this surface lacks (from another surface, since destroyed,
// or a triangle removed afterwards) are reported, never followed, and are not carried over.
TYPED_TEST(AppSurfaceLandmarks, ForeignLandmarksAreReportedNotFollowed)
{
    using T = TypeParam;
    Marked<T> m;
    {
        Marked<T> gone;
        m.s.setLandmark("x-vertex", *gone.s.landmark("a"));
        m.s.setLandmark("y-edge", *gone.s.landmark("b"));
        m.s.setLandmark("z-triangle", *gone.s.landmark("c"));
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::AppSurface<T>().checkLandmarks());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Only the first of them is reported, the surface's empty name ending the line.
    m.s.setName("");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.s.checkLandmarks());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Landmark x-vertex is not consistent with surface \n");

    // Each kind on its own. The target is made before the other surface goes, so that none of
    // its elements can take the freed places.
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        Vorn::AppSurface<T> one;
        addGrid<T>(one, 3);
        one.setName("one");
        {
            const Marked<T> gone;
            one.setLandmark(name, *gone.s.landmark(name));
        }
        testing::internal::CaptureStderr();
        EXPECT_FALSE(one.checkLandmarks());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Landmark " + std::string(name) + " is not consistent with surface one\n");
    }

    // Copies and transfers leave them out.
    const Vorn::AppSurface<T> copy(m.s);
    EXPECT_EQ(copy.landmarkNames(), (std::vector<std::string>{"a", "b", "c"}));
    Vorn::AppSurface<T> target;
    addGrid<T>(target, 3);
    target.transferLandmarks(m.s, std::numeric_limits<T>::infinity());
    EXPECT_EQ(target.landmarkNames(), (std::vector<std::string>{"a", "b", "c"}));

    // A landmark in a triangle that is then removed from the surface.
    Marked<T> cut;
    const auto t = cut.s.landmark("c")->triangle;
    cut.s.removeTriangle(t);
    cut.s.surfaceModified();
    cut.s.removeLandmark("a");
    cut.s.removeLandmark("b");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cut.s.checkLandmarks());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Landmark c is not consistent with surface marked\n");
}

}  // namespace
