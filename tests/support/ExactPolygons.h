#pragma once
// Polygons of the plane in exact arithmetic: CGAL's exact kernel and Boolean set operations, a
// test-only oracle. The CGAL code is compiled once, in ExactPolygons.cpp (vm_exactpolygons);
// the tests that hold areas to it include only this header.

#include <array>
#include <memory>
#include <vector>

namespace vmtest {

using PlanePoint = std::array<double, 2>;

// A region of the plane bounded by polygons, held exactly.
class ExactPolygonSet {
public:
    // The region inside one simple polygon, its corners counter-clockwise.
    explicit ExactPolygonSet(const std::vector<PlanePoint>& polygon);
    ExactPolygonSet(const ExactPolygonSet& other);
    ExactPolygonSet& operator=(const ExactPolygonSet& other);
    ~ExactPolygonSet();

    void join(const ExactPolygonSet& other);
    void intersection(const ExactPolygonSet& other);
    void difference(const ExactPolygonSet& other);

    // The region's area, exact, then rounded to double.
    double measure() const;
    // Whether p lies inside the region, off its border.
    bool holdsInside(const PlanePoint& p) const;

private:
    struct Exact;
    std::unique_ptr<Exact> exact_;
};

// Whether the polygon is simple, turns counter-clockwise and has an area over minArea.
bool simpleCounterClockwise(const std::vector<PlanePoint>& polygon, double minArea);

// The area of a simple polygon clipped to a triangle (either of them in either turn), exact,
// then rounded to double.
double clippedArea(const std::vector<PlanePoint>& polygon, const std::vector<PlanePoint>& triangle);

}  // namespace vmtest
