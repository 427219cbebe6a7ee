#include "ExactPolygons.h"

#include <iterator>

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Polygon_set_2.h>
#include <CGAL/Polygon_with_holes_2.h>

namespace vmtest {

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using CgalPolygon = CGAL::Polygon_2<K>;
using CgalPolygonWithHoles = CGAL::Polygon_with_holes_2<K>;

CgalPolygon cgalPolygon(const std::vector<PlanePoint>& pts)
{
    CgalPolygon p;
    for (const PlanePoint& q : pts)
        p.push_back(K::Point_2(q[0], q[1]));
    return p;
}

// Holes turn clockwise: their areas are negative.
K::FT area(const std::vector<CgalPolygonWithHoles>& parts)
{
    K::FT a = 0;
    for (const CgalPolygonWithHoles& part : parts) {
        a += part.outer_boundary().area();
        for (auto h = part.holes_begin(); h != part.holes_end(); ++h)
            a += h->area();
    }
    return a;
}

}  // namespace

struct ExactPolygonSet::Exact {
    CGAL::Polygon_set_2<K> set;
};

ExactPolygonSet::ExactPolygonSet(const std::vector<PlanePoint>& polygon)
    : exact_(new Exact{CGAL::Polygon_set_2<K>(cgalPolygon(polygon))})
{}

ExactPolygonSet::ExactPolygonSet(const ExactPolygonSet& other) : exact_(new Exact(*other.exact_)) {}

ExactPolygonSet& ExactPolygonSet::operator=(const ExactPolygonSet& other)
{
    *exact_ = *other.exact_;
    return *this;
}

ExactPolygonSet::~ExactPolygonSet() = default;

void ExactPolygonSet::join(const ExactPolygonSet& other)
{
    exact_->set.join(other.exact_->set);
}

void ExactPolygonSet::intersection(const ExactPolygonSet& other)
{
    exact_->set.intersection(other.exact_->set);
}

void ExactPolygonSet::difference(const ExactPolygonSet& other)
{
    exact_->set.difference(other.exact_->set);
}

double ExactPolygonSet::measure() const
{
    std::vector<CgalPolygonWithHoles> parts;
    exact_->set.polygons_with_holes(std::back_inserter(parts));
    return CGAL::to_double(area(parts));
}

bool ExactPolygonSet::holdsInside(const PlanePoint& p) const
{
    return exact_->set.oriented_side(K::Point_2(p[0], p[1])) == CGAL::ON_POSITIVE_SIDE;
}

bool simpleCounterClockwise(const std::vector<PlanePoint>& polygon, double minArea)
{
    const CgalPolygon c = cgalPolygon(polygon);
    return c.is_simple() && c.orientation() == CGAL::COUNTERCLOCKWISE &&
           CGAL::to_double(c.area()) > minArea;
}

double clippedArea(const std::vector<PlanePoint>& polygon, const std::vector<PlanePoint>& triangle)
{
    auto counterClockwise = [](const std::vector<PlanePoint>& pts) {
        CgalPolygon p = cgalPolygon(pts);
        if (p.is_clockwise_oriented())
            p.reverse_orientation();
        return p;
    };
    std::vector<CgalPolygonWithHoles> pieces;
    CGAL::intersection(counterClockwise(polygon), counterClockwise(triangle),
                       std::back_inserter(pieces));
    return CGAL::to_double(area(pieces));
}

}  // namespace vmtest
