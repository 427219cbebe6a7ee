// Three-stage real-coefficient Jenkins-Traub root finder (Jenkins, ACM TOMS Algorithm 493):
// a no-shift stage, fixed-shift stages on a circle of the root-modulus lower bound, and
// variable-shift iterations for a real root or a quadratic factor, with deflation.
#include <cmath>
#include <memory>

#include "geom/PolynomialRoots.h"

namespace Vorn {

namespace {

constexpr int maxDegree = 100;

// Machine constants of the method, in single precision as the method fixes them.
constexpr float eta = 2.220446e-16f;         // precision, 2^-52
constexpr float are = eta;                   // relative rounding error of addition
constexpr float mre = eta;                   // relative rounding error of multiplication
constexpr float infin = 3.4028235e38f;       // largest number
constexpr float lowerBound = 5.293956e-23f;  // smallest normal float over the precision
constexpr float smallest = 1.17549435e-38f;  // stands in for a zero scale
constexpr float rotCos = -0.06975647f;       // cos 94 degrees
constexpr float rotSin = 0.9975641f;         // sin 94 degrees

// Roots of a z^2 + b1 z + c, smaller (sr, si) and larger (lr, li), avoiding overflow.
void quad(double a, double b1, double c, double& sr, double& si, double& lr, double& li)
{
    if (a == 0) {
        sr = b1 != 0 ? -c / b1 : 0;
        lr = si = li = 0;
        return;
    }
    if (c == 0) {
        sr = 0;
        lr = -b1 / a;
        si = li = 0;
        return;
    }
    const double b = b1 / 2;
    double e, d;
    if (std::abs(b) >= std::abs(c)) {
        e = 1 - (a / b) * (c / b);
        d = std::sqrt(std::abs(e)) * std::abs(b);
    } else {
        e = c < 0 ? -a : a;
        e = b * (b / std::abs(c)) - e;
        d = std::sqrt(std::abs(e)) * std::sqrt(std::abs(c));
    }
    if (e >= 0) {
        if (b >= 0)
            d = -d;
        lr = (-b + d) / a;
        sr = lr != 0 ? (c / lr) / a : 0;
        si = li = 0;
        return;
    }
    sr = lr = -b / a;
    si = std::abs(d / a);
    li = -si;
}

// Divides p[0..count-1] by z^2 + u z + v: quotient in q, remainder b (z + u) + a in q's last two.
void quadsd(int count, double u, double v, const double* p, double* q, double& a, double& b)
{
    b = q[0] = p[0];
    a = q[1] = p[1] - u * b;
    for (int i = 2; i < count; ++i) {
        const double c = p[i] - u * a - v * b;
        q[i] = c;
        b = a;
        a = c;
    }
}

// State of one call: the current polynomial, its K polynomial and the shift quadratic.
class Finder {
public:
    Finder(const double* op, int degree, double* zr, double* zi)
        : original(degree), zeroReal(zr), zeroImag(zi)
    {
        n = degree;
        for (int i = 0; i <= n; ++i)
            p[i] = op[i];
    }

    // Finds all roots; false when 20 shifts fail for some factor. found = roots stored.
    bool run(int& found);

private:
    void fixedShift(int steps, int& nz);
    void quadraticIteration(double uu, double vv, int& nz);
    void realIteration(double& sss, int& nz, bool& cluster);
    int scalars();
    void nextK(int type);
    void newEstimate(int type, double& uu, double& vv);

    int original;
    double* zeroReal;
    double* zeroImag;
    int n = 0;  // degree of the current polynomial p[0..n]
    double p[maxDegree + 1] = {}, qp[maxDegree + 1] = {}, k[maxDegree + 1] = {},
                         qk[maxDegree + 1] = {}, svk[maxDegree + 1] = {};
    double sr = 0, si = 0, u = 0, v = 0, a = 0, b = 0, c = 0, d = 0;
    double a1 = 0, a3 = 0, a7 = 0, e = 0, f = 0, g = 0, h = 0;
    double szr = 0, szi = 0, lzr = 0, lzi = 0;
};

bool Finder::run(int& found)
{
    // Roots at the origin.
    while (n > 0 && p[n] == 0) {
        zeroReal[original - n] = 0;
        zeroImag[original - n] = 0;
        --n;
    }
    float xx = 0.70710677f, yy = -0.70710677f;
    double temp[maxDegree + 1];
    double pt[maxDegree + 1];
    for (;;) {
        if (n < 1) {
            found = original;
            return true;
        }
        if (n == 1) {
            zeroReal[original - 1] = -p[1] / p[0];
            zeroImag[original - 1] = 0;
            found = original;
            return true;
        }
        if (n == 2) {
            quad(p[0], p[1], p[2], zeroReal[original - 2], zeroImag[original - 2],
                 zeroReal[original - 1], zeroImag[original - 1]);
            found = original;
            return true;
        }

        // Scale by a power of 2 when the coefficients are very large or very small.
        double maxMod = 0, minMod = infin;
        for (int i = 0; i <= n; ++i) {
            const double x = std::abs(p[i]);
            if (x > maxMod)
                maxMod = x;
            if (x != 0 && x < minMod)
                minMod = x;
        }
        double sc = lowerBound / minMod;
        if ((sc > 1 && infin / sc >= maxMod) || (sc <= 1 && maxMod >= 10)) {
            if (sc == 0)
                sc = smallest;
            const int l = int(std::log(sc) / 0.6931472f + 0.5f);
            const double factor = std::ldexp(1.0, l);
            if (factor != 1) {
                for (int i = 0; i <= n; ++i)
                    p[i] *= factor;
            }
        }

        // Lower bound of the root moduli: the positive root of the modulus polynomial
        // |p0| z^n + ... + |p(n-1)| z - |pn|, by Newton from an upper estimate.
        for (int i = 0; i <= n; ++i)
            pt[i] = std::abs(p[i]);
        pt[n] = -pt[n];
        double x = std::exp((std::log(-pt[n]) - std::log(pt[0])) / n);
        if (pt[n - 1] != 0) {
            const double xm = -pt[n] / pt[n - 1];
            if (xm < x)
                x = xm;
        }
        for (;;) {
            const double xm = x * 0.1;
            double ff = pt[0];
            for (int i = 1; i <= n; ++i)
                ff = ff * xm + pt[i];
            if (ff <= 0)
                break;
            x = xm;
        }
        double dx = x;
        while (std::abs(dx / x) > 0.005) {
            double ff = pt[0], df = ff;
            for (int i = 1; i < n; ++i) {
                ff = ff * x + pt[i];
                df = df * x + ff;
            }
            ff = ff * x + pt[n];
            dx = ff / df;
            x -= dx;
        }
        const double bnd = x;

        // The derivative is the first K polynomial; five steps without shift.
        for (int i = 1; i < n; ++i)
            k[i] = (n - i) * p[i] / n;
        k[0] = p[0];
        const double aa = p[n], bb = p[n - 1];
        bool zerok = k[n - 1] == 0;
        for (int jj = 0; jj < 5; ++jj) {
            const double cc = k[n - 1];
            if (!zerok) {
                const double t = -aa / cc;
                for (int j = n - 1; j >= 1; --j)
                    k[j] = t * k[j - 1] + p[j];
                k[0] = p[0];
                zerok = std::abs(k[n - 1]) <= std::abs(bb) * eta * 10;
            } else {
                for (int j = n - 1; j >= 1; --j)
                    k[j] = k[j - 1];
                k[0] = 0;
                zerok = k[n - 1] == 0;
            }
        }
        for (int i = 0; i < n; ++i)
            temp[i] = k[i];

        // Shifts on the circle of radius bnd, turned by 94 degrees per attempt.
        bool deflated = false;
        for (int cnt = 1; cnt <= 20; ++cnt) {
            const float xxx = rotCos * xx - rotSin * yy;
            yy = rotSin * xx + rotCos * yy;
            xx = xxx;
            sr = bnd * xx;
            si = bnd * yy;
            u = -2 * sr;
            v = bnd;
            int nz = 0;
            fixedShift(20 * cnt, nz);
            if (nz != 0) {
                const int j = original - n;
                zeroReal[j] = szr;
                zeroImag[j] = szi;
                n -= nz;
                for (int i = 0; i <= n; ++i)
                    p[i] = qp[i];
                if (nz != 1) {
                    zeroReal[j + 1] = lzr;
                    zeroImag[j + 1] = lzi;
                }
                deflated = true;
                break;
            }
            for (int i = 0; i < n; ++i)
                k[i] = temp[i];
        }
        if (!deflated) {
            found = original - n;
            return false;
        }
    }
}

// Fixed-shift K polynomials; starts a variable-shift iteration once the estimates of the real
// root s or of the quadratic factor (u, v) settle. nz = roots found (0, 1 or 2).
void Finder::fixedShift(int steps, int& nz)
{
    nz = 0;
    double betav = 0.25, betas = 0.25;
    double oss = sr, ovv = v, otv = 1, ots = 1;
    quadsd(n + 1, u, v, p, qp, a, b);
    int type = scalars();
    for (int j = 1; j <= steps; ++j) {
        nextK(type);
        type = scalars();
        double ui, vi;
        newEstimate(type, ui, vi);
        const double vv = vi;
        const double ss = k[n - 1] != 0 ? -p[n] / k[n - 1] : 0;
        double tv = 1, ts = 1;
        if (j != 1 && type != 3) {
            if (vv != 0)
                tv = std::abs((vv - ovv) / vv);
            if (ss != 0)
                ts = std::abs((ss - oss) / ss);
            const double tvv = tv < otv ? tv * otv : 1;
            const double tss = ts < ots ? ts * ots : 1;
            const bool vpass = tvv < betav;
            const bool spass = tss < betas;
            if (spass || vpass) {
                // At least one sequence converges: iterate on it, the faster one first.
                const double svu = u, svv = v;
                for (int i = 0; i < n; ++i)
                    svk[i] = k[i];
                double s = ss;
                bool vtry = false, stry = false;
                enum {
                    Quadratic,
                    Linear,
                    Restore
                } step = ((spass && !vpass) || tss < tvv) ? Linear : Quadratic;
                for (;;) {
                    if (step == Quadratic) {
                        quadraticIteration(ui, vi, nz);
                        if (nz > 0)
                            return;
                        vtry = true;
                        betav *= 0.25;
                        if (stry || !spass) {
                            step = Restore;
                            continue;
                        }
                        for (int i = 0; i < n; ++i)
                            k[i] = svk[i];
                        step = Linear;
                    } else if (step == Linear) {
                        bool cluster = false;
                        realIteration(s, nz, cluster);
                        if (nz > 0)
                            return;
                        stry = true;
                        betas *= 0.25;
                        if (!cluster) {
                            step = Restore;
                            continue;
                        }
                        // An almost double real root: try the quadratic iteration on it.
                        ui = -(s + s);
                        vi = s * s;
                        step = Quadratic;
                    } else {
                        u = svu;
                        v = svv;
                        for (int i = 0; i < n; ++i)
                            k[i] = svk[i];
                        if (vpass && !vtry) {
                            step = Quadratic;
                            continue;
                        }
                        break;
                    }
                }
                // Go on with the fixed shift.
                quadsd(n + 1, u, v, p, qp, a, b);
                type = scalars();
            }
        }
        ovv = vv;
        oss = ss;
        otv = tv;
        ots = ts;
    }
}

// Variable-shift iteration for a quadratic factor z^2 + u z + v from (uu, vv).
void Finder::quadraticIteration(double uu, double vv, int& nz)
{
    nz = 0;
    bool tried = false;
    u = uu;
    v = vv;
    int j = 0;
    double omp = 0, relstp = 0;
    for (;;) {
        quad(1.0, u, v, szr, szi, lzr, lzi);
        // Real roots that are neither close to multiple nor nearly opposite: leave.
        if (std::abs(std::abs(szr) - std::abs(lzr)) > 0.01 * std::abs(lzr))
            return;
        quadsd(n + 1, u, v, p, qp, a, b);
        const double mp = std::abs(a - szr * b) + std::abs(szi * b);
        // Rigorous bound of the rounding error in evaluating p.
        const double zm = std::sqrt(std::abs(v));
        double ee = 2 * std::abs(qp[0]);
        const double t = -szr * b;
        for (int i = 1; i < n; ++i)
            ee = ee * zm + std::abs(qp[i]);
        ee = ee * zm + std::abs(a + t);
        ee *= 5 * mre + 4 * are;
        ee =
            ee - (5 * mre + 2 * are) * (std::abs(a + t) + std::abs(b) * zm) + 2 * are * std::abs(t);
        if (mp <= 20 * ee) {
            nz = 2;
            return;
        }
        ++j;
        if (j > 20)
            return;
        if (j >= 2 && !(relstp > 0.01 || mp < omp || tried)) {
            // A cluster stalls the convergence: five fixed-shift steps near it.
            if (relstp < eta)
                relstp = eta;
            relstp = std::sqrt(relstp);
            u = u - u * relstp;
            v = v + v * relstp;
            quadsd(n + 1, u, v, p, qp, a, b);
            for (int i = 0; i < 5; ++i)
                nextK(scalars());
            tried = true;
            j = 0;
        }
        omp = mp;
        nextK(scalars());
        const int type = scalars();
        double ui, vi;
        newEstimate(type, ui, vi);
        if (vi == 0)
            return;
        relstp = std::abs((vi - v) / vi);
        u = ui;
        v = vi;
    }
}

// Variable-shift iteration for a real root from sss. cluster: a cluster of roots near the real
// axis stalls it (sss then holds the iterate for a quadratic iteration).
void Finder::realIteration(double& sss, int& nz, bool& cluster)
{
    nz = 0;
    cluster = false;
    double s = sss;
    double t = 0, omp = 0;
    int j = 0;
    for (;;) {
        double pv = p[0];
        qp[0] = pv;
        for (int i = 1; i <= n; ++i) {
            pv = pv * s + p[i];
            qp[i] = pv;
        }
        const double mp = std::abs(pv);
        const double ms = std::abs(s);
        double ee = (mre / (are + mre)) * std::abs(qp[0]);
        for (int i = 1; i <= n; ++i)
            ee = ee * ms + std::abs(qp[i]);
        if (mp <= 20 * ((are + mre) * ee - mre * mp)) {
            nz = 1;
            szr = s;
            szi = 0;
            return;
        }
        ++j;
        if (j > 10)
            return;
        if (j >= 2 && !(std::abs(t) > 0.001 * std::abs(s - t) || mp < omp)) {
            cluster = true;
            sss = s;
            return;
        }
        omp = mp;
        double kv = k[0];
        qk[0] = kv;
        for (int i = 1; i < n; ++i) {
            kv = kv * s + k[i];
            qk[i] = kv;
        }
        if (std::abs(kv) <= std::abs(k[n - 1]) * 10 * eta) {
            k[0] = 0;
            for (int i = 1; i < n; ++i)
                k[i] = qk[i - 1];
        } else {
            const double tt = -pv / kv;
            k[0] = qp[0];
            for (int i = 1; i < n; ++i)
                k[i] = tt * qk[i - 1] + qp[i];
        }
        kv = k[0];
        for (int i = 1; i < n; ++i)
            kv = kv * s + k[i];
        t = std::abs(kv) > std::abs(k[n - 1]) * 10 * eta ? -pv / kv : 0;
        s += t;
    }
}

// Scalars of the next K polynomial and of the new estimate; returns the kind of formulas to use:
// 1 divided by c, 2 divided by d, 3 when the quadratic is almost a factor of K.
int Finder::scalars()
{
    quadsd(n, u, v, k, qk, c, d);
    if (std::abs(c) <= std::abs(k[n - 1]) * 100 * eta &&
        std::abs(d) <= std::abs(k[n - 2]) * 100 * eta)
        return 3;
    if (std::abs(d) >= std::abs(c)) {
        e = a / d;
        f = c / d;
        g = u * b;
        h = v * b;
        a3 = (a + g) * e + h * (b / d);
        a1 = b * f - a;
        a7 = (f + u) * a + h;
        return 2;
    }
    e = a / c;
    f = d / c;
    g = u * e;
    h = v * b;
    a3 = a * e + (h / c + g) * b;
    a1 = b - a * (d / c);
    a7 = a + g * d + h * f;
    return 1;
}

void Finder::nextK(int type)
{
    if (type == 3) {
        k[0] = k[1] = 0;
        for (int i = 2; i < n; ++i)
            k[i] = qk[i - 2];
        return;
    }
    const double temp = type == 1 ? b : a;
    if (std::abs(a1) <= std::abs(temp) * eta * 10) {
        // a1 nearly zero: the special form of the recurrence.
        k[0] = 0;
        k[1] = -a7 * qp[0];
        for (int i = 2; i < n; ++i)
            k[i] = a3 * qk[i - 2] - a7 * qp[i - 1];
        return;
    }
    a7 /= a1;
    a3 /= a1;
    k[0] = qp[0];
    k[1] = qp[1] - a7 * qp[0];
    for (int i = 2; i < n; ++i)
        k[i] = a3 * qk[i - 2] - a7 * qp[i - 1] + qp[i];
}

void Finder::newEstimate(int type, double& uu, double& vv)
{
    uu = vv = 0;
    if (type == 3)
        return;
    double a4, a5;
    if (type == 2) {
        a4 = (a + g) * f + h;
        a5 = (f + u) * c + v * d;
    } else {
        a4 = a + u * b + h * f;
        a5 = c + (u + v * f) * d;
    }
    const double b1 = -k[n - 1] / p[n];
    const double b2 = -(k[n - 2] + b1 * p[n - 1]) / p[n];
    const double c1 = v * b2 * a1;
    const double c2 = b1 * a7;
    const double c3 = b1 * b1 * a3;
    const double c4 = c1 - c2 - c3;
    const double temp = a5 + b1 * a4 - c4;
    if (temp == 0)
        return;
    uu = u - (u * (c3 + c2) + v * (b1 * a1 + b2 * a7)) / temp;
    vv = v * (1 + c4 / temp);
}

}  // namespace

void jenkinsTraubRoots(const double* op, int& degree, double* zeroReal, double* zeroImag,
                       bool& fail)
{
    fail = false;
    bool finite = degree >= 0 && degree <= maxDegree;
    for (int i = 0; finite && i <= degree; ++i)
        finite = std::isfinite(op[i]);
    if (!finite || op[0] == 0) {
        fail = true;
        degree = 0;
        return;
    }
    auto finder = std::make_unique<Finder>(op, degree, zeroReal, zeroImag);
    int found = 0;
    fail = !finder->run(found);
    degree = found;
}

}  // namespace Vorn
