// Lens-distortion solvers and polynomial roots against long double Newton iterations and
// polynomials built from known roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "geom/LensSolvers.h"
#include "geom/PolynomialRoots.h"

using Vorn::PolynomialRoots;
using Vorn::RadialEquation;
using Vorn::solveEqn;
using V2 = Vorn::SVector<2, double>;

namespace {

// Root of t (K0 + K1 t^2 + K2 t^4 + K3 t^6) = r near start, by Newton in long double.
long double radialOracle(const double* K, double r, long double t)
{
    // A fixed 200 Newton steps with no convergence test; d is the derivative of t (K0 + K1 t^2 +
    // K2 t^4 + K3 t^6), so the factors 3, 5 and 7 come from differentiating t^3, t^5 and t^7.
    for (int i = 0; i < 200; ++i) {
        const long double s = t * t;
        const long double phi = t * (K[0] + K[1] * s + K[2] * s * s + K[3] * s * s * s) - r;
        const long double d = K[0] + 3 * K[1] * s + 5 * K[2] * s * s + 7 * K[3] * s * s * s;
        t -= phi / d;
    }
    return t;
}

// Forward maps of the two solveEqn forms and their Jacobians, in long double.
struct MapL {
    // True selects the six-coefficient quadratic map; false selects the two-coefficient map, which
    // reads only c[0] and c[1].
    bool quadratic;
    double c[6];
    void eval(long double x, long double y, long double& X, long double& Y, long double J[4]) const
    {
        if (quadratic) {
            X = x + c[0] * x * x + c[1] * x * y + c[2] * y * y;
            Y = y + c[3] * x * x + c[4] * x * y + c[5] * y * y;
            // J is row-major: J[0] = dX/dx, J[1] = dX/dy, J[2] = dY/dx, J[3] = dY/dy.
            J[0] = 1 + 2 * c[0] * x + c[1] * y;
            J[1] = c[1] * x + 2 * c[2] * y;
            J[2] = 2 * c[3] * x + c[4] * y;
            J[3] = 1 + c[4] * x + 2 * c[5] * y;
        } else {
            const long double P1 = c[0], P2 = c[1];
            X = x + P1 * (3 * x * x + y * y) + 2 * P2 * x * y;
            Y = y + 2 * P1 * x * y + P2 * (x * x + 3 * y * y);
            J[0] = 1 + 6 * P1 * x + 2 * P2 * y;
            J[3] = 1 + 2 * P1 * x + 6 * P2 * y;
            // In this form both off-diagonal derivatives equal 2 P1 y + 2 P2 x, so the Jacobian is
            // symmetric.
            J[1] = J[2] = 2 * (P1 * y + P2 * x);
        }
    }
    void solve(double tx, double ty, long double& x, long double& y) const
    {
        // Starts from the target, as the tests' solveEqn calls do, and takes 100 Newton steps
        // without a stopping test.
        x = tx;
        y = ty;
        for (int i = 0; i < 100; ++i) {
            long double X, Y, J[4];
            eval(x, y, X, Y, J);
            const long double det = J[0] * J[3] - J[1] * J[2];
            const long double ex = tx - X, ey = ty - Y;
            // Solves J d = (ex, ey) with the inverse of the 2 by 2 Jacobian, which is its adjugate
            // divided by det.
            x += (J[3] * ex - J[1] * ey) / det;
            y += (J[0] * ey - J[2] * ex) / det;
        }
    }
};

// Sends quadratic maps to the six-coefficient solveEqn overload and the others to the overload
// taking two scalars.
bool callSolve(const MapL& m, const V2& target, const V2& start, V2& result, double tol,
               double maxDist, int maxIter)
{
    return m.quadratic ? solveEqn(m.c, target, start, result, tol, maxDist, maxIter)
                       : solveEqn(m.c[0], m.c[1], target, start, result, tol, maxDist, maxIter);
}

// Appends the newline that every captured message ends with, then returns the whole text.
std::string capturedLine(std::ostringstream& expected)
{
    expected << '\n';
    return expected.str();
}

}  // namespace

TEST(FindRoot, MatchesLongDoubleNewtonOverTheRadialModels)
{
    const double models[][4] = {{1, 6.8e-4, 0, 0},
                                {1, -4e-4, 0, 0},
                                {1, 2.1e-4, -3.5e-7, 1.2e-10},
                                {1, -2e-4, 4e-7, -1e-10}};
    for (const auto& K : models) {
        // The search interval ends just below the first turning point (or at 30 mm).
        double hi = 30;
        // Scans slope in steps of 1e-3 and stops one step before the first non-positive value, so
        // every sampled slope on [0, hi] is positive. For K1 = -4e-4, the derivative of t + K1 t^3
        // is 1 - 1.2e-3 t^2, which is zero near t = 28.87.
        for (double t = 0; t < 30; t += 1e-3) {
            const RadialEquation e{K, 0};
            if (e.slope(t) <= 0) {
                hi = t - 1e-3;
                break;
            }
        }
        const RadialEquation top{K, 0};
        const double rTop = top.value(hi);
        // 200 targets spaced evenly inside (0, rTop); dividing by 201 keeps both 0 and rTop out.
        for (int i = 1; i <= 200; ++i) {
            const double r = rTop * i / 201.0;
            const RadialEquation eq{K, r};
            double x = r;
            // The search starts from x = r on [0, hi]; the oracle also starts from r, and the two
            // must agree to 1e-12 relative.
            ASSERT_TRUE(eq.findRoot(0, hi, 1e-14, x)) << r;
            const long double want = radialOracle(K, r, r);
            EXPECT_NEAR(x, double(want), 1e-12 * double(want)) << "K1 " << K[1] << " r " << r;
        }
    }
}

TEST(RadialInvert, AgreesWithFindRootUpToTheLimit)
{
    // The camera's fast inversion against the bracketed search, over the whole admissible range
    // [0, hi g(hi)], hi just below a turning point where there is one.
    struct Case {
        double K[4];
        double hi;
    };
    // For negative K1, hi is the turning point sqrt(1 / (3 |K1|)) shrunk by a factor 1 - 2^-52;
    // for example, K1 = -1.5e-3 gives sqrt(1 / 4.5e-3), about 14.9.
    const Case cases[] = {{{1, 6.8e-4, 0, 0}, 210},
                          {{1, -4e-4, 0, 0}, std::sqrt(1 / 1.2e-3) * (1 - 0x1p-52)},
                          {{1, -1.5e-3, 0, 0}, std::sqrt(1 / 4.5e-3) * (1 - 0x1p-52)},
                          {{1, 2.1e-4, -3.5e-7, 1.2e-10}, 25},
                          {{1.02, 2e-4, 0, 0}, 40},
                          {{1, 0, 0, 0}, 50}};
    for (const Case& c : cases) {
        // About ten units in the last place at hi: hi = 210 gives 2100 × 2^-52, about 4.7e-13.
        const double tol = 10 * c.hi * 0x1p-52;
        const RadialEquation top{c.K, 0};
        const double rTop = top.value(c.hi);
        for (int i = 0; i <= 2000; ++i) {
            // 2001 targets from 0 to rTop; the last is set to rTop itself because rTop * 2000 /
            // 2000 need not round back to it.
            const double r = i == 2000 ? rTop : rTop * i / 2000.0;
            const RadialEquation eq{c.K, r};
            // fast is preset to 0, while slow starts at r.
            double fast = 0, slow = r;
            ASSERT_TRUE(eq.invert(c.hi, tol, fast)) << r;
            ASSERT_TRUE(eq.findRoot(0, c.hi, tol, slow)) << r;
            EXPECT_NEAR(fast, slow, 2 * tol) << "K1 " << c.K[1] << " r " << r;
        }
    }
}

TEST(FindRoot, EdgeCasesAndMessages)
{
    // With K = {1, 0, 0, 0} the equation is t = r, so f(t) = t - r and the root is r; the messages
    // below print these values.
    const double K[4] = {1, 0, 0, 0};
    // A start outside the bracket starts from the midpoint, which here is the root.
    {
        const RadialEquation eq{K, 0.5};
        double x = 7;
        EXPECT_TRUE(eq.findRoot(0, 1, 1e-15, x));
        // The midpoint of [0, 1] is exactly 0.5, so the root is reached with no rounding and can
        // be compared exactly.
        EXPECT_EQ(x, 0.5);
    }
    // phi(lo) = 0: a product of 0 counts as a bracket.
    {
        const RadialEquation eq{K, 0};
        double x = 0.25;
        EXPECT_TRUE(eq.findRoot(0, 1, 1e-15, x));
        EXPECT_EQ(x, 0);
    }
    // No sign change: message with lo, hi, f(lo), f(hi) and the midpoint start.
    {
        const RadialEquation eq{K, 0.5};
        double x = 9;
        testing::internal::CaptureStderr();
        // Here f(1) = 0.5 and f(2) = 1.5 share a sign; the trailing 1.5 is the midpoint of [1, 2]
        // that replaced the start 9.
        EXPECT_FALSE(eq.findRoot(1, 2, 1e-15, x));
        std::ostringstream want;
        want << "findRoot: f(lo), f(hi) have same sign  " << 1.0 << " " << 2.0 << "  " << 0.5 << " "
             << 1.5 << "  " << 1.5;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), capturedLine(want));
    }
    // A tolerance no step can beat: 120 steps, then the loop-count message with the narrowed
    // bracket.
    {
        const RadialEquation eq{K, 0.5};
        double x = 0.3;
        testing::internal::CaptureStderr();
        // A negative tolerance is never met; the message shows the bracket narrowed to the start
        // 0.3 and the root 0.5, where f is exactly 0.
        EXPECT_FALSE(eq.findRoot(0, 1, -1, x));
        std::ostringstream want;
        want << "findRoot: exceeded max loop count: lo " << 0.3 << " hi " << 0.5 << " f(lo) "
             << (0.3 - 0.5) << " f(hi) " << 0.0 << " hi-lo " << (0.5 - 0.3) << " f(hi)-f(lo) "
             << (0.0 - (0.3 - 0.5));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), capturedLine(want));
    }
}

TEST(SolveEqn, BothFormsMatchLongDoubleNewton)
{
    // Two quadratic maps and three two-coefficient maps; the all-zero one is the identity, whose
    // solution is the target itself.
    const MapL maps[] = {{true, {1.3e-3, -8e-4, 2.2e-3, -1.1e-3, 6e-4, 9e-4}},
                         {true, {-2e-3, 0, 0, 0, 0, 1.5e-3}},
                         {false, {2.5e-4, -1.7e-4}},
                         {false, {-3e-4, 0}},
                         {false, {0, 0}}};
    // A fixed seed keeps the 300 targets per map, drawn from [-20, 20] in each coordinate, the
    // same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-20, 20);
    for (const MapL& m : maps) {
        for (int i = 0; i < 300; ++i) {
            const V2 target(coord(rng), coord(rng));
            V2 result;
            // Starts from the target with tolerance 1e-13, maxDist 1e3 and at most 50 iterations.
            ASSERT_TRUE(callSolve(m, target, target, result, 1e-13, 1e3, 50));
            long double x, y;
            m.solve(target[0], target[1], x, y);
            // The error bound is 1e-12 absolute for solutions within 1 of the origin and 1e-12
            // relative beyond that.
            const double scale = std::max(1.0, std::hypot(double(x), double(y)));
            EXPECT_NEAR(result[0], double(x), 1e-12 * scale);
            EXPECT_NEAR(result[1], double(y), 1e-12 * scale);
        }
    }
}

TEST(SolveEqn, EdgeCasesWithTheirMessages)
{
    // X = x - 0.5 x^2 and Y = y, so dX/dx = 1 - x is 0 at x = 1 and the Jacobian is singular at
    // the start (1, 0).
    const MapL quad{true, {-0.5, 0, 0, 0, 0, 0}};
    const MapL tang{false, {2.5e-4, -1.7e-4}};
    struct Case {
        const char* name;
        const MapL* map;
        V2 target, start;
        double maxDist;
        int maxIter;
        const char* message;  // null: success
    };
    // maxIter 0 and 1 both stop at the limit from (3, 4); maxDist 1e-6 rejects the first step; (0,
    // 0) maps to itself under quad, so no step is needed.
    const Case cases[] = {
        {"no steps allowed", &tang, V2(3.0, 4.0), V2(3.0, 4.0), 100, 0,
         "hit iteration limit in solveEqn\n"},
        {"too few steps", &tang, V2(3.0, 4.0), V2(3.0, 4.0), 100, 1,
         "hit iteration limit in solveEqn\n"},
        {"first step beyond maxDist", &tang, V2(3.0, 4.0), V2(3.0, 4.0), 1e-6, 50,
         "possible divergence in solveEqn\n"},
        {"singular Jacobian at the start", &quad, V2(0.2, 0.0), V2(1.0, 0.0), 100, 50,
         "zero determinant in solveEqn\n"},
        {"start already solves it", &quad, V2(0.0, 0.0), V2(0.0, 0.0), 100, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sentinel value; every failing case expects the result to still hold it afterwards.
        V2 result(-7.0, -7.0);
        testing::internal::CaptureStderr();
        const bool ok = callSolve(*c.map, c.target, c.start, result, 1e-12, c.maxDist, c.maxIter);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, c.message);
            EXPECT_EQ(result, V2(-7.0, -7.0));  // untouched
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(err, "");
            // The residual at the start is zero, so the start comes back exactly.
            EXPECT_EQ(result, c.start);
        }
    }
}

TEST(SolveEqn, TargetStartAndResultMayBeOneObject)
{
    const double Q[6] = {1.3e-3, -8e-4, 2.2e-3, -1.1e-3, 6e-4, 9e-4};
    V2 separate;
    ASSERT_TRUE(solveEqn(Q, V2(5.0, -3.0), V2(5.0, -3.0), separate, 1e-13, 100, 50));
    V2 one(5.0, -3.0);
    // Target, start and result are one object here; the answer must equal the separately stored
    // one bit for bit.
    ASSERT_TRUE(solveEqn(Q, one, one, one, 1e-13, 100, 50));
    EXPECT_EQ(one, separate);
}

namespace {

// Takes its argument by value and returns a sorted copy.
std::vector<double> sorted(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(PolynomialRoots, ClosedFormTable)
{
    using C = std::vector<std::pair<double, double>>;
    struct Case {
        std::vector<double> c;
        int degree;
        std::vector<double> real;  // in the order found
        C complex;
    };
    const Case cases[] = {
        {{0, 0, 0}, -1, {}, {}},
        {{}, -1, {}, {}},
        {{2, 0, 0}, 0, {}, {}},
        {{2, 4}, 1, {-0.5}, {}},
        {{-1, 0, 1}, 2, {-1, 1}, {}},
        {{1, 0, 1}, 2, {}, {{0, 1}, {0, -1}}},
        {{1, -2, 1}, 2, {1, 1}, {}},
        {{0, -3, 1, 0}, 2, {3, 0}, {}},      // the second root c / (a r1) is 0
        {{2, -3, 0, 1}, 3, {-2, 1, 1}, {}},  // a double root: listed twice
    };
    // Coefficients run lowest degree first, and trailing zeros do not raise the degree: {0, -3, 1,
    // 0} is x^2 - 3x with roots 3 and 0, and all-zero or empty input gives degree -1.
    for (const Case& c : cases) {
        const PolynomialRoots<double> r(c.c);
        EXPECT_EQ(r.degree, c.degree);
        ASSERT_EQ(r.realRoots.size(), c.real.size());
        for (std::size_t i = 0; i < c.real.size(); ++i)
            EXPECT_NEAR(r.realRoots[i], c.real[i], 1e-15);
        // Complex roots are (real, imaginary) pairs with the positive imaginary part first, as x^2
        // + 1 gives (0, 1) then (0, -1).
        EXPECT_EQ(r.complexRoots, c.complex);
    }
}

TEST(PolynomialRoots, CubicsWithThreeOrOneRealRoots)
{
    // (x - 1)(x - 2)(x - 3) and (x + 0.5)(x^2 + 2x + 5).
    const PolynomialRoots<double> three({-6, 11, -6, 1});
    ASSERT_EQ(three.realRoots.size(), 3u);
    const auto s = sorted(three.realRoots);
    EXPECT_NEAR(s[0], 1, 1e-14);
    EXPECT_NEAR(s[1], 2, 1e-14);
    EXPECT_NEAR(s[2], 3, 1e-14);
    // Expanding (x + 0.5)(x^2 + 2x + 5) gives x^3 + 2.5x^2 + 6x + 2.5; the quadratic factor has
    // roots -1 ± 2i.
    const PolynomialRoots<double> one({2.5, 6, 2.5, 1});
    ASSERT_EQ(one.realRoots.size(), 1u);
    EXPECT_NEAR(one.realRoots[0], -0.5, 1e-14);
    ASSERT_EQ(one.complexRoots.size(), 2u);
    EXPECT_NEAR(one.complexRoots[0].first, -1, 1e-14);
    EXPECT_NEAR(one.complexRoots[0].second, 2, 1e-14);
    EXPECT_NEAR(one.complexRoots[1].second, -2, 1e-14);
}

TEST(PolynomialRoots, NearDoubleRootCubicKeepsFiniteRoots)
{
    // (x - a)^2 (x - b) rounded to doubles: rounding puts the arc-cosine argument just beyond
    // +-1 (by 2^-52). Every root must stay finite, the double root listed twice.
    struct Case {
        double a, b, c0, c1, c2;
    };
    const Case cases[] = {
        {1.9500806391507988, -1.7120200991003571, 6.5104948557648878, -2.8743399989944889,
         -2.1881411792012404},
        {0.72784195261995688, 2.5404333883733337, -1.3458045154882765, 4.2278219037827922,
         -3.9961172936132474},
        {0.91832149780716454, -0.91791263124399469, 0.77408891539362135, -0.84256343142540735,
         -0.9187303643703344},
    };
    for (const Case& c : cases) {
        // A monic cubic built from the case's three lower coefficients.
        const PolynomialRoots<double> r({c.c0, c.c1, c.c2, 1});
        ASSERT_EQ(r.realRoots.size(), 3u) << c.a;
        int nearA = 0, nearB = 0;
        for (double x : r.realRoots) {
            ASSERT_TRUE(std::isfinite(x)) << c.a;
            // The bound is 1e-7 rather than near 2^-52 because a double root moves by about the
            // square root of a coefficient's rounding error.
            nearA += std::abs(x - c.a) < 1e-7;
            nearB += std::abs(x - c.b) < 1e-7;
        }
        EXPECT_EQ(nearA, 2) << c.a;
        EXPECT_EQ(nearB, 1) << c.a;
    }
}

namespace {

// Coefficients (lowest degree first) of the monic polynomial with the given roots.
std::vector<double> fromRoots(const std::vector<std::complex<long double>>& roots)
{
    // Multiplies the running polynomial by (x - z): each c[i] moves up one degree and -z c[i]
    // stays at degree i. Imaginary parts are dropped at the end, where conjugate pairs make them
    // cancel up to rounding.
    std::vector<std::complex<long double>> c = {1};
    for (const auto& z : roots) {
        std::vector<std::complex<long double>> next(c.size() + 1, 0);
        for (std::size_t i = 0; i < c.size(); ++i) {
            next[i + 1] += c[i];
            next[i] -= z * c[i];
        }
        c = next;
    }
    std::vector<double> out;
    for (const auto& v : c)
        out.push_back(double(v.real()));
    return out;
}

std::vector<std::complex<long double>> knownRoots(int degree, std::mt19937& rng)
{
    // Arguments from 0.3 to 2.8, inside (0, π), keep complex roots off the real axis; moduli from
    // 0.5 to 2 keep them near the unit circle.
    std::uniform_real_distribution<double> mod(0.5, 2.0), arg(0.3, 2.8);
    std::vector<std::complex<long double>> roots;
    while (int(roots.size()) < degree) {
        // A conjugate pair is added only when two slots remain, so the list ends with exactly
        // degree roots; single roots are real with a random sign.
        if (int(roots.size()) + 2 <= degree && rng() % 2) {
            const auto z = std::polar<long double>(mod(rng), arg(rng));
            roots.push_back(z);
            roots.push_back(std::conj(z));
        } else {
            roots.push_back((rng() % 2 ? 1 : -1) * mod(rng));
        }
    }
    return roots;
}

// Largest distance from a wanted root to the closest found root, each found root used once.
double worstMatch(const std::vector<std::complex<long double>>& want,
                  const PolynomialRoots<double>& got)
{
    std::vector<std::complex<double>> found;
    for (double x : got.realRoots)
        found.emplace_back(x, 0);
    for (const auto& z : got.complexRoots)
        found.emplace_back(z.first, z.second);
    // A different count cannot be matched, so the function returns infinity, which fails any
    // bound.
    if (found.size() != want.size())
        return INFINITY;
    double worst = 0;
    for (const auto& w : want) {
        const std::complex<double> wd(double(w.real()), double(w.imag()));
        auto best = std::min_element(found.begin(), found.end(), [&](auto& a, auto& b) {
            return std::abs(a - wd) < std::abs(b - wd);
        });
        worst = std::max(worst, std::abs(*best - wd));
        // Erasing the closest match pairs the roots greedily in the order of want, so the result
        // can exceed the best possible pairing's distance.
        found.erase(best);
    }
    return worst;
}

}  // namespace

TEST(PolynomialRoots, RecoversKnownRootsFromDegree4To20)
{
    // Roots of modulus 0.5 to 2, spread in angle; the coefficients are the rounded products, so
    // the roots can be recovered only to about the conditioning times 2^-52.
    std::mt19937 rng(11);
    for (int degree = 4; degree <= 20; ++degree) {
        for (int trial = 0; trial < 5; ++trial) {
            const auto want = knownRoots(degree, rng);
            testing::internal::CaptureStderr();
            const PolynomialRoots<double> got(fromRoots(want));
            // Success prints nothing to stderr.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(got.degree, degree);
            EXPECT_LT(worstMatch(want, got), degree <= 10 ? 1e-8 : 1e-5)
                << "degree " << degree << " trial " << trial;
        }
    }
}

TEST(PolynomialRoots, RootsAtTheOriginAndScaledCoefficients)
{
    // x^2 (x^4 - 1) with coefficients scaled far down and far up.
    for (double scale : {1.0, 1e-200, 1e200}) {
        // The coefficients give s x^6 - s x^2 = s x^2 (x^4 - 1), with roots 0 twice, ±1 and ±i,
        // whatever the factor s.
        const PolynomialRoots<double> r({0, 0, -scale, 0, 0, 0, scale});
        EXPECT_EQ(r.degree, 6);
        const auto real = sorted(r.realRoots);
        ASSERT_EQ(real.size(), 4u) << scale;
        EXPECT_NEAR(real[0], -1, 1e-12);
        // The two roots at the origin must come out exactly 0, not merely small.
        EXPECT_EQ(real[1], 0);
        EXPECT_EQ(real[2], 0);
        EXPECT_NEAR(real[3], 1, 1e-12);
        ASSERT_EQ(r.complexRoots.size(), 2u);
        EXPECT_NEAR(std::abs(r.complexRoots[0].second), 1, 1e-12);
        EXPECT_EQ(r.complexRoots[0].second, -r.complexRoots[1].second);
    }
}

TEST(PolynomialRoots, DegreeAbove100FailsWithTheMessage)
{
    // 102 coefficients give degree 101; the constructor prints the message and keeps no roots,
    // leaving both lists empty.
    std::vector<double> c(102, 1.0);
    testing::internal::CaptureStderr();
    const PolynomialRoots<double> r(c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PolynomialRoots<T> - failed to find expected 101 roots - only got << 0\n");
    EXPECT_EQ(r.degree, 101);
    EXPECT_TRUE(r.realRoots.empty());
    EXPECT_TRUE(r.complexRoots.empty());
}

TEST(PolynomialRoots, NonFiniteCoefficientsFindNoRoots)
{
    // One NaN or infinite coefficient among six: the message expects 5 roots, and none at all is
    // kept.
    for (double bad : {NAN, INFINITY}) {
        testing::internal::CaptureStderr();
        const PolynomialRoots<double> r({1, 2, bad, 4, 5, 6});
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "PolynomialRoots<T> - failed to find expected 5 roots - only got << 0\n");
        EXPECT_TRUE(r.realRoots.empty() && r.complexRoots.empty());
    }
}

TEST(PolynomialRoots, EightThreadsGiveTheResultsOfOne)
{
    std::mt19937 rng(5);
    std::vector<std::vector<double>> polys;
    for (int degree = 4; degree <= 20; ++degree)
        polys.push_back(fromRoots(knownRoots(degree, rng)));
    // The reference results are computed on one thread before any worker starts.
    std::vector<PolynomialRoots<double>> ref;
    for (const auto& p : polys)
        ref.emplace_back(p);
    // One counter per thread, so no two threads write the same element.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < polys.size(); ++i) {
                    // The offset t makes the threads start on different polynomials, and each
                    // result must match its reference exactly, so any state shared between
                    // constructions must not change the results.
                    const PolynomialRoots<double> r(polys[(i + t) % polys.size()]);
                    const auto& w = ref[(i + t) % polys.size()];
                    if (r.realRoots != w.realRoots || r.complexRoots != w.complexRoots)
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
