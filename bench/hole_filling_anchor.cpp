// Anchor for hole filling: the holes of bench/hole_punch.h closed by fillHoles and by CGAL's
// Polygon_mesh_processing::triangulate_hole on the same loops. Prints per case the time per hole
// (best of five runs), the loops left open, and for the new triangles of both the smallest angle,
// the largest aspect ratio (longest side over shortest height), the mean and largest dihedral
// angle at their edges, and whether the filled mesh intersects itself (self_intersections).
// Built only with -DVIEWMINT_ANCHORS=ON; CGAL is installed by scripts/bench-anchors and never
// linked into the product.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "area/HoleFill.h"
#include "hole_punch.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using P3 = std::array<double, 3>;

// Plain 3-vector helpers, so that both meshes are measured by the same arithmetic.
P3 sub(const P3& a, const P3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
P3 cross(const P3& a, const P3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const P3& a, const P3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double len(const P3& a)
{
    return std::sqrt(dot(a, a));
}

// minAngle starts at 180 and maxAspect at 0, so the first triangle sets both; dihedrals has its
// own count because an edge adds a dihedral only under the rule in runCase.
struct Quality {
    double minAngle = 180, maxAspect = 0, dihedralSum = 0, dihedralMax = 0;
    std::uint64_t dihedrals = 0, triangles = 0;
    bool selfIntersects = false;
};

// Each corner's angle is the acos of the normalised dot product, clamped so rounding past ±1 gives
// no NaN; u runs over all three sides, so longest is the longest side. area2 is twice the area,
// and longest² / area2 equals the longest side over the height onto it; an equilateral triangle of
// side 1 gives 1 / 0.866 ≈ 1.155, and a flat one gives INFINITY.
void addTriangle(Quality& q, const P3& a, const P3& b, const P3& c)
{
    const P3 p[3] = {a, b, c};
    double longest = 0;
    for (int k = 0; k < 3; ++k) {
        const P3 u = sub(p[(k + 1) % 3], p[k]), v = sub(p[(k + 2) % 3], p[k]);
        const double cosA = dot(u, v) / (len(u) * len(v));
        q.minAngle = std::min(q.minAngle, std::acos(std::clamp(cosA, -1.0, 1.0)) * 180 / M_PI);
        longest = std::max(longest, len(u));
    }
    const double area2 = len(cross(sub(b, a), sub(c, a)));
    q.maxAspect = std::max(q.maxAspect, area2 > 0 ? longest * longest / area2 : INFINITY);
    ++q.triangles;
}

// The angle between the two face normals, 0 for coplanar faces; the normals need not be unit
// length.
void addDihedral(Quality& q, const P3& n1, const P3& n2)
{
    const double c = dot(n1, n2) / (len(n1) * len(n2));
    const double angle = std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
    q.dihedralSum += angle;
    q.dihedralMax = std::max(q.dihedralMax, angle);
    ++q.dihedrals;
}

P3 point(const Mesh& m, Mesh::Vertex_index v)
{
    const auto& p = m.point(v);
    return {p.x(), p.y(), p.z()};
}

// Unnormalised normal from the first three corners in the face's own order, so it follows the
// face's orientation.
P3 faceNormal(const Mesh& m, Mesh::Face_index f)
{
    P3 c[3];
    int k = 0;
    for (auto v : m.vertices_around_face(m.halfedge(f)))
        c[k++] = point(m, v);
    return cross(sub(c[1], c[0]), sub(c[2], c[0]));
}

void buildCgal(const vmtools::ObjMesh& in, Mesh& m)
{
    std::vector<Mesh::Vertex_index> v;
    for (const auto& p : in.vertices)
        v.push_back(m.add_vertex(K::Point_3(p[0], p[1], p[2])));
    for (const auto& f : in.triangles)
        m.add_face(v[f[0]], v[f[1]], v[f[2]]);
}

// Records one border halfedge per hole; seen collects every halfedge of each border cycle already
// walked, so no loop is recorded twice.
std::vector<Mesh::Halfedge_index> borderLoops(const Mesh& m)
{
    std::vector<Mesh::Halfedge_index> out;
    std::set<Mesh::Halfedge_index> seen;
    for (auto h : m.halfedges()) {
        if (!m.is_border(h) || seen.count(h))
            continue;
        out.push_back(h);
        for (auto g : CGAL::halfedges_around_face(h, m))
            seen.insert(g);
    }
    return out;
}

// Best of five runs of run, each after an untimed prepare (the copy of the punched mesh).
template <class P, class F>
double bestSeconds(P prepare, F run)
{
    double best = INFINITY;
    for (int r = 0; r < 5; ++r) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void report(const char* who, const std::string& name, std::size_t holes, double seconds,
            std::size_t open, const Quality& q)
{
    // Time per hole is seconds × 1e6 / holes; the dihedral mean is printed as 0 when no dihedral
    // was counted.
    std::printf(
        "%-26s %-6s %8.1f us/hole  open %zu  tris %5llu  min-angle %6.2f  max-aspect "
        "%9.2f  dihedral mean %6.2f max %6.2f  self-intersect %d\n",
        name.c_str(), who, seconds * 1e6 / double(holes), open, (unsigned long long)q.triangles,
        q.minAngle, q.maxAspect, q.dihedrals ? q.dihedralSum / double(q.dihedrals) : 0.0,
        q.dihedralMax, q.selfIntersects ? 1 : 0);
}

void runCase(const benchholes::Case& c)
{
    // CGAL.
    Mesh punched;
    buildCgal(c.mesh, punched);
    // Holes are counted on the punched mesh before filling, and the same count divides both
    // timings.
    const std::size_t holes = borderLoops(punched).size();
    Mesh filled;
    std::vector<Mesh::Face_index> newFaces;
    std::vector<Mesh::Halfedge_index> loops;
    const double tCgal = bestSeconds(
        [&] {
            // The mesh is reset and the border loops gathered here, so neither the copy nor the
            // loop search is timed.
            filled = punched;
            newFaces.clear();
            loops = borderLoops(filled);
        },
        [&] {
            for (auto h : loops)
                PMP::triangulate_hole(filled, h, std::back_inserter(newFaces));
        });
    Quality qc;
    // A set of the new faces, used to tell new neighbours from old ones.
    std::set<Mesh::Face_index> fresh(newFaces.begin(), newFaces.end());
    for (auto f : newFaces) {
        P3 p[3];
        int k = 0;
        for (auto v : filled.vertices_around_face(filled.halfedge(f)))
            p[k++] = point(filled, v);
        addTriangle(qc, p[0], p[1], p[2]);
        for (auto h : filled.halfedges_around_face(filled.halfedge(f))) {
            const auto o = filled.face(filled.opposite(h));
            // Each edge of a new face counts once: against an old face always, against another new
            // face only from the larger handle, and never on a border.
            if (o != Mesh::null_face() && (!fresh.count(o) || o < f))
                addDihedral(qc, faceNormal(filled, f), faceNormal(filled, o));
        }
    }
    qc.selfIntersects = PMP::does_self_intersect(filled);
    report("cgal", c.name, holes, tCgal, borderLoops(filled).size(), qc);

    // Ours.
    Vorn::Surface<double> ours;
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (const auto& p : c.mesh.vertices)
        v.push_back(ours.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2])));
    for (const auto& f : c.mesh.triangles)
        ours.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
    // Triangles the fill adds take ids from this value on, and the walk below from
    // findTriangle(firstNew) to trisEnd collects them.
    const unsigned firstNew = unsigned(ours.getNextTriangleId());
    Vorn::Surface<double> done;
    const double tOurs =
        bestSeconds([&] { done = ours; },
                    [&] { Vorn::fillHoles<double>(done, std::numeric_limits<double>::max()); });
    Quality qo;
    // A triangle's corner i as a plain 3-vector.
    auto corner = [](const Vorn::Triangle<double>& t, unsigned i) -> P3 {
        const auto& p = t.vertex(i)->second;
        return {p.x, p.y, p.z};
    };
    auto normal = [&](const Vorn::Triangle<double>& t) {
        return cross(sub(corner(t, 1), corner(t, 0)), sub(corner(t, 2), corner(t, 0)));
    };
    for (auto t = done.findTriangle(firstNew); t != done.trisEnd(); ++t) {
        addTriangle(qo, corner(t->second, 0), corner(t->second, 1), corner(t->second, 2));
        for (unsigned i = 0; i < 3; ++i) {
            const auto* x = t->second.halfEdge(i)->twin;
            // The same rule as on the CGAL side: a border twin is skipped, and a new neighbour
            // counts only from the triangle with the larger id.
            if (!x->isBoundary && (x->face->first < firstNew || x->face->first < t->first))
                addDihedral(qo, normal(t->second), normal(x->face->second));
        }
    }
    // The filled surface is copied into a CGAL mesh so that the same does_self_intersect test
    // judges both fills; ids maps each vertex id to its CGAL index.
    Mesh check;
    {
        std::map<unsigned, Mesh::Vertex_index> ids;
        for (auto it = done.vertsBegin(); it != done.vertsEnd(); ++it)
            ids[it->first] = check.add_vertex(K::Point_3(it->second.x, it->second.y, it->second.z));
        for (auto t = done.trisBegin(); t != done.trisEnd(); ++t)
            check.add_face(ids[t->second.vertex(0)->first], ids[t->second.vertex(1)->first],
                           ids[t->second.vertex(2)->first]);
    }
    qo.selfIntersects = PMP::does_self_intersect(check);
    // Boundaries must be rebuilt before numBoundaries can count the loops left open.
    done.buildBoundaries();
    report("ours", c.name, holes, tOurs, std::size_t(done.numBoundaries()), qo);
}

}  // namespace

int main()
{
    // Each case is filled by CGAL first and then by fillHoles, one line each.
    for (const auto& c : benchholes::cases())
        runCase(c);
    return 0;
}
