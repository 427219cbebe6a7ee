#include "camera/OrthoCameraModel.h"

#include "geom/Vector.h"

namespace Vorn {

template <class T>
bool OrthoCameraModel<T>::project(const V3& p, V2& uv) const
{
    const V3 d = subtract(p, origin);
    uv = V2(dot(rowU, d), dot(rowV, d));
    return true;
}

template <class T>
CameraRay<T> OrthoCameraModel<T>::ray(V2 uv) const
{
    return {add(add(origin, scale(xaxis, uv[0])), scale(yaxis, uv[1])), normalised(viewdir)};
}

template <class T>
T OrthoCameraModel<T>::range(const V3& p) const
{
    return dot(subtract(p, origin), viewdir);
}

template <class T>
SVector<3, T> OrthoCameraModel<T>::toCamera(const V3&) const
{
    return scale(viewdir, T(-1));
}

template <class T>
bool OrthoCameraModel<T>::load(const std::string&)
{
    error = "not impl yet";
    return false;
}

template <class T>
bool OrthoCameraModel<T>::save(const std::string&)
{
    error = "not impl yet";
    return false;
}

template <class T>
T OrthoCameraModel<T>::pixelSize(unsigned axis, const V3&) const
{
    return norm(axis == 0 ? xaxis : yaxis);
}

template <class T>
T OrthoCameraModel<T>::pixelSizeAtDistance(unsigned axis, T) const
{
    return norm(axis == 0 ? xaxis : yaxis);
}

template class OrthoCameraModel<double>;
template class OrthoCameraModel<float>;

}  // namespace Vorn
