#include "geodesic/SearchCorridor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/PairedArithmetic.h"

namespace Vorn {

namespace {

// A waypoint seen from a mouth: its distance, its coordinate along the mouth and its distance
// from the mouth's line.
template <class T>
struct MouthPoint {
    T distance;
    T along;
    T off;
};

// The difference of two distances along a line, (a.distance + |x - a|) - (b.distance + |x - b|),
// is monotone between the points where the two directions make equal angles with the line,
// |x - a.along| b.off = |x - b.along| a.off, and the kinks of a waypoint on the line; these are
// written to `at` (those inside (lo, hi), unsorted) and counted.
template <class T>
unsigned turningPoints(const MouthPoint<T>& a, const MouthPoint<T>& b, T lo, T hi, T* at)
{
    unsigned n = 0;
    auto add = [&](T x) {
        if (x > lo && x < hi)
            at[n++] = x;
    };
    const T differ = b.off - a.off;
    const T sum = b.off + a.off;
    const std::array<T, 2> q = pairedQuotients(a.along * b.off - b.along * a.off, differ,
                                               a.along * b.off + b.along * a.off, sum);
    if (differ != 0)
        add(q[0]);
    if (sum > 0)
        add(q[1]);
    if (a.off == 0)
        add(a.along);
    if (b.off == 0)
        add(b.along);
    return n;
}

// Where (a.distance + |x - a|) - (b.distance + |x - b|) = slack between near and far (either
// order), solving the two squarings' quadratic; the root nearest to far, or NaN when there is
// none in the range.
template <class T>
T excessCrossing(const MouthPoint<T>& a, const MouthPoint<T>& b, T slack, T near, T far)
{
    const T c = b.distance + slack - a.distance;
    const T alpha = 2 * (b.along - a.along);
    const T beta = a.along * a.along - b.along * b.along + a.off * a.off - b.off * b.off - c * c;
    const T c4 = 4 * c * c;
    const T qa = alpha * alpha - c4;
    const T qb = 2 * alpha * beta + 2 * c4 * b.along;
    const T qc = beta * beta - c4 * (b.along * b.along + b.off * b.off);
    T roots[2];
    unsigned n = 0;
    if (qa == 0) {
        if (qb != 0)
            roots[n++] = -qc / qb;
    } else {
        const T disc = qb * qb - 4 * qa * qc;
        if (disc >= 0) {
            const T q = -(qb + std::copysign(std::sqrt(disc), qb)) / 2;
            const std::array<T, 2> r = pairedQuotients(q, qa, qc, q);
            roots[n++] = r[0];
            if (q != 0)
                roots[n++] = r[1];
        }
    }
    const T lo = std::min(near, far);
    const T hi = std::max(near, far);
    T best = std::numeric_limits<T>::quiet_NaN();
    for (unsigned i = 0; i < n; ++i) {
        const T r = roots[i];
        if (!(r >= lo && r <= hi))
            continue;
        if (!(best == best) || std::abs(r - far) < std::abs(best - far))
            best = r;
    }
    return best;
}

// x - a.along and x - b.along, and the straight distances |x - a| and |x - b| to x on the mouth.
template <class T>
struct TwoRoots {
    T da, db, ra, rb;
};

template <class T>
TwoRoots<T> twoRoots(const MouthPoint<T>& a, const MouthPoint<T>& b, T x)
{
    const T da = x - a.along;
    const T db = x - b.along;
    const std::array<T, 2> r = pairedRoots(da, a.off, db, b.off);
    return {da, db, r[0], r[1]};
}

// The difference (a.distance + |x - a|) - (b.distance + |x - b|).
template <class T>
T excessAt(const MouthPoint<T>& a, const MouthPoint<T>& b, T x)
{
    const TwoRoots<T> r = twoRoots(a, b, x);
    return (a.distance + r.ra) - (b.distance + r.rb);
}

// Both at once, from the same two square roots.
template <class T>
std::array<T, 2> excessAndSlope(const MouthPoint<T>& a, const MouthPoint<T>& b, T x)
{
    const TwoRoots<T> r = twoRoots(a, b, x);
    const std::array<T, 2> slopes = pairedQuotients(r.da, r.ra, r.db, r.rb);
    return {(a.distance + r.ra) - (b.distance + r.rb),
            (r.ra > 0 ? slopes[0] : T(0)) - (r.rb > 0 ? slopes[1] : T(0))};
}

// Halves [near, far] (either order) down to neighbouring numbers, keeping `near` where the
// difference is within slack and `far` where it is not, for at most 64 steps, and returns
// `near`. The difference only grows from near to far, so once a point is found on either side
// of the crossing where it is clear of the slack by more than twice its rounding error, every
// step beyond that point goes the same way: those steps are taken without evaluating it, which
// ends where plain halving would. The points are sought around `guess` (when it lies in the
// range) refined by a few Newton steps.
template <class T>
T halveToCrossing(const MouthPoint<T>& a, const MouthPoint<T>& b, T slack, T near, T far, T guess)
{
    const bool up = far > near;
    const T lo = std::min(near, far);
    const T hi = std::max(near, far);
    const T eps = std::numeric_limits<T>::epsilon();
    const T span = std::max(std::abs(lo), std::abs(hi));
    const T error = 16 * eps *
                    (a.distance + b.distance + 2 * span + std::abs(a.along) + std::abs(b.along) +
                     a.off + b.off);
    T x = guess >= lo && guess <= hi ? guess : (near + far) / 2;
    std::array<T, 2> at = excessAndSlope(a, b, x);
    for (int i = 0; i < 4; ++i) {
        if (!(up ? at[1] > 0 : at[1] < 0))
            break;
        const T next = std::clamp(x - (at[0] - slack) / at[1], lo, hi);
        if (!(next != x))
            break;
        x = next;
        at = excessAndSlope(a, b, x);
    }
    const T slope = std::abs(at[1]);
    T width = std::max(slope > 0 ? 8 * error / slope : hi - lo, 64 * eps * span);
    bool goodKnown = false, badKnown = false;
    T good = near, bad = far;
    for (int attempt = 0; attempt < 3 && !(goodKnown && badKnown); ++attempt, width *= 64) {
        const T g = up ? x - width : x + width;
        if (!goodKnown && g > lo && g < hi && excessAt(a, b, g) <= slack - 2 * error) {
            goodKnown = true;
            good = g;
        }
        const T h = up ? x + width : x - width;
        if (!badKnown && h > lo && h < hi && excessAt(a, b, h) > slack + 2 * error) {
            badKnown = true;
            bad = h;
        }
    }
    // -1 where the difference must be evaluated, else whether the point lies beyond.
    auto known = [&](T mid) {
        if (goodKnown && (up ? mid <= good : mid >= good))
            return 0;
        if (badKnown && (up ? mid >= bad : mid <= bad))
            return 1;
        return -1;
    };
    for (int step = 0; step < 64; ++step) {
        const T mid = (near + far) / 2;
        if (mid == near || mid == far)
            break;
        const int decided = known(mid);
        if (decided >= 0) {
            (decided != 0 ? far : near) = mid;
            continue;
        }
        if (step + 1 == 64) {
            (excessAt(a, b, mid) > slack ? far : near) = mid;
            break;
        }
        // Near the crossing the steps go either way unforeseeably: the difference is evaluated
        // at the point and at both points the next step may take, side by side, and two steps
        // are taken.
        const T below = (near + mid) / 2;
        const T above = (mid + far) / 2;
        const T here = excessAt(a, b, mid);
        const T ifBeyond = excessAt(a, b, below);
        const T ifNot = excessAt(a, b, above);
        const bool beyond = here > slack;
        (beyond ? far : near) = mid;
        ++step;
        const T next = beyond ? below : above;
        if (next == near || next == far)
            break;
        const int then = known(next);
        const bool nextBeyond = then >= 0 ? then != 0 : (beyond ? ifBeyond : ifNot) > slack;
        (nextBeyond ? far : near) = next;
    }
    return near;
}

}  // namespace

template <class T>
void TStrip<T>::mouthPieces(std::vector<Piece>& pieces) const
{
    pieces.clear();
    const auto n = unsigned(waypoints.size());
    const Vec2<T> o = pos(originIndex);
    const Vec2<T> m = subtract(pos(endIndex), o);
    auto add = [&](T to, unsigned w) {
        const T from = pieces.empty() ? T(0) : pieces.back().to;
        // Clamped into [from, 1]; an unclear end gives the piece nothing.
        to = to == to ? std::clamp(to, from, T(1)) : from;
        pieces.push_back(Piece{to, std::uint32_t(w)});
    };
    if (n <= 2) {
        // The two mouth ends: the nearer along the mouth.
        const T len = norm(m);
        const T split = len > 0 ? (endDistance() - originDistance() + len) / (2 * len) : T(0);
        add(split, originIndex);
        add(T(1), endIndex);
        return;
    }
    // A funnel from waypoint 0 along the two chains to the mouth ends: the straight line through
    // two successive corners of a chain, continued to the mouth, parts the mouth between them.
    auto meets = [&](unsigned p, unsigned q) {
        const Vec2<T> d = subtract(pos(q), pos(p));
        return cross(subtract(pos(p), o), d) / cross(m, d);
    };
    // The two chains, each from waypoint 0 on: on the stack for the usual short corridors.
    constexpr unsigned shortChain = 32;
    unsigned local[2][shortChain];
    thread_local std::vector<unsigned> long_[2];
    unsigned* chain[2] = {local[0], local[1]};
    if (n > shortChain) {
        for (unsigned c = 0; c < 2; ++c) {
            long_[c].resize(n);
            chain[c] = long_[c].data();
        }
    }
    std::size_t size[2] = {1, 1};
    chain[0][0] = chain[1][0] = 0;
    for (unsigned i = 1; i < n; ++i) {
        const unsigned c = waypoints[i].side() == EndSide ? 1 : 0;
        chain[c][size[c]++] = i;
    }
    struct Chain {
        const unsigned* at;
        std::size_t count;
        std::size_t size() const { return count; }
        unsigned operator[](std::size_t i) const { return at[i]; }
    };
    const Chain oc{chain[0], size[0]};
    const Chain ec{chain[1], size[1]};
    // The line into a mouth end meets the mouth there.
    const T rootTo = ec.size() > 2 ? meets(0, ec[1]) : T(1);
    for (std::size_t i = oc.size() - 1; i-- > 0;)
        add(i == 0 ? rootTo : meets(oc[i - 1], oc[i]), oc[i]);
    if (oc.size() == 1)
        add(rootTo, 0);
    for (std::size_t j = 1; j + 1 < ec.size(); ++j)
        add(j + 2 < ec.size() ? meets(ec[j], ec[j + 1]) : T(1), ec[j]);
    if (pieces.back().to < 1)
        add(T(1), endIndex);
}

template <class T>
T TStrip<T>::mouthDistance(T t) const
{
    thread_local std::vector<Piece> p;
    mouthPieces(p);
    std::size_t i = 0;
    while (i + 1 < p.size() && p[i].to < t)
        ++i;
    const Vec2<T> o = pos(originIndex);
    const Vec2<T> e = pos(endIndex);
    const Vec2<T> x(o[0] + t * (e[0] - o[0]), o[1] + t * (e[1] - o[1]));
    return waypoints[p[i].waypoint].distance + distance2D(pos(p[i].waypoint), x);
}

template <class T>
typename TStrip<T>::Reach TStrip<T>::noWorseReach(const TStrip& other, T from, T to,
                                                  bool upwards) const
{
    thread_local std::vector<Piece> pieces[2];
    mouthPieces(pieces[0]);
    other.mouthPieces(pieces[1]);
    return noWorseReach(other, from, to, upwards, pieces[0], pieces[1]);
}

template <class T>
bool TStrip<T>::dominatesAlongMouth(const TStrip& other, T from, T to) const
{
    thread_local std::vector<Piece> pieces[2];
    thread_local MouthView views[2];
    mouthPieces(pieces[0]);
    other.mouthPieces(pieces[1]);
    viewFromMouth(pieces[0], mouth != other.mouth, views[0]);
    other.viewFromMouth(pieces[1], false, views[1]);
    return dominatesAlongMouth(from, to, views[0], views[1]);
}

template <class T>
void TStrip<T>::viewFromMouth(const std::vector<Piece>& pieces, bool flip, MouthView& out) const
{
    out.pieces.clear();
    Vec2<T> o = pos(originIndex);
    Vec2<T> e = pos(endIndex);
    if (flip)
        std::swap(o, e);
    const T len = distance2D(o, e);
    out.length = len;
    const std::array<T, 2> unit = pairedQuotients(e[0] - o[0], len, e[1] - o[1], len);
    const T ux = unit[0];
    const T uy = unit[1];
    auto place = [&](T to, const Waypoint& w) {
        const T dx = w.x - o[0];
        const T dy = w.y - o[1];
        out.pieces.push_back({to, w.distance, dx * ux + dy * uy, std::abs(ux * dy - uy * dx)});
    };
    if (!flip) {
        for (const Piece& q : pieces)
            place(q.to, waypoints[q.waypoint]);
        return;
    }
    for (std::size_t i = pieces.size(); i-- > 0;)
        place(i == 0 ? T(1) : 1 - pieces[i - 1].to, waypoints[pieces[i].waypoint]);
}

template <class T>
typename TStrip<T>::Reach TStrip<T>::noWorseReach(const TStrip& other, T from, T to, bool upwards,
                                                  const std::vector<Piece>& minePieces,
                                                  const std::vector<Piece>& theirPieces) const
{
    // Coordinates along the other strip's mouth, from its origin.
    thread_local MouthView views[2];
    viewFromMouth(minePieces, mouth != other.mouth, views[0]);
    other.viewFromMouth(theirPieces, false, views[1]);
    return noWorseReach(from, to, upwards, views[0], views[1]);
}

template <class T>
typename TStrip<T>::Reach TStrip<T>::noWorseReach(T from, T to, bool upwards, const MouthView& mine,
                                                  const MouthView& theirs)
{
    return reachAlong(from, to, upwards, true, mine, theirs);
}

template <class T>
bool TStrip<T>::dominatesAlongMouth(T from, T to, const MouthView& mine, const MouthView& theirs)
{
    return !(from <= to) || reachAlong(from, to, true, false, mine, theirs).whole;
}

template <class T>
typename TStrip<T>::Reach TStrip<T>::reachAlong(T from, T to, bool upwards, bool findCrossing,
                                                const MouthView& mine, const MouthView& theirs)
{
    from = std::max(from, T(0));
    to = std::min(to, T(1));
    const T start = upwards ? from : to;
    if (!(from <= to))
        return {start, true};
    const T len = theirs.length;
    if (!(len > 0) || !(mine.length > 0))
        return {start, false};
    const std::vector<typename MouthView::Placed>& a = mine.pieces;
    const std::vector<typename MouthView::Placed>& b = theirs.pieces;
    auto at = [](const typename MouthView::Placed& p) {
        return MouthPoint<T>{p.distance, p.along, p.off};
    };

    // The common pieces of [from, to], walked from the start; on each the difference of the two
    // distances is monotone between its turning points.
    std::size_t i = 0, j = 0;
    while (a[i].to <= from && i + 1 < a.size())
        ++i;
    while (b[j].to <= from && j + 1 < b.size())
        ++j;
    const auto slackOf = [len](const MouthPoint<T>& p) {
        return 8 * std::numeric_limits<T>::epsilon() * (p.distance + len);
    };
    if (upwards) {
        // Where the walk starts settles about half of the calls before the pieces are laid out.
        const MouthPoint<T> pa = at(a[i]);
        const MouthPoint<T> pb = at(b[j]);
        const T x = from * len;
        if (excessAt(pa, pb, x) > slackOf(pb))
            return {x / len, false};
    }
    thread_local std::vector<std::array<T, 2>> spans;
    thread_local std::vector<std::array<std::size_t, 2>> owners;
    spans.clear();
    owners.clear();
    for (T lo = from; lo < to || spans.empty();) {
        const T hi = std::min({a[i].to, b[j].to, to});
        spans.push_back({lo, std::max(lo, hi)});
        owners.push_back({i, j});
        if (!(hi < to))
            break;
        lo = hi;
        if (a[i].to <= lo && i + 1 < a.size())
            ++i;
        if (b[j].to <= lo && j + 1 < b.size())
            ++j;
    }
    const std::size_t count = spans.size();
    for (std::size_t s = 0; s < count; ++s) {
        const std::size_t k = upwards ? s : count - 1 - s;
        const MouthPoint<T> pa = at(a[owners[k][0]]);
        const MouthPoint<T> pb = at(b[owners[k][1]]);
        const T slack = slackOf(pb);
        auto bad = [&](T x) { return excessAt(pa, pb, x) > slack; };
        T cuts[6];
        const T lo = spans[k][0] * len;
        const T hi = spans[k][1] * len;
        // Where the first monotone stretch starts, the end of the piece, settles many a pair
        // before its turning points are sought (upwards, the walk's start was tried above).
        if (!(upwards && s == 0) && bad(upwards ? lo : hi))
            return {(upwards ? lo : hi) / len, false};
        unsigned n = turningPoints(pa, pb, lo, hi, cuts + 1);
        cuts[0] = lo;
        cuts[n + 1] = hi;
        for (unsigned c = 2; c <= n; ++c)
            for (unsigned d = c; d > 1 && cuts[d] < cuts[d - 1]; --d)
                std::swap(cuts[d], cuts[d - 1]);
        for (unsigned c = 0; c <= n; ++c) {
            // The monotone stretch [near, far] in the walking direction.
            // Its start is the end of the piece or of the stretch before, found no worse.
            T near = upwards ? cuts[c] : cuts[n + 1 - c];
            T far = upwards ? cuts[c + 1] : cuts[n - c];
            if (!bad(far))
                continue;
            // Whether the other is no worse throughout is settled here.
            if (!findCrossing)
                return {far / len, false};
            // The crossing solved for, kept when it is proved no worse (the difference only
            // grows from near to far); else found by halving.
            const T solved = excessCrossing(pa, pb, slack, near, far);
            T root = solved;
            // Rounding may put the crossing just past where the difference is proved small: a
            // step back by a tiny part of the way gives up that little.
            if (root == root && bad(root))
                root += (near - root) * T(1e-9);
            if (root == root && !bad(root))
                return {root / len, false};
            return {halveToCrossing(pa, pb, slack, near, far, solved) / len, false};
        }
    }
    return {start, true};
}

template class TStrip<double>;
template class TStrip<float>;

}  // namespace Vorn
