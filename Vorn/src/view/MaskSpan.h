#pragma once
// The per-pixel loop of surfaceMask for a plain perspective camera in double precision (internal
// to view): one span of one row of one triangle, written without branches so that the compiler
// vectorises it. Every pixel takes exactly the operations of raster::drawRows with
// raster::PerspectiveCamera<double>, in the same order, so the depths and mask values are the
// same bits.

namespace Vorn::raster {

struct MaskSpanTerms {
    // Per barycentric weight k (of corners 0, 1, 2): weight = (x - anchorX[k]) * gradX[k] +
    // rowTerm[k], rowTerm[k] being the row's (y - anchorY) * gradY of the same gradient.
    double anchorX[3];
    double gradX[3];
    double rowTerm[3];
    double corner[3][3];  // the 3-D corners
    double normal[3];     // unnormalised, as Triangle<T>::normal makes it
    double camera[3];     // the camera's position
    unsigned char front;  // the mask value of a nearer point whose face turns to the camera
    unsigned char back;   // ... whose face turns away
};

// Columns [first, first + n) of one row: depth and mask point at the row's column first. Where
// the range of the triangle's point is strictly below the depth, the depth takes it and the mask
// takes front or back.
void drawMaskSpan(const MaskSpanTerms& t, int first, int n, double* depth, unsigned char* mask);

}  // namespace Vorn::raster
