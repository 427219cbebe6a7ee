#include "meshfile/StlReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>

#include "meshfile/BinaryFile.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/FdStream.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

namespace {

std::string ignoredText(std::uint64_t n)
{
    return std::to_string(n) +
           " triangles ignored - seem to be inconsistent with rest of the geometry";
}

constexpr std::uint64_t kBinaryHeader = 84;
constexpr std::uint64_t kBinaryFacet = 50;

// Whole facets after the header of a file of size bytes (at least the header).
std::uint64_t facetsHeld(std::uint64_t size)
{
    return (size - kBinaryHeader) / kBinaryFacet;
}

std::string countText(std::uint32_t count, std::uint64_t size)
{
    return "the binary STL facet count " + std::to_string(count) + " needs " +
           std::to_string(kBinaryHeader + kBinaryFacet * count) + " bytes, but the file holds " +
           std::to_string(size);
}

// Why a binary file of size bytes with this count cannot be read, or "" when it can. A count
// beyond the data fails where the data ends, with the binary reader's own message.
std::string binaryLayoutError(std::uint32_t count, std::uint64_t size)
{
    const std::uint64_t held = facetsHeld(size);
    if (count > held)
        return "failed to read facet number " + std::to_string(held);
    if (count < held)
        return countText(count, size);
    return std::string();
}

// The same, for a file whose encoding had to be guessed: always naming the count and the size.
std::string binaryMismatchText(std::uint32_t count, std::uint64_t size)
{
    if (count > facetsHeld(size))
        return binaryLayoutError(count, size) + " (" + countText(count, size) + ")";
    return countText(count, size);
}

}  // namespace

template <class T>
std::array<std::uint32_t, 3> STLSurfaceBuilder<T>::pointKey(const Point& p)
{
    // Exact float identity: bit patterns, with -0 taken as +0 so that equal values meet.
    std::array<std::uint32_t, 3> k;
    for (int i = 0; i < 3; ++i) {
        const float v = p[i] == 0.0f ? 0.0f : p[i];
        std::memcpy(&k[i], &v, 4);
    }
    return k;
}

template <class T>
std::uint32_t STLSurfaceBuilder<T>::vertexIndex(const Point& p)
{
    const auto [it, added] = pointIndex_.emplace(pointKey(p), std::uint32_t(points_.size()));
    if (added)
        points_.push_back(p);
    return it->second;
}

template <class T>
void STLSurfaceBuilder<T>::reserve(std::uint64_t facets)
{
    // A closed surface has half as many points and one and a half times as many edges.
    const std::size_t n = std::size_t(facets);
    facets_.reserve(n);
    facetEdges_.reserve(n);
    votes_.reserve(n);
    points_.reserve(n / 2 + 3);
    pointIndex_.reserve(n / 2 + 3);
    edgeFacets_.reserve(n + n / 2 + 3);
    edgeIndex_.reserve(n + n / 2 + 3);
}

namespace {

// The normal of the sides a and b, a x b, and its length, in float.
float crossLength(const float a[3], const float b[3], float n[3])
{
    n[0] = a[1] * b[2] - a[2] * b[1];
    n[1] = a[2] * b[0] - a[0] * b[2];
    n[2] = a[0] * b[1] - a[1] * b[0];
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

}  // namespace

template <class T>
bool STLSurfaceBuilder<T>::addFacet(const float normal[3], const float c[3][3])
{
    float a[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    float b[3] = {c[2][0] - c[1][0], c[2][1] - c[1][1], c[2][2] - c[1][2]};
    float n[3];
    float len = crossLength(a, b, n);
    if (len == 0.0f || !std::isfinite(len)) {
        // Zero may be an underflow of the squares (sides below about 1e-11 across) and infinity
        // an overflow: the sides again, taken in double and scaled by the power of two that
        // brings the longest component near 1 (exact), so that only corners in a line give 0.
        // Sizes whose products neither underflow nor overflow never get here, so what counts
        // as collinear for them is as it was.
        double da[3], db[3], largest = 0;
        for (int k = 0; k < 3; ++k) {
            da[k] = double(c[1][k]) - double(c[0][k]);
            db[k] = double(c[2][k]) - double(c[1][k]);
            largest = std::max({largest, std::abs(da[k]), std::abs(db[k])});
        }
        int exponent = 0;
        if (largest > 0 && std::isfinite(largest))
            std::frexp(largest, &exponent);
        for (int k = 0; k < 3; ++k) {
            a[k] = float(std::ldexp(da[k], -exponent));
            b[k] = float(std::ldexp(db[k], -exponent));
        }
        len = crossLength(a, b, n);
        if (len == 0.0f)
            return false;
    }
    std::int8_t vote = 0;
    const bool normalUsable = std::isfinite(normal[0]) && std::isfinite(normal[1]) &&
                              std::isfinite(normal[2]) &&
                              (normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f);
    if (normalUsable) {
        const float d = n[0] / len * normal[0] + n[1] / len * normal[1] + n[2] / len * normal[2];
        vote = d > 0.0f ? 1 : d < 0.0f ? -1 : 0;
    }
    return addCorners(c, vote);
}

template <class T>
bool STLSurfaceBuilder<T>::addTriangle(const float c[3][3])
{
    return addCorners(c, 0);
}

template <class T>
bool STLSurfaceBuilder<T>::addCorners(const float c[3][3], std::int8_t vote)
{
    // A corner that is not a number, or is infinite, has no place on the surface.
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(c[k][0]) || !std::isfinite(c[k][1]) || !std::isfinite(c[k][2]))
            return false;
    // Every corner of every facet has a 32-bit number (3 * facet + k): facets past that many
    // are dropped (counted with the ignored ones).
    if (facets_.size() >= 0xFFFFFFFFu / 3)
        return false;
    std::uint32_t i[3];
    for (int k = 0; k < 3; ++k)
        i[k] = vertexIndex(Point{c[k][0], c[k][1], c[k][2]});
    if (i[0] == i[1] || i[1] == i[2] || i[2] == i[0])
        return false;
    const std::uint32_t f = std::uint32_t(facets_.size());
    facets_.push_back({i[0], i[1], i[2]});
    votes_.push_back(vote);
    std::array<std::uint32_t, 3> edges;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t p = i[k], q = i[(k + 1) % 3];
        const std::uint64_t key = std::uint64_t(std::max(p, q)) << 32 | std::min(p, q);
        const auto [it, added] = edgeIndex_.emplace(key, std::uint32_t(edgeFacets_.size()));
        if (added)
            edgeFacets_.emplace_back();
        EdgeFacets& users = edgeFacets_[it->second];
        if (users.count == 0)
            users.first = f;
        else if (users.count == 1)
            users.second = f;
        ++users.count;
        edges[std::size_t(k)] = it->second;
    }
    facetEdges_.push_back(edges);
    return true;
}

namespace {

// The sides of a facet (i0, i1, i2) as it is placed, each as (from, to, side of the corners'
// order): (i0, i1), (i1, i2), (i2, i0), or turned over (i0, i2), (i2, i1), (i1, i0).
struct Side {
    std::uint32_t from, to;
    int edge;
};

std::array<Side, 3> placedSides(const std::array<std::uint32_t, 3>& f, bool turned)
{
    if (!turned)
        return {Side{f[0], f[1], 0}, Side{f[1], f[2], 1}, Side{f[2], f[0], 2}};
    return {Side{f[0], f[2], 2}, Side{f[2], f[1], 1}, Side{f[1], f[0], 0}};
}

// Whether the facet f, in the corners' order, runs the edge of its points p and q as q -> p.
bool runsBack(const std::array<std::uint32_t, 3>& f, std::uint32_t p, std::uint32_t q)
{
    const std::uint32_t before = f[0] == p ? f[2] : f[1] == p ? f[0] : f[1];
    return before == q;
}

}  // namespace

template <class T>
void STLSurfaceBuilder<T>::orientPiece(std::uint32_t seed, std::uint32_t piece)
{
    piece_.clear();
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> frontier;
    turned_[seed] = 0;
    reachedIn_[seed] = piece;
    frontier.push(seed);
    while (!frontier.empty()) {
        const std::uint32_t t = frontier.top();
        frontier.pop();
        const std::array<Side, 3> sides = placedSides(facets_[t], turned_[t] != 0);
        // A facet that would run an edge the same way as a neighbour already placed closes a
        // twisted loop (the piece cannot be oriented): it stays out, for a later piece.
        bool conflict = false;
        for (const Side& s : sides) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[t][std::size_t(s.edge)]];
            if (users.count != 2)
                continue;
            const std::uint32_t u = users.first == t ? users.second : users.first;
            if (placedIn_[u] == piece && runsBack(facets_[u], s.from, s.to) == (turned_[u] != 0)) {
                conflict = true;
                ++nonManifold_;
                writeTalliedLine(ConsoleStream::err, "non-manifold edge");
            }
        }
        if (conflict)
            continue;
        placedIn_[t] = piece;
        piece_.push_back(t);
        for (const Side& s : sides) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[t][std::size_t(s.edge)]];
            if (users.count == 2) {
                const std::uint32_t u = users.first == t ? users.second : users.first;
                if (placedIn_[u] != 0 || reachedIn_[u] == piece)
                    continue;
                // Reached first from t: u runs the shared edge back, turned over if need be.
                turned_[u] = runsBack(facets_[u], s.from, s.to) ? 0 : 1;
                reachedIn_[u] = piece;
                frontier.push(u);
            } else if (users.count > 2) {
                ++nonManifold_;
                // One kind whatever the count in brackets: a tally of many kinds would cost a
                // search through them all for every line.
                writeTalliedLine(ConsoleStream::err, "non-manifold edge (n)",
                                 consoleText("non-manifold edge (", users.count, ")"));
            }
        }
    }
}

template <class T>
void STLSurfaceBuilder<T>::joinFans(std::uint32_t piece)
{
    for (const std::uint32_t f : piece_) {
        for (std::uint32_t side = 0; side < 3; ++side) {
            const EdgeFacets& users = edgeFacets_[facetEdges_[f][side]];
            if (users.count != 2)
                continue;
            const std::uint32_t u = users.first == f ? users.second : users.first;
            if (u < f || placedIn_[u] != piece)
                continue;  // each shared edge once, and only inside the piece
            for (const std::uint32_t k : {side, (side + 1) % 3}) {
                const std::uint32_t point = facets_[f][k];
                const std::uint32_t ku = facets_[u][0] == point   ? 0
                                         : facets_[u][1] == point ? 1
                                                                  : 2;
                fans_.join(3 * f + k, 3 * u + ku);
            }
        }
    }
}

template <class T>
int STLSurfaceBuilder<T>::build()
{
    using VertexIter = typename Surface<T>::VertexIter;
    const std::uint32_t n = std::uint32_t(facets_.size());
    placedIn_.assign(n, 0);
    reachedIn_.assign(n, 0);
    turned_.assign(n, 0);
    fans_.reset(3 * std::size_t(n));
    // Surface vertex of each point in the current piece (stamp = piece number), and the fan
    // (the smallest of its corners) it was made for. A point whose facets in the piece meet in
    // more than one fan (a pinch: two cones touching at their tips) has a vertex for each
    // further fan in extra: one vertex cannot hold two fans, and the later facets would be
    // refused.
    std::vector<VertexIter> vertexOf(points_.size(), surface_->vertsEnd());
    std::vector<std::uint32_t> stamp(points_.size(), 0), fanOfVertex(points_.size(), 0);
    std::unordered_map<std::uint32_t, VertexIter> extra;
    std::uint32_t piece = 0;
    int refused = 0;
    auto surfaceVertex = [&](std::uint32_t facet, std::uint32_t point) {
        const std::uint32_t k = facets_[facet][0] == point ? 0 : facets_[facet][1] == point ? 1 : 2;
        const std::uint32_t fan = fans_.fanOf(3 * facet + k);
        const Point& p = points_[point];
        const Vertex<T> at{T(p[0]), T(p[1]), T(p[2])};
        if (stamp[point] != piece) {
            stamp[point] = piece;
            fanOfVertex[point] = fan;
            vertexOf[point] = surface_->addVertex(at);
        }
        if (fanOfVertex[point] == fan)
            return vertexOf[point];
        const auto [copy, added] = extra.try_emplace(fan, surface_->vertsEnd());
        if (added)
            copy->second = surface_->addVertex(at);
        return copy->second;
    };
    for (std::uint32_t seed = 0;; ++seed) {
        while (seed < n && placedIn_[seed] != 0)
            ++seed;
        if (seed >= n)
            break;
        ++piece;
        orientPiece(seed, piece);
        joinFans(piece);
        extra.clear();
        // The way the piece faces: its normals' majority, else its corner orders' majority,
        // else its first facet's corners.
        std::int64_t normals = 0, orders = 0;
        for (const std::uint32_t f : piece_) {
            const int sign = turned_[f] ? -1 : 1;
            normals += sign * votes_[f];
            orders += sign;
        }
        const bool turnPiece = normals != 0 ? normals < 0 : orders < 0;
        for (const std::uint32_t f : piece_) {
            const auto [i0, i1, i2] = facets_[f];
            const bool turned = (turned_[f] != 0) != turnPiece;
            const std::uint32_t a = i0, b = turned ? i2 : i1, c = turned ? i1 : i2;
            const VertexIter vc = surfaceVertex(f, c);
            const VertexIter vb = surfaceVertex(f, b);
            const VertexIter va = surfaceVertex(f, a);
            if (va == surface_->vertsEnd() || vb == surface_->vertsEnd() ||
                vc == surface_->vertsEnd() ||
                surface_->addTriangle(va, vb, vc) == surface_->trisEnd())
                ++refused;
        }
    }
    return refused;
}

template <class T>
bool loadBinarySTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    error.clear();
    surface->clear();
    BinaryFile file;
    if (!file.open(path)) {
        error = "failed to open " + path + " for reading";
        return false;
    }
    if (!file.skip(80)) {
        error = "failed to read 80 byte header";
        return false;
    }
    std::uint32_t count = 0;
    if (!file.readU32(count)) {
        error = "failed to read number of facets";
        return false;
    }
    // Checked before reading: an ASCII file read as binary has a count in the hundreds of
    // millions, and a count short of the data would silently drop facets.
    error = binaryLayoutError(count, kBinaryHeader + file.left());
    if (!error.empty())
        return false;
    // A warning of the build given per edge comes out once, with its count.
    const ConsoleTally tally;
    STLSurfaceBuilder<T> builder(surface);
    builder.reserve(count);
    std::uint64_t dropped = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char facet[50];
        if (!file.read(facet, 50)) {
            error = "failed to read facet number " + std::to_string(i);
            return false;
        }
        float normal[3], corners[3][3];
        for (int k = 0; k < 3; ++k)
            normal[k] = loadF32(facet + 4 * k);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                corners[c][k] = loadF32(facet + 12 + 12 * c + 4 * k);
        // A corner that is no number has no place on a surface: the file is damaged, and
        // dropping the facet would pass the damage off as a flaw of the geometry.
        for (const auto& corner : corners)
            if (!std::isfinite(corner[0]) || !std::isfinite(corner[1]) ||
                !std::isfinite(corner[2])) {
                error = "facet number " + std::to_string(i) +
                        " has a corner that is not a finite number";
                return false;
            }
        if (!builder.addFacet(normal, corners))
            ++dropped;
    }
    file.close();
    dropped += std::uint64_t(builder.build());
    if (dropped != 0)
        error = ignoredText(dropped);
    surface->buildBoundaries();
    return true;
}

namespace {

// For a number that from_chars found beyond float range: whether it lies above the largest float
// rather than below the smallest, that is whether its magnitude is at least 1 (the decimal
// position of its first non-zero digit plus the exponent written after it is not negative).
bool aboveFloatRange(const char* s, const char* e)
{
    if (s < e && (*s == '-' || *s == '+'))
        ++s;
    std::int64_t wholeDigits = 0, zerosAfterPoint = 0;
    bool seen = false, point = false;
    for (; s < e && ((*s >= '0' && *s <= '9') || *s == '.'); ++s) {
        if (*s == '.') {
            point = true;
        } else if (!seen && *s == '0') {
            zerosAfterPoint += point ? 1 : 0;
        } else {
            seen = true;
            wholeDigits += point ? 0 : 1;
        }
    }
    if (!seen)
        return false;
    const std::int64_t position = wholeDigits > 0 ? wholeDigits - 1 : -(zerosAfterPoint + 1);
    std::int64_t exponent = 0;
    if (s < e && (*s == 'e' || *s == 'E')) {
        ++s;
        const bool negative = s < e && *s == '-';
        if (s < e && (*s == '-' || *s == '+'))
            ++s;
        for (; s < e && *s >= '0' && *s <= '9'; ++s)
            exponent = std::min<std::int64_t>(exponent * 10 + (*s - '0'), 1000000000);
        if (negative)
            exponent = -exponent;
    }
    return position + exponent >= 0;
}

// Whether word is the keyword (written in lower case) in any case.
bool isKeyword(std::string_view word, std::string_view keyword)
{
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != keyword[i])
            return false;
    }
    return true;
}

// Words of an ASCII STL stream, keywords compared without regard to case, with the line of each
// (lines end at LF, CRLF or CR alike).
class StlWords {
public:
    // How a real was read: a finite float; "nan" or "inf"; a number above float range; no real.
    enum class Real { finite, notFinite, beyondFloat, none };

    explicit StlWords(std::istream& in) : lines_(in) {}
    // The next word, valid until the following call.
    bool next(std::string_view& w)
    {
        for (;;) {
            while (p_ < end_ && isBlankByte(*p_))
                ++p_;
            if (p_ < end_) {
                const char* s = p_;
                while (p_ < end_ && !isBlankByte(*p_))
                    ++p_;
                w = std::string_view(s, std::size_t(p_ - s));
                return true;
            }
            std::string_view line;
            if (!lines_.next(line))
                return false;
            p_ = line.data();
            end_ = p_ + line.size();
        }
    }
    bool expect(const char* keyword)
    {
        std::string_view w;
        return next(w) && isKeyword(w, keyword);
    }
    // The rest of the line of the last word.
    void skipLine() { p_ = end_; }
    // The line of the last word (from 1).
    std::uint64_t line() const { return lines_.lineNumber(); }
    // The last word, as a message may quote it: a number can be any length, the message not.
    std::string quoted() const
    {
        if (word_.size() <= 64)
            return "\"" + printableBytes(word_) + "\"";
        return "\"" + printableBytes(word_.substr(0, 48)) + "...\"";
    }

    // A whole word in the stream's number form (a sign, digits, a point, an exponent), or "nan"
    // or "inf": those and numbers above float range give a value that is not finite, numbers
    // below it a zero of their sign.
    Real real(float& v)
    {
        if (!next(word_))
            return Real::none;
        const char* s = word_.data();
        const char* e = s + word_.size();
        if (s < e && *s == '+' && e - s > 1 && s[1] != '-')
            ++s;
        const auto r = std::from_chars(s, e, v, std::chars_format::general);
        if (r.ptr != e || s == e)
            return Real::none;
        if (r.ec == std::errc::result_out_of_range) {
            const bool above = aboveFloatRange(s, e);
            v = std::copysign(above ? HUGE_VALF : 0.0f, *s == '-' ? -1.0f : 1.0f);
            return above ? Real::beyondFloat : Real::finite;
        }
        if (r.ec != std::errc())
            return Real::none;
        return std::isfinite(v) ? Real::finite : Real::notFinite;
    }

private:
    static bool isBlankByte(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }

    TextLineReader lines_;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::string_view word_;
};

// Three reals of a normal: any that are not finite are taken as such (the facet then has no
// usable normal); false when one is no real at all.
bool readNormal(StlWords& words, float v[3])
{
    for (int k = 0; k < 3; ++k)
        if (words.real(v[k]) == StlWords::Real::none)
            return false;
    return true;
}

// Three reals of a corner; false with the reason in error. A corner that is not a finite float
// has no place on a surface, and is refused naming its line.
bool readCorner(StlWords& words, float v[3], std::string& error)
{
    for (int k = 0; k < 3; ++k) {
        switch (words.real(v[k])) {
            case StlWords::Real::finite:
                break;
            case StlWords::Real::notFinite:
                error = "vertex coordinate " + words.quoted() + " at line " +
                        std::to_string(words.line()) + " is not a finite number";
                return false;
            case StlWords::Real::beyondFloat:
                error = "vertex coordinate " + words.quoted() + " at line " +
                        std::to_string(words.line()) + " is beyond the range of float";
                return false;
            case StlWords::Real::none:
                error = "failed to get 3 vertices for facet";
                return false;
        }
    }
    return true;
}

}  // namespace

template <class T>
bool loadAsciiSTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    error.clear();
    surface->clear();
    ifstream_utf8 in;
    if (!openInput(in, path)) {
        error = "failed to open " + path + " for reading";
        return false;
    }
    skipByteOrderMark(in);
    StlWords words(in);
    std::string_view w;
    if (!words.next(w) || !isKeyword(w, "solid")) {
        error = "1st word of ASCII STL file must be \"solid\"";
        return false;
    }
    words.skipLine();  // the solid's name
    // A warning of the build given per edge comes out once, with its count.
    const ConsoleTally tally;
    STLSurfaceBuilder<T> builder(surface);
    std::uint64_t dropped = 0;
    for (;;) {
        if (!words.next(w)) {
            error = "unexpected end of file - \"endsolid\" keyword missing";
            return false;
        }
        if (isKeyword(w, "endsolid")) {
            // Files of several bodies hold one solid after the other; they share no points.
            words.skipLine();
            if (!words.next(w) || !isKeyword(w, "solid"))
                break;
            words.skipLine();
            continue;
        }
        if (!isKeyword(w, "facet")) {
            error = "not ASCII STL file format";
            return false;
        }
        const char* outerLoop = "failed to find \"outer loop\" when expected";
        if (!words.next(w)) {
            error = outerLoop;
            return false;
        }
        bool haveNormal = false;
        float normal[3] = {0, 0, 0};
        if (isKeyword(w, "normal")) {
            if (!readNormal(words, normal)) {
                error = "failed to read 3 components of normal";
                return false;
            }
            haveNormal = true;
            if (!words.next(w)) {
                error = outerLoop;
                return false;
            }
        }
        if (!isKeyword(w, "outer") || !words.expect("loop")) {
            error = outerLoop;
            return false;
        }
        float corners[3][3];
        for (auto& c : corners) {
            if (!words.expect("vertex")) {
                error = "failed to get 3 vertices for facet";
                return false;
            }
            if (!readCorner(words, c, error))
                return false;
        }
        if (!(haveNormal ? builder.addFacet(normal, corners) : builder.addTriangle(corners)))
            ++dropped;
        if (!words.expect("endloop")) {
            error = "failed to find \"endloop\" when expected";
            return false;
        }
        if (!words.expect("endfacet")) {
            error = "failed to find \"endfacet\" when expected";
            return false;
        }
    }
    dropped += std::uint64_t(builder.build());
    // The caller shows the warning: written here too, it came out twice.
    if (dropped != 0)
        error = ignoredText(dropped);
    surface->buildBoundaries();
    return true;
}

namespace {

bool isBlankByte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// True when the bytes, after a byte-order mark and leading blanks, begin with "solid" in any case.
bool startsWithSolid(const unsigned char* p, std::size_t n)
{
    std::size_t i =
        std::string_view(reinterpret_cast<const char*>(p), n).starts_with(kUtf8ByteOrderMark)
            ? kUtf8ByteOrderMark.size()
            : 0;
    while (i < n && isBlankByte(p[i]))
        ++i;
    static const char kSolid[] = "solid";
    for (std::size_t k = 0; k < 5; ++k, ++i)
        if (i >= n || (p[i] | 0x20) != kSolid[k])
            return false;
    return true;
}

}  // namespace

template <class T>
bool loadSTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    std::uint64_t size = 0;
    unsigned char head[512];
    std::size_t headBytes = 0;
    {
        BinaryFile file;
        if (!file.open(path)) {
            surface->clear();
            error = "failed to open " + path + " for reading";
            return false;
        }
        size = file.left();
        headBytes = std::size_t(std::min<std::uint64_t>(size, sizeof head));
        if (!file.read(head, headBytes))
            headBytes = 0;
    }
    const bool counted = size >= kBinaryHeader && headBytes >= kBinaryHeader;
    const std::uint32_t count = counted ? loadU32(head + 80) : 0;
    if (counted && binaryLayoutError(count, size).empty())
        return loadBinarySTL(path, surface, error);
    if (startsWithSolid(head, headBytes)) {
        if (loadAsciiSTL(path, surface, error))
            return true;
        // A binary file whose header happens to start with "solid": text never holds a NUL
        // byte, so the count that does not match its size is the real reason.
        if (counted && std::memchr(head, 0, headBytes) != nullptr)
            error = binaryMismatchText(count, size);
        return false;
    }
    if (!counted)
        return loadAsciiSTL(path, surface, error);  // too short for binary: not "solid" either
    surface->clear();
    error = binaryMismatchText(count, size);
    return false;
}

template class STLSurfaceBuilder<double>;
template class STLSurfaceBuilder<float>;
template bool loadBinarySTL(const std::string&, Surface<double>*, std::string&);
template bool loadBinarySTL(const std::string&, Surface<float>*, std::string&);
template bool loadAsciiSTL(const std::string&, Surface<double>*, std::string&);
template bool loadAsciiSTL(const std::string&, Surface<float>*, std::string&);
template bool loadSTL(const std::string&, Surface<double>*, std::string&);
template bool loadSTL(const std::string&, Surface<float>*, std::string&);

}  // namespace Vorn
