#pragma once
// Numeric inversion of the perspective camera's lens distortion: a bracketed Newton search for
// the radial map and a two-dimensional Newton solver for the quadratic and tangential maps.
// All are re-entrant; failures print one line on standard error under consoleMutex.

#include "geom/SVector.h"

namespace Vorn {

// phi(t) = t (K0 + K1 t^2 + K2 t^4 + K3 t^6) - target.
struct RadialEquation {
    const double* K;  // K0..K3, not owned
    double target;

    double value(double t) const
    {
        const double s = t * t;
        return t * (K[0] + K[1] * s + K[2] * s * s + K[3] * s * s * s) - target;
    }
    double slope(double t) const
    {
        const double s = t * t;
        return K[0] + 3 * K[1] * s + 5 * K[2] * s * s + 7 * K[3] * s * s * s;
    }

    // Root of phi in [lo, hi] by Newton steps that fall back to bisection whenever a step leaves
    // the bracket or does not halve the residual; x is the start value (the midpoint when it lies
    // outside) and the root on success. False when phi(lo) and phi(hi) have the same sign or 120
    // steps do not reach a step below tol.
    bool findRoot(double lo, double hi, double tol, double& x) const;

    // The root in [0, hi] for 0 <= target <= hi g(hi) when phi rises on [0, hi], as findRoot
    // finds it but faster: Halley steps from a rational first guess, accepted once the Newton
    // correction phi / phi' is below tol. A step that leaves [0, hi] or a slow convergence
    // (near a turning point) hands over to findRoot from target.
    bool invert(double hi, double tol, double& x) const;
};

// The forward quadratic map: (x, y) := (x + Q0 x^2 + Q1 xy + Q2 y^2, y + Q3 x^2 + Q4 xy + Q5 y^2).
inline void applyQuadratic(const double* Q, double& x, double& y)
{
    const double X = x + Q[0] * x * x + Q[1] * x * y + Q[2] * y * y;
    y = y + Q[3] * x * x + Q[4] * x * y + Q[5] * y * y;
    x = X;
}

// The forward tangential map: (x, y) := (x + P1 (3x^2 + y^2) + 2 P2 xy,
// y + 2 P1 xy + P2 (x^2 + 3y^2)).
inline void applyTangential(double P1, double P2, double& x, double& y)
{
    const double X = x + P1 * (3 * x * x + y * y) + 2 * P2 * x * y;
    y = y + 2 * P1 * x * y + P2 * (x * x + 3 * y * y);
    x = X;
}

// Solves x + Q0 x^2 + Q1 xy + Q2 y^2 = target.x, y + Q3 x^2 + Q4 xy + Q5 y^2 = target.y by Newton
// steps from start. result is written only on success; the three vectors may be one object.
// Fails after maxIter steps, on a zero Jacobian, or when an iterate lies further than maxDist from
// start.
bool solveEqn(const double* Q, const SVector<2, double>& target, const SVector<2, double>& start,
              SVector<2, double>& result, double tol, double maxDist, int maxIter);

// The same for the tangential map x + P1 (3x^2 + y^2) + 2 P2 xy, y + 2 P1 xy + P2 (x^2 + 3y^2).
bool solveEqn(double P1, double P2, const SVector<2, double>& target,
              const SVector<2, double>& start, SVector<2, double>& result, double tol,
              double maxDist, int maxIter);

}  // namespace Vorn
