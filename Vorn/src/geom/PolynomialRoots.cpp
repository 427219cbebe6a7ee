/*
 * Finds the roots of c[0] + c[1] x + ... + c[n] x^n. The constructor drops zero leading
 * coefficients, solves degrees 1 to 3 in closed form and hands higher degrees to jenkinsTraubRoots
 * in double precision, then sorts the results into realRoots and complexRoots.
 */
#include "geom/PolynomialRoots.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

template <class T>
void solveQuadratic(T a, T b, T c, PolynomialRoots<T>& out)
{
    const T D = b * b - 4 * a * c;
    const T e = 2 * a;
    if (D > 0) {
        // Choosing the sign avoids cancellation, and the second root comes from r1 r2 = c / a. For
        // example, a = 1, b = -3, c = 2 gives D = 1, r1 = 2 and r2 = 1.
        const T r1 = b >= 0 ? (-b - std::sqrt(D)) / e : (std::sqrt(D) - b) / e;
        const T r2 = r1 == 0 ? T(0) : c / (a * r1);
        out.realRoots = {r1, r2};
    } else if (D == 0) {
        out.realRoots = {-b / e, -b / e};
    } else {
        const T im = std::sqrt(-D) / e;
        out.complexRoots = {{-b / e, im}, {-b / e, -im}};
    }
}

template <class T>
void solveCubic(const std::vector<T>& c, PolynomialRoots<T>& out)
{
    const T a3 = c[3];
    // These lines build the monic cubic and its depressed form t^3 + p t + q, where x = t - shift.
    const T d = c[2] / a3;
    const T p = (3 * c[1] / a3 - d * d) * T(0.3333333333333333);
    const T q =
        (2 * d * d * d - 9 * c[2] * c[1] / (a3 * a3) + 27 * c[0] / a3) * T(0.037037037037037035);
    const T delta = (p / 3) * (p / 3) * (p / 3) + (q / 2) * (q / 2);
    const T shift = c[2] / (3 * a3);
    const T h = -q / 2;
    // With delta above zero there is one real root and a conjugate pair; with delta below zero
    // there are three real roots in trigonometric form.
    if (delta > 0) {
        const T A = std::cbrt(h + std::sqrt(delta));
        const T B = std::cbrt(h - std::sqrt(delta));
        out.realRoots = {A + B - shift};
        const T re = -(A + B) / 2 - shift;
        const T im = (A - B) / 2 * T(1.7320508075688772);
        out.complexRoots = {{re, im}, {re, -im}};
    } else if (delta == 0) {
        // delta equal to zero gives a repeated root -u - shift, listed twice.
        const T u = std::cbrt(h);
        out.realRoots = {2 * u - shift, -u - shift, -u - shift};
    } else {
        const T e = std::abs(p) / 3;
        // Rounding can push the cosine just outside [-1, 1] near a double root.
        const T cosine = std::clamp(h * std::pow(e, T(-1.5)), T(-1), T(1));
        const T theta = std::acos(cosine);
        const T pi = T(3.141592653589793);
        const T m = 2 * std::sqrt(e);
        out.realRoots = {m * std::cos(theta / 3) - shift, -m * std::cos((theta + pi) / 3) - shift,
                         -m * std::cos((theta - pi) / 3) - shift};
    }
}

}  // namespace

template <class T>
PolynomialRoots<T>::PolynomialRoots(const std::vector<T>& c)
{
    // Zero leading coefficients are trimmed; degree ends at -1 for an empty or all-zero vector.
    degree = int(c.size()) - 1;
    while (degree >= 0 && c[degree] == 0)
        --degree;
    switch (degree) {
        case -1:
        case 0:
            return;
        case 1:
            realRoots = {-c[0] / c[1]};
            return;
        case 2:
            solveQuadratic(c[2], c[1], c[0], *this);
            return;
        case 3:
            solveCubic(c, *this);
            return;
        default:
            break;
    }
    // op holds c[degree] down to c[0], highest power first.
    std::vector<double> op(c.rend() - degree - 1, c.rend());
    std::vector<double> zr(degree, 0.0), zi(degree, 0.0);
    // found passes in the expected count and comes back as the number of roots found.
    int found = degree;
    bool fail = true;
    jenkinsTraubRoots(op.data(), found, zr.data(), zi.data(), fail);
    if (fail) {
        writeConsoleLine(ConsoleStream::err,
                         consoleText("PolynomialRoots<T> - failed to find expected ", degree,
                                     " roots - only got << ", found));
    }
    // A root counts as real only when its imaginary part is exactly zero.
    for (int i = 0; i < found; ++i) {
        if (zi[i] != 0)
            complexRoots.emplace_back(T(zr[i]), T(zi[i]));
        else
            realRoots.push_back(T(zr[i]));
    }
}

template class PolynomialRoots<double>;

}  // namespace Vorn
