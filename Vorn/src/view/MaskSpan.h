#pragma once
// The per-pixel loop of surfaceMask for a plain perspective camera in double precision (internal
// to view): the rows of one triangle, each trimmed from both ends by the inside test and its
// span drawn without branches per pixel. Every
// pixel takes exactly the operations of raster::drawRows with raster::PerspectiveCamera<double>
// (the inside test and the barycentric weights of Triangle2D<double>, the point, range and
// facing test), in the same order, so the depths and mask values are the same bits.

#include <cstddef>

namespace Vorn::raster {

struct MaskSpanTerms {
    // Per barycentric weight k (of corners 0, 1, 2): weight = (x - anchorX[k]) * gradX[k] +
    // (y - anchorY[k]) * gradY[k], the gradient of Triangle2D's g1, g2, g0 anchored at its
    // corner 1, 2, 0. The inside test is every weight not below 0.
    double anchorX[3];
    double anchorY[3];
    double gradX[3];
    double gradY[3];
    double corner[3][3];  // the 3-D corners
    double normal[3];     // unnormalised, as Triangle<T>::normal makes it
    double camera[3];     // the camera's position
    unsigned char front;  // the mask value of a nearer point whose face turns to the camera
    unsigned char back;   // ... whose face turns away
};

// Columns [x0, x1) of rows [y0, y1): depth and mask point at column x0 of row y0, depthStep and
// maskStep lead from a row to the next. In each row the span from the first to the last column
// that passes the inside test is drawn: where the range of the triangle's point is strictly
// below the depth, the depth takes it and the mask takes front or back.
void drawMaskTriangle(const MaskSpanTerms& t, int x0, int x1, int y0, int y1, double* depth,
                      std::ptrdiff_t depthStep, unsigned char* mask, std::ptrdiff_t maskStep);

}  // namespace Vorn::raster
