#pragma once
// A triangle (or boundary loop) record: one half-edge of its cycle, and the geometry of the
// three corners reached from it.

#include <cmath>
#include <limits>

#include "geom/SVector.h"
#include "geom/Vector.h"
#include "surface/HalfEdge.h"

namespace Vorn {

// The half-edge field of a triangle record. It reads and assigns as a plain HalfEdge<T>*, and
// called with an index it gives side i of the face: itself for 0, its next for 1, the next of
// that for 2, nullptr for any other index.
template <class T>
class FaceHalfEdge {
public:
    FaceHalfEdge(HalfEdge<T>* h = nullptr) : h_(h) {}
    FaceHalfEdge& operator=(HalfEdge<T>* h)
    {
        h_ = h;
        return *this;
    }
    operator HalfEdge<T>*() const { return h_; }
    HalfEdge<T>* operator->() const { return h_; }
    HalfEdge<T>* operator()(unsigned i) const
    {
        switch (i) {
            case 0:
                return h_;
            case 1:
                return h_->next;
            case 2:
                return h_->next->next;
            default:
                return nullptr;
        }
    }

private:
    HalfEdge<T>* h_;
};

// b0 c[0] + b1 c[1] + b2 c[2], each coordinate summed from zero in corner order: the point of
// a triangle with barycentric weights b.
template <class T>
inline SVector<3, T> weightedCorners(const SVector<3, T> (&c)[3], const SVector<3, T>& b)
{
    SVector<3, T> r;
    for (unsigned k = 0; k < 3; ++k) {
        T s = 0;
        s = s + b[0] * c[0][k];
        s = s + b[1] * c[1][k];
        s = s + b[2] * c[2][k];
        r[k] = s;
    }
    return r;
}

// Hit of the ray origin + s dir (0.001 <= s <= t) with the triangle of corners c0, c1, c2 and
// normal n. t receives the plane distance as soon as it is in range, before the inside test. The
// one ray test of the system, for a triangle record (Triangle::intersectRay) and for corners
// copied out of the records alike, so that both give the same hits bit for bit.
template <class T>
inline bool rayMeetsTriangle(const SVector<3, T>& c0, const SVector<3, T>& c1,
                             const SVector<3, T>& c2, const SVector<3, T>& origin,
                             const SVector<3, T>& dir, const SVector<3, T>& n, T& t)
{
    const T s = -dot(subtract(origin, c0), n) / dot(n, dir);
    if (s > t || double(s) < 0.001)
        return false;
    t = s;

    // The inside test in the plane of the two coordinates the normal leans least towards (the
    // other pair when that one leaves the point on a side by less than the tolerance).
    const T ax = std::abs(n[0]);
    const T ay = std::abs(n[1]);
    const T az = std::abs(n[2]);
    unsigned axes[2];
    if (ax > ay) {
        axes[0] = ax > az ? 0 : 2;
        axes[1] = ax > az ? 2 : 0;
    } else {
        axes[0] = ay > az ? 1 : 2;
        axes[1] = ay > az ? 2 : 1;
    }
    static constexpr unsigned kOther[4] = {1, 2, 0, 1};
    const T tol = T(-100) * std::numeric_limits<T>::epsilon();
    const SVector<3, T> e1 = subtract(c1, c0);
    const SVector<3, T> e2 = subtract(c2, c0);
    for (unsigned axis : axes) {
        const unsigned i = kOther[axis];
        const unsigned j = kOther[axis + 1];
        const T pi = (origin[i] - c0[i]) + dir[i] * s;
        const T pj = (origin[j] - c0[j]) + dir[j] * s;
        const T d = e2[i] * e1[j] - e2[j] * e1[i];
        const T r = T(1) / d;
        const T beta = (e2[i] * pj - e2[j] * pi) * r;
        if (beta < 0) {
            if (beta <= tol)
                return false;
            continue;
        }
        const T gamma = (pi * e1[j] - pj * e1[i]) * r;
        if (gamma < 0) {
            if (gamma <= tol)
                return false;
            continue;
        }
        return beta + gamma <= 1;
    }
    return false;
}

template <class T>
struct Triangle {
    using H = SurfaceHandles<T>;
    using Vec3 = SVector<3, T>;

    // One half-edge of the cycle, the others follow by next; halfEdge(i) gives side i.
    FaceHalfEdge<T> halfEdge;

    Triangle() = default;
    explicit Triangle(HalfEdge<T>* h) : halfEdge(h) {}

    // Corner i (origin of side i); corner 0 for any index above 2.
    typename H::VertexIter vertex(unsigned i) const;

    // (C1 - C0) x (C2 - C0): twice the area long, not normalised.
    Vec3 normal() const;
    Vec3 unitNormal() const;
    T area() const;
    // Weights of the orthogonal projection of p onto the triangle's plane; a degenerate triangle
    // projects onto its longest side, three coincident corners give 1/3 each.
    Vec3 barycentric(const Vec3& p) const;
    Vec3 pointAt(const Vec3& b) const;
    // True when the line through p along dir passes strictly inside the triangle, from the side
    // its normal points to.
    bool insidePrism(const Vec3& p, const Vec3& dir) const;
    // rayMeetsTriangle on this triangle's corners.
    bool intersectRay(const Vec3& origin, const Vec3& dir, const Vec3& n, T& t) const;

private:
    Vec3 corner(unsigned i) const;
};

extern template struct Triangle<double>;
extern template struct Triangle<float>;

}  // namespace Vorn
