#pragma once
// Real and complex roots of a polynomial with real coefficients: closed forms up to degree 3,
// the three-stage Jenkins-Traub method from degree 4 (at most degree 100).

#include <utility>
#include <vector>

namespace Vorn {

template <class T>
class PolynomialRoots {
public:
    // c[i] multiplies x^i. All roots are computed here; a failure to find them all prints one
    // line on standard error under consoleMutex and keeps the roots that were found.
    explicit PolynomialRoots(const std::vector<T>& c);

    int degree = -1;  // after dropping zero leading coefficients; -1 for the zero polynomial
    std::vector<T> realRoots;
    // Roots with a non-zero imaginary part as (re, im); conjugates follow each other.
    std::vector<std::pair<T, T>> complexRoots;
};

// Jenkins-Traub (ACM TOMS 493) for op[0..degree], highest degree first. On return degree holds the
// number of roots found, zeroReal/zeroImag (room for the input degree) their parts, and fail
// whether some were not found. Degree above 100 or a zero leading coefficient fail at once with
// no roots. Work arrays live in the call, so calls may run in parallel.
void jenkinsTraubRoots(const double* op, int& degree, double* zeroReal, double* zeroImag,
                       bool& fail);

}  // namespace Vorn
