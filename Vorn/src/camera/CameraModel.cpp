#include "camera/CameraModel.h"

#include <cmath>

#include "geom/LensSolvers.h"
#include "geom/PolynomialRoots.h"
#include "geom/Rotation.h"
#include "geom/Vector.h"

namespace Vorn {

namespace {

template <class T>
Vec3<T> row(const std::array<T, 9>& r, int i)
{
    return Vec3<T>(r[3 * i], r[3 * i + 1], r[3 * i + 2]);
}

// R^T (a, b, c) = a row0 + b row1 + c row2.
template <class T>
Vec3<T> fromCamera(const std::array<T, 9>& r, T a, T b, T c)
{
    return rotateBack(r.data(), Vec3<T>(a, b, c));
}

template <class T>
Vec3<T> toV3(const std::array<T, 3>& a)
{
    return Vec3<T>(a[0], a[1], a[2]);
}

}  // namespace

template <class T>
SVector<3, T> CameraModel<T>::viewDirection() const
{
    const V3 r2 = row(R, 2);
    return f > 0 ? r2 : scale(r2, T(-1));
}

template <class T>
T CameraModel<T>::depth(const V3& p) const
{
    return dot(viewDirection(), subtract(p, toV3(pos)));
}

template <class T>
bool CameraModel<T>::project(const V3& p, V2& uv) const
{
    const V3 d = subtract(p, toV3(pos));
    if (dot(viewDirection(), d) <= 0)
        return false;
    T x, y;
    if (datumSet) {
        const V3 q = subtract(p, toV3(datum));
        const T X = dot(row(R, 0), q), Y = dot(row(R, 1), q), Z = dot(row(R, 2), q);
        const T s = 1 / (beta * (1 - gamma * Z));
        x = (X - alpha[0]) * s;
        y = (Y - alpha[1]) * s;
    } else {
        const T X = dot(row(R, 0), d), Y = dot(row(R, 1), d), Z = dot(row(R, 2), d);
        x = f * X / Z;
        y = f * Y / Z;
    }
    const T tol = 10 * rMax * T(2.220446049250313e-16);
    if (P1 != 0 || P2 != 0) {
        V2 xy(x, y);
        if (!solveEqn(P1, P2, xy, xy, xy, tol, 3 * std::sqrt(x * x + y * y), 50))
            return false;
        x = xy[0];
        y = xy[1];
    }
    if (Q[0] != 0 || Q[1] != 0 || Q[2] != 0 || Q[3] != 0 || Q[4] != 0 || Q[5] != 0) {
        V2 xy(x, y);
        if (!solveEqn(Q.data(), xy, xy, xy, tol, 3 * std::sqrt(x * x + y * y), 50))
            return false;
        x = xy[0];
        y = xy[1];
    }
    const T r = std::sqrt(x * x + y * y);
    if (r > rMaxDist)
        return false;
    if (r != 0) {
        const RadialEquation eq{K.data(), r};
        T rho = r;
        if (!eq.invert(rMax, tol, rho))
            return false;
        const T g = radialGain(rho * rho);
        x /= g;
        y /= g;
    }
    const T xp = x / pixSize[0], yp = y / pixSize[1];
    uv = V2(xp + pp[0], skew * xp + yp + pp[1]);
    return true;
}

template <class T>
void CameraModel<T>::pixelToPlane(T u, T v, T& x, T& y) const
{
    const T xp = u - pp[0];
    const T yp = (v - pp[1]) - skew * xp;
    x = xp * pixSize[0];
    y = yp * pixSize[1];
}

template <class T>
CameraRay<T> CameraModel<T>::ray(V2 uv) const
{
    T x, y;
    pixelToPlane(uv[0], uv[1], x, y);
    const T g = radialGain(x * x + y * y);
    x *= g;
    y *= g;
    applyQuadratic(Q.data(), x, y);
    if (P1 != 0 || P2 != 0)
        applyTangential(P1, P2, x, y);
    CameraRay<T> out;
    out.origin = toV3(pos);
    if (datumSet) {
        const V3 t =
            add(toV3(datum), fromCamera(R, beta * x + alpha[0], beta * y + alpha[1], T(0)));
        if (gamma == 0) {
            // A parallel projection: the centre lies at infinity, so the line of sight starts on
            // the datum plane and runs along the viewing direction.
            out.origin = t;
            out.direction = viewDirection();
        } else {
            out.direction = normalised(subtract(t, toV3(pos)));
        }
    } else {
        out.direction = normalised(fromCamera(R, x, y, f));
    }
    return out;
}

template <class T>
T CameraModel<T>::range(const V3& p) const
{
    return norm(subtract(p, toV3(pos)));
}

template <class T>
SVector<3, T> CameraModel<T>::toCamera(const V3& p) const
{
    return subtract(toV3(pos), p);
}

template <class T>
void CameraModel<T>::setImageDomain(const IntRect& r)
{
    imDomain = r;
    updateDistortionLimits();
}

template <class T>
T CameraModel<T>::pixelSize(unsigned axis, const V3& p) const
{
    return std::abs(norm(subtract(p, toV3(pos))) * pixSize[axis == 0 ? 0 : 1] / f);
}

template <class T>
T CameraModel<T>::pixelSizeAtDistance(unsigned axis, T distance) const
{
    return std::abs(distance * pixSize[axis == 0 ? 0 : 1] / f);
}

template <class T>
T CameraModel<T>::pixelFootprint(const V3& p) const
{
    const T z = depth(p) / f;
    return z * z * std::abs(pixSize[0] * pixSize[1]);
}

template <class T>
T CameraModel<T>::blurredPixelFootprint(const V3& p) const
{
    const T dep = depth(p);
    T b = 1;
    if (focusHyperbola[1] != 0) {
        const T w = (1 / dep - focusHyperbola[2]) * focusHyperbola[3];
        b = focusHyperbola[0] + std::sqrt(focusHyperbola[1] * focusHyperbola[1] + w * w);
    }
    const T z = b * dep / f;
    return z * z * std::abs(pixSize[0] * pixSize[1]);
}

template <class T>
void CameraModel<T>::applyDatum()
{
    if (!(alphaSet && betaSet && gammaSet))
        return;
    const V3 c = add(toV3(datum), fromCamera(R, alpha[0], alpha[1], 1 / gamma));
    pos = {c[0], c[1], c[2]};
    f = -1 / (beta * gamma);
    posSet = fSet = true;
}

template <class T>
void CameraModel<T>::updateDistortionLimits()
{
    T h = 0;
    const T xs[2] = {T(imDomain.x.lo) - T(0.5), T(imDomain.x.hi) - T(0.5)};
    const T ys[2] = {T(imDomain.y.lo) - T(0.5), T(imDomain.y.hi) - T(0.5)};
    for (T cx : xs) {
        for (T cy : ys) {
            T x, y;
            pixelToPlane(cx, cy, x, y);
            const T r = std::sqrt(x * x + y * y);
            if (r > h)
                h = r;
        }
    }
    const PolynomialRoots<T> roots({K[0], 3 * K[1], 5 * K[2], 7 * K[3]});
    T sStar = DBL_MAX;
    for (T s : roots.realRoots) {
        if (s > 0 && s < sStar)
            sStar = s;
    }
    rMax = sStar != DBL_MAX ? std::sqrt(sStar) * T(0.9999999999999998) : T(DBL_MAX);
    if (10 * h < rMax)
        rMax = 10 * h;
    rMaxDist = rMax != DBL_MAX ? rMax * radialGain(rMax * rMax) : T(DBL_MAX);
}

template class CameraModel<double>;

}  // namespace Vorn
