#pragma once
// The software depth buffer of a triangle surface seen through one camera: per pixel of the
// camera's image domain the camera range of the nearest surface point whose triangle covers the
// pixel centre, and that triangle's index, or nullId.
//
// Pixel (x, y) has its centre at the integer point (x, y) of the camera's image coordinates.
// Triangles are sampled at pixel centres with the image-space barycentric weights of their
// projected corners (no perspective correction). A pixel whose nearest triangle faces away from
// the camera keeps that triangle's range but gets nullId unless acceptBackFaces is set, so a
// nearer back face hides the front faces behind it. On equal range the lower index keeps the
// pixel; a centre exactly on an edge shared by two triangles lies in both.
//
// A user sets surface, nullTriangle (the end handle of the surface's triangle map), nullId and
// acceptBackFaces, then calls setView. The surface must outlive the buffer and stay unchanged
// while the buffer is read. Buffers own all their state, so any number of them may be filled at
// once over one surface and one camera.

#include <cstdint>
#include <vector>

#include "camera/AbstractCameraModel.h"
#include "geom/Triangle2D.h"
#include "image/Image.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class zBuffer {
public:
    using TriangleIter = typename Surface<T>::TriangleIter;

    // Widest and highest image domain setView accepts.
    static constexpr long long kMaxDomainSide = 1000000;

    const Surface<T>* surface = nullptr;  // not owned
    TriangleIter nullTriangle{};          // stands for "not drawn"
    std::uint32_t nullId = 0xFFFFFFFFu;   // id of pixels no front face owns
    bool acceptBackFaces = false;
    // When set, a triangle is drawn only if its pixel box, widened by one pixel to the right and
    // to the top, lies wholly inside the image.
    bool insideOnly = false;
    bool viewSet = false;  // true once setView has laid out the images
    // Entry i: the i-th triangle of the surface in map order, or nullTriangle where it was not
    // drawn (a corner the camera cannot project, non-finite pixel coordinates, or insideOnly).
    std::vector<TriangleIter> triangles;
    // Entry i: the projected corners of triangle i in pixel coordinates (corner k = vertex k);
    // meaningful only where triangles[i] is not nullTriangle.
    std::vector<Triangle2D<T>> projected;
    Image<T> depth;           // range of the nearest drawn point; the largest finite T elsewhere
    Image<unsigned int> ids;  // index into triangles and projected, or nullId

    // setView with no mask.
    bool setView(const AbstractCameraModel<T>& camera);
    // Lays out depth and ids over the camera's image domain and draws every triangle. Inside a
    // non-empty mask's window only pixels whose mask value is not 0 are drawn; pixels outside
    // its window always are. False, with nothing changed, when the domain is more than
    // kMaxDomainSide pixels wide or high or holds more pixels than an image can.
    bool setView(const AbstractCameraModel<T>& camera, const Image<unsigned char>& mask);

    // The rectangle holding every drawn triangle's projected corners (floor of the smallest,
    // ceiling of the largest coordinate), clipped to the window of ids: every pixel whose id can
    // differ from nullId lies inside it. Empty ([INT_MAX, INT_MIN + 1) on both axes) when no
    // triangle was drawn.
    IntRect coveredRect() const;
};

extern template class zBuffer<double>;
extern template class zBuffer<float>;

}  // namespace Vorn
