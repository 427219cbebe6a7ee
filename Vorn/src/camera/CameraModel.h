#pragma once
// Calibrated perspective camera with radial, quadratic and tangential lens distortion, an optional
// datum form of its position and focal length, and an optional focus-blur model. Stored as
// ".sfcm" text (CameraModelFile.cpp). Instantiated for double only.

#include <array>
#include <cfloat>
#include <cstdio>
#include <iosfwd>
#include <limits>
#include <string>

#include "camera/AbstractCameraModel.h"

namespace Vorn {

template <class T>
class CameraModel : public AbstractCameraModel<T> {
public:
    using V2 = SVector<2, T>;
    using V3 = SVector<3, T>;

    bool project(const V3& p, V2& uv) const override;
    CameraRay<T> ray(V2 uv) const override;
    T range(const V3& p) const override;
    V3 toCamera(const V3& p) const override;
    const IntRect& imageDomain() const override { return imDomain; }
    void setImageDomain(const IntRect& r) override;
    bool load(const std::string& path) override;
    bool save(const std::string& path) override;
    // Writes this model into file, from its position (the stream stays open, the caller's): for a
    // model file written through a temporary file's own stream. False, with error set, when a
    // write into it failed.
    bool save(std::FILE* file);
    const std::string& lastError() const override { return error; }
    T pixelSize(unsigned axis, const V3& p) const override;
    T pixelSizeAtDistance(unsigned axis, T distance) const override;
    T pixelFootprint(const V3& p) const override;
    T blurredPixelFootprint(const V3& p) const override;
    bool hasFocusModel() const override { return focusHyperbola[1] != 0; }

    // Reads ".sfcm" text into this model (every member but error, rMax and rMaxDist reset first);
    // false with error set on failure.
    bool readSFCM(std::istream& in);
    // Writes this model as ".sfcm" text; true when the stream is good afterwards.
    bool writeSFCM(std::ostream& out) const;
    // With alpha, beta and gamma all set: pos and f from the datum form.
    void applyDatum();
    // Recomputes rMax and rMaxDist from imDomain, K, pp, pixSize and skew.
    void updateDistortionLimits();

    // Viewing direction: row 2 of R when f > 0, else its opposite.
    V3 viewDirection() const;

    std::string error;
    IntRect imDomain = kUnsetImageDomain;
    std::array<T, 9> R{};  // row-major; rows: image x axis, image y axis, viewing axis
    bool rotSet = false;
    std::array<T, 3> datum{};
    bool datumSet = false;
    std::array<T, 2> alpha{};
    bool alphaSet = false;
    T beta = 0;
    bool betaSet = false;
    T gamma = 0;
    bool gammaSet = false;
    std::array<T, 3> pos{};
    bool posSet = false;
    T f = 0;
    bool fSet = false;
    std::array<T, 2> pixSize{};
    T skew = 0;
    std::array<T, 4> K{1, 0, 0, 0};
    T rMax = DBL_MAX;      // largest image-plane radius for which the radial map is inverted
    T rMaxDist = DBL_MAX;  // the ideal radius that rMax maps to
    std::array<T, 2> pp{std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::quiet_NaN()};
    T P1 = 0;
    T P2 = 0;
    std::array<T, 6> Q{};
    T fNum = 0;
    T targetFocusDist = 0;
    std::array<T, 4> focusHyperbola{};
    std::string units;
    std::string comments;

private:
    // K0 + K1 s + K2 s^2 + K3 s^3 for s the squared image-plane radius.
    T radialGain(T s) const { return ((K[3] * s + K[2]) * s + K[1]) * s + K[0]; }
    // Image-plane point (x, y) of pixel (u, v), before the lens model.
    void pixelToPlane(T u, T v, T& x, T& y) const;
    T depth(const V3& p) const;
};

}  // namespace Vorn
