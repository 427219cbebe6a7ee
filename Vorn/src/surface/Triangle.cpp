#include "surface/Triangle.h"

#include <algorithm>

#include "geom/Vector.h"
#include "surface/Edge.h"
#include "surface/Vertex.h"

namespace Vorn {

template <class T>
typename Triangle<T>::H::VertexIter Triangle<T>::vertex(unsigned i) const
{
    if (i == 1 || i == 2)
        return halfEdge(i)->vertex;
    return halfEdge(0)->vertex;
}

template <class T>
SVector<3, T> Triangle<T>::corner(unsigned i) const
{
    const Vertex<T>& v = vertex(i)->second;
    return Vec3(v.x, v.y, v.z);
}

template <class T>
SVector<3, T> Triangle<T>::normal() const
{
    const Vec3 c0 = corner(0);
    return cross(subtract(corner(1), c0), subtract(corner(2), c0));
}

template <class T>
SVector<3, T> Triangle<T>::unitNormal() const
{
    return normalised(normal());
}

template <class T>
T Triangle<T>::area() const
{
    return T(0.5) * norm(normal());
}

template <class T>
SVector<3, T> Triangle<T>::barycentric(const Vec3& p) const
{
    const Vec3 c[3] = {corner(0), corner(1), corner(2)};
    const Vec3 n = cross(subtract(c[1], c[0]), subtract(c[2], c[0]));
    const T q = dot(n, n);
    Vec3 b(T(0), T(0), T(0));
    if (q != 0) {
        for (unsigned i = 0; i < 3; ++i) {
            const unsigned a = (i + 1) % 3;
            const unsigned k = (i + 2) % 3;
            b[i] = dot(subtract(p, c[a]), cross(n, subtract(c[k], c[a]))) / q;
        }
        return b;
    }
    const T len[3] = {dot(subtract(c[1], c[2]), subtract(c[1], c[2])),
                      dot(subtract(c[2], c[0]), subtract(c[2], c[0])),
                      dot(subtract(c[0], c[1]), subtract(c[0], c[1]))};
    const unsigned k = len[2] > std::max(len[0], len[1]) ? 2 : (len[1] > len[0] ? 1 : 0);
    const T N = len[k];
    if (N == 0)
        return Vec3(T(1) / T(3), T(1) / T(3), T(1) / T(3));
    const unsigned a = (k + 1) % 3;
    const unsigned cc = (k + 2) % 3;
    const T s = dot(subtract(p, c[a]), subtract(c[cc], c[a])) / N;
    b[k] = 0;
    b[cc] = s;
    b[a] = 1 - s;
    return b;
}

template <class T>
SVector<3, T> Triangle<T>::pointAt(const Vec3& b) const
{
    const Vec3 c[3] = {corner(0), corner(1), corner(2)};
    return weightedCorners(c, b);
}

template <class T>
bool Triangle<T>::insidePrism(const Vec3& p, const Vec3& dir) const
{
    const Vec3 c[3] = {corner(0), corner(1), corner(2)};
    for (unsigned i = 0; i < 3; ++i) {
        const Vec3 e = subtract(c[(i + 1) % 3], c[i]);
        if (dot(subtract(p, c[i]), cross(e, dir)) >= 0)
            return false;
    }
    return true;
}

template <class T>
bool Triangle<T>::intersectRay(const Vec3& origin, const Vec3& dir, const Vec3& n, T& t) const
{
    return rayMeetsTriangle(corner(0), corner(1), corner(2), origin, dir, n, t);
}

template struct Triangle<double>;
template struct Triangle<float>;

}  // namespace Vorn
