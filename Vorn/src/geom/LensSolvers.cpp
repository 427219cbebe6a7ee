/*
 * Inverts the lens-distortion maps numerically. For the radial map this means finding a scalar
 * root of an odd polynomial. invert tries a few Halley steps from a rational guess and falls back
 * to findRoot, a Newton search kept inside a shrinking sign-change bracket. The quadratic and
 * tangential maps share one two-dimensional Newton loop, newton2, which takes a small map object
 * supplying the forward map and its Jacobian; each solveEqn overload only builds that object. Each
 * failure writes one line to the error console and returns false.
 */
#include "geom/LensSolvers.h"

#include <cmath>
#include <iostream>
#include <mutex>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

bool RadialEquation::findRoot(double lo, double hi, double tol, double& x) const
{
    // A start outside the bracket is replaced by the midpoint: lo = 0, hi = 2, x = 5 starts at 1.
    if (x < lo || x > hi)
        x = (lo + hi) * 0.5;
    double flo = value(lo);
    double fhi = value(hi);
    // The bracket must hold a sign change; a root exactly at an end gives a zero product and
    // passes.
    if (flo * fhi > 0) {
        writeConsoleLine(ConsoleStream::err,
                         consoleText("findRoot: f(lo), f(hi) have same sign  ", lo, " ", hi, "  ",
                                     flo, " ", fhi, "  ", x));
        return false;
    }
    for (int n = 120; n >= 1; --n) {
        const double t = x;
        const double ft = value(t);
        double step = -ft / slope(t);
        x = t + step;
        // The bracket shrinks around the current iterate t, before the new x is checked, so each
        // pass narrows [lo, hi] even when the Newton step is rejected.
        if (flo * ft <= 0) {
            hi = t;
            fhi = ft;
        } else {
            lo = t;
            flo = ft;
        }
        // The Newton step is rejected if it leaves the bracket or fails to halve the residual, and
        // the midpoint is used instead.
        if (x < lo || x > hi || std::abs(value(x)) > 0.5 * std::abs(ft)) {
            x = (lo + hi) * 0.5;
            // A midpoint not strictly inside means the bracket has reached floating-point
            // resolution, so x is accepted.
            if (lo >= x || x >= hi)
                return true;
            // After bisection the half-width serves as the step, so the tol test measures the
            // bracket.
            step = (hi - lo) * 0.5;
        }
        if (std::abs(step) < tol)
            return true;
    }
    writeConsoleLine(
        ConsoleStream::err,
        consoleText("findRoot: exceeded max loop count: lo ", lo, " hi ", hi, " f(lo) ", flo,
                    " f(hi) ", fhi, " hi-lo ", (hi - lo), " f(hi)-f(lo) ", (fhi - flo)));
    return false;
}

bool RadialEquation::invert(double hi, double tol, double& x) const
{
    const double r = target;
    double t = r;
    // The rational guess is used only when K0 is 1. For example, K1 = 0.1 and r = 1 give w = 0.1
    // and t = 1.2 / 1.3 ≈ 0.923, where phi is about 0.002.
    if (K[0] == 1) {
        // Pade [1/1] of the inverse series of t + K1 t^3 = r in w = K1 r^2.
        const double w = K[1] * r * r;
        t = r * (1 + 2 * w) / (1 + 3 * w);
    }
    // A guess outside [0, hi], or a NaN (which fails both comparisons), becomes r, or hi / 2 when
    // r exceeds hi.
    if (!(t >= 0 && t <= hi))
        t = r <= hi ? r : 0.5 * hi;
    for (int n = 0; n < 8; ++n) {
        const double s = t * t;
        const double phi = t * (K[0] + s * (K[1] + s * (K[2] + s * K[3]))) - r;
        const double d1 = K[0] + s * (3 * K[1] + s * (5 * K[2] + s * 7 * K[3]));
        // This is |phi / phi'| <= tol written as a product, so a zero slope causes no division.
        if (std::abs(phi) <= tol * std::abs(d1)) {
            x = t;
            return true;
        }
        const double d2 = t * (6 * K[1] + s * (20 * K[2] + s * 42 * K[3]));
        // Halley's update uses d1 = phi' and d2 = phi''.
        const double next = t - 2 * phi * d1 / (2 * d1 * d1 - phi * d2);
        if (!(next >= 0 && next <= hi))
            break;
        t = next;
    }
    // findRoot restarts from r over [0, hi] and itself moves r to the midpoint if r lies beyond
    // hi.
    x = r;
    return findRoot(0, hi, tol, x);
}

namespace {

// Newton iteration shared by both maps. Map::eval(x, y, X, Y, dXdx, dXdy, dYdx, dYdy) gives the
// forward map and its Jacobian.
template <class Map>
bool newton2(const Map& map, const SVector<2, double>& targetIn, const SVector<2, double>& startIn,
             SVector<2, double>& result, double tol, double maxDist, int maxIter)
{
    // The components are copied before the loop, and result is written only on success, so target,
    // start and result may alias.
    const double tx = targetIn[0], ty = targetIn[1];
    const double sx = startIn[0], sy = startIn[1];
    double x = sx, y = sy;
    for (int i = 0;; ++i) {
        if (i == maxIter) {
            writeConsoleLine(ConsoleStream::err, "hit iteration limit in solveEqn");
            return false;
        }
        double X, Y, xx, xy, yx, yy;
        map.eval(x, y, X, Y, xx, xy, yx, yy);
        // The Newton step solves J (dx, dy) = (tx - X, ty - Y) by Cramer's rule.
        const double det = xx * yy - xy * yx;
        if (det == 0) {
            writeConsoleLine(ConsoleStream::err, "zero determinant in solveEqn");
            return false;
        }
        const double ex = tx - X, ey = ty - Y;
        const double dx = (yy * ex - xy * ey) / det;
        const double dy = (xx * ey - yx * ex) / det;
        x += dx;
        y += dy;
        // Distance is measured from the start point, not from the previous iterate, so slow drift
        // also fails.
        if (std::sqrt((x - sx) * (x - sx) + (y - sy) * (y - sy)) > maxDist) {
            writeConsoleLine(ConsoleStream::err, "possible divergence in solveEqn");
            return false;
        }
        if (std::sqrt(dx * dx + dy * dy) < tol) {
            result = SVector<2, double>(x, y);
            return true;
        }
    }
}

struct QuadraticMap {
    const double* Q;
    void eval(double x, double y, double& X, double& Y, double& xx, double& xy, double& yx,
              double& yy) const
    {
        X = x;
        Y = y;
        applyQuadratic(Q, X, Y);
        // The partial derivatives of applyQuadratic: xx = dX/dx, xy = dX/dy, yx = dY/dx, yy =
        // dY/dy.
        xx = 1 + 2 * Q[0] * x + Q[1] * y;
        xy = Q[1] * x + 2 * Q[2] * y;
        yx = 2 * Q[3] * x + Q[4] * y;
        yy = 1 + Q[4] * x + 2 * Q[5] * y;
    }
};

struct TangentialMap {
    double P1, P2;
    void eval(double x, double y, double& X, double& Y, double& xx, double& xy, double& yx,
              double& yy) const
    {
        X = x;
        Y = y;
        applyTangential(P1, P2, X, Y);
        xx = 1 + 6 * P1 * x + 2 * P2 * y;
        yy = 1 + 2 * P1 * x + 6 * P2 * y;
        // The tangential Jacobian is symmetric, so both off-diagonal entries are equal.
        xy = yx = 2 * (P1 * y + P2 * x);
    }
};

}  // namespace

bool solveEqn(const double* Q, const SVector<2, double>& target, const SVector<2, double>& start,
              SVector<2, double>& result, double tol, double maxDist, int maxIter)
{
    return newton2(QuadraticMap{Q}, target, start, result, tol, maxDist, maxIter);
}

bool solveEqn(double P1, double P2, const SVector<2, double>& target,
              const SVector<2, double>& start, SVector<2, double>& result, double tol,
              double maxDist, int maxIter)
{
    return newton2(TangentialMap{P1, P2}, target, start, result, tol, maxDist, maxIter);
}

}  // namespace Vorn
