#include "camera/OrthoCameraModel.h"

#include "camera/Vector3.h"

namespace Vorn {

using namespace cam;

template <class T>
bool OrthoCameraModel<T>::project(const V3& p, V2& uv) const
{
    const V3 d = p - origin;
    uv = V2(dot(rowU, d), dot(rowV, d));
    return true;
}

template <class T>
CameraRay<T> OrthoCameraModel<T>::ray(V2 uv) const
{
    return {origin + uv[0] * xaxis + uv[1] * yaxis, normalized(viewdir)};
}

template <class T>
T OrthoCameraModel<T>::range(const V3& p) const
{
    return dot(p - origin, viewdir);
}

template <class T>
SVector<3, T> OrthoCameraModel<T>::toCamera(const V3&) const
{
    return T(-1) * viewdir;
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
    return length(axis == 0 ? xaxis : yaxis);
}

template <class T>
T OrthoCameraModel<T>::pixelSizeAtDistance(unsigned axis, T) const
{
    return length(axis == 0 ? xaxis : yaxis);
}

template class OrthoCameraModel<double>;
template class OrthoCameraModel<float>;

}  // namespace Vorn
