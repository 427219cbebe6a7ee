// ".sfcm" camera model files: whitespace-separated keys, each followed by its values.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/math/quaternion.hpp>

#include "camera/CameraModel.h"
#include "camera/TextForms.h"
#include "geom/Rotation.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

std::ostream& operator<<(std::ostream& out, const IntRange& r)
{
    return out << '[' << r.lo << ',' << r.hi << ')';
}

namespace {

// Reads one character that must be c; fails the stream otherwise.
bool expectChar(std::istream& in, char c)
{
    char got = 0;
    if (!(in >> got))
        return false;
    if (got != c) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

bool readRange(std::istream& in, IntRange& r)
{
    IntRange t;
    if (expectChar(in, '[') && in >> t.lo && expectChar(in, ',') && in >> t.hi &&
        expectChar(in, ')')) {
        r = t;
        return true;
    }
    return false;
}

}  // namespace

std::istream& operator>>(std::istream& in, IntRange& r)
{
    readRange(in, r);
    return in;
}

std::istream& operator>>(std::istream& in, IntRect& r)
{
    IntRect t;
    if (readRange(in, t.x) && expectChar(in, 'x') && readRange(in, t.y))
        r = t;
    return in;
}

std::istream& readParenTuple4(std::istream& in, double& a, double& b, double& c, double& d)
{
    if (expectChar(in, '(') && in >> a && expectChar(in, ',') && in >> b && expectChar(in, ',') &&
        in >> c && expectChar(in, ',') && in >> d)
        expectChar(in, ')');
    return in;
}

template <class T>
bool CameraModel<T>::writeSFCM(std::ostream& out) const
{
    const std::streamsize oldPrecision = out.precision(17);
    out << "#SFCM " << (datumSet ? "2.1" : "1.2") << '\n';
    if (datumSet) {
        out << "datum " << datum[0] << ' ' << datum[1] << ' ' << datum[2] << '\n';
        if (alphaSet)
            out << "alpha " << alpha[0] << ' ' << alpha[1] << '\n';
        if (betaSet)
            out << "beta " << beta << '\n';
        if (gammaSet)
            out << "gamma " << gamma << '\n';
    }
    if (posSet)
        out << "pos " << pos[0] << ' ' << pos[1] << ' ' << pos[2] << '\n';
    if (rotSet) {
        const std::array<T, 4> q = rotationToQuaternion(R);
        out << "rot (" << q[0] << ',' << q[1] << ',' << q[2] << ',' << q[3] << ")\n";
    }
    if (fSet)
        out << "f   " << f << '\n';
    // An unset principal point (NaN) is the reader's default and has no readable text.
    if (!std::isnan(pp[0]) && !std::isnan(pp[1]))
        out << "pp  " << pp[0] << ' ' << pp[1] << '\n';
    for (int i = 1; i <= 3; ++i) {
        if (K[i] != 0)
            out << 'K' << i << "  " << K[i] << '\n';
    }
    out << "pixSize " << pixSize[0] << ' ' << pixSize[1] << '\n';
    if (skew != 0)
        out << "skew " << skew << '\n';
    if (P1 != 0)
        out << "P1  " << P1 << '\n';
    if (P2 != 0)
        out << "P2  " << P2 << '\n';
    if (Q[0] != 0 || Q[1] != 0 || Q[2] != 0 || Q[3] != 0 || Q[4] != 0 || Q[5] != 0) {
        out << "Q   " << Q[0] << ' ' << Q[1] << ' ' << Q[2] << "  " << Q[3] << ' ' << Q[4] << ' '
            << Q[5] << '\n';
    }
    out << "imDomain " << imDomain.x << 'x' << imDomain.y << '\n';
    if (fNum != 0)
        out << "f-num " << fNum << '\n';
    if (targetFocusDist != 0)
        out << "targetFocusDist " << targetFocusDist << '\n';
    if (focusHyperbola[1] != 0) {
        out << "focusHyperbola (" << focusHyperbola[0] << ',' << focusHyperbola[1] << ','
            << focusHyperbola[2] << ',' << focusHyperbola[3] << ")\n";
    }
    if (!units.empty())
        out << "units " << units << '\n';
    out << "comments\n" << comments;
    out.precision(oldPrecision);
    return out.good();
}

namespace {

// The number of the line (1 for the first) on which the byte at offset lies; LF, CRLF and CR
// each end a line.
std::size_t lineAt(std::string_view text, std::size_t offset)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

// The text where a key's values begin (on its line or a later one), as a message quotes it: up
// to the end of that line, trimmed. Empty when the file ends first.
std::string_view valuesText(std::string_view text, std::size_t from)
{
    from = std::min(text.find_first_not_of(" \t\n\v\f\r", from), text.size());
    const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
    std::string_view shown = text.substr(from, end - from);
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t'))
        shown.remove_suffix(1);
    return shown;
}

// What the values of a key must be, as its error says.
const char* valuesOf(const std::string& key)
{
    if (key == "datum" || key == "pos")
        return "3 numbers";
    if (key == "alpha" || key == "pp" || key == "pixSize")
        return "2 numbers";
    if (key == "Q")
        return "6 numbers";
    if (key == "rot")
        return "a unit quaternion such as (1,0,0,0)";
    if (key == "imDomain")
        return "an image domain such as [0,5616)x[0,3744)";
    if (key == "focusHyperbola")
        return "a four-tuple such as (0.5,2,0.25,3)";
    if (key == "units")
        return "a word";
    return "a number";
}

// ": " and the system's reason for a file that did not open (errno), or nothing without one.
std::string withSystemReason(int error)
{
    return error != 0 ? ": " + systemErrorText(error) : std::string();
}

// Where the comments hold "focus_hyperbola_params " at the start of a line other than the first;
// npos when they do not.
std::size_t focusParamsAt(const std::string& comments)
{
    static const std::string keyText = "focus_hyperbola_params ";
    for (std::size_t at = comments.find(keyText); at != std::string::npos;
         at = comments.find(keyText, at + 1))
        if (at > 0 && (comments[at - 1] == '\n' || comments[at - 1] == '\r'))
            return at;
    return std::string::npos;
}

}  // namespace

template <class T>
bool CameraModel<T>::readSFCM(std::istream& source)
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    imDomain = kUnsetImageDomain;
    rotSet = datumSet = alphaSet = betaSet = gammaSet = posSet = fSet = false;
    pp = {nan, nan};
    pixSize = {0, 0};
    skew = 0;
    K = {1, 0, 0, 0};
    P1 = P2 = 0;
    Q = {};
    fNum = targetFocusDist = 0;
    focusHyperbola = {};
    units.clear();
    comments.clear();

    // Read whole first, so that an error can name the line of its field. The comments take the
    // rest of the file anyway.
    std::string text;
    readStreamToString(source, text);
    if (source.bad()) {
        error = "I/O error while reading file";
        return false;
    }
    std::istringstream in(text);
    // Where the stream stands in text: its end once it has read everything.
    const auto offset = [&in, &text]() -> std::size_t {
        const std::streampos at = in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        return at < 0 ? text.size() : std::size_t(at);
    };
    const auto fieldError = [&](const std::string& message, std::size_t keyAt) {
        error = "line " + std::to_string(lineAt(text, keyAt)) + ": " + message;
        return false;
    };
    const auto values = [&in](auto&... v) { return bool((in >> ... >> v)); };
    std::string key;
    for (;;) {
        in >> std::ws;
        const std::size_t keyAt = offset();
        if (!(in >> key))
            break;
        const std::size_t valuesAt = offset();
        bool ok = true;
        if (key[0] == '#') {
            std::string rest;
            readTextLine(in, rest);
        } else if (key == "datum") {
            ok = values(datum[0], datum[1], datum[2]);
            datumSet = true;
        } else if (key == "alpha") {
            ok = values(alpha[0], alpha[1]);
            alphaSet = true;
        } else if (key == "beta") {
            ok = values(beta);
            betaSet = true;
        } else if (key == "gamma") {
            ok = values(gamma);
            gammaSet = true;
        } else if (key == "pos") {
            ok = values(pos[0], pos[1], pos[2]);
            posSet = true;
        } else if (key == "rot") {
            boost::math::quaternion<double> q(0, 0, 0, 0);
            // The extraction leaves the quaternion at zero, without failing, for some text cut
            // short: zero is no rotation either.
            ok = bool(in >> q) && abs(q) != 0;
            if (ok) {
                if (!(std::abs(abs(q) - 1) < 0.001))
                    return fieldError("rotation quaternion was not unit", keyAt);
                R = quaternionToRotation<T>(
                    {q.R_component_1(), q.R_component_2(), q.R_component_3(), q.R_component_4()});
                rotSet = true;
            }
        } else if (key == "f") {
            ok = values(f);
            fSet = true;
        } else if (key == "pp") {
            ok = values(pp[0], pp[1]);
        } else if (key == "skew") {
            ok = values(skew);
        } else if (key == "K1" || key == "K2" || key == "K3") {
            ok = values(K[key[1] - '0']);
        } else if (key == "pixSize") {
            ok = values(pixSize[0], pixSize[1]);
        } else if (key == "P1") {
            ok = values(P1);
        } else if (key == "P2") {
            ok = values(P2);
        } else if (key == "Q") {
            ok = values(Q[0], Q[1], Q[2], Q[3], Q[4], Q[5]);
        } else if (key == "imDomain") {
            ok = bool(in >> imDomain);
        } else if (key == "f-num") {
            ok = values(fNum);
        } else if (key == "targetFocusDist") {
            ok = values(targetFocusDist);
        } else if (key == "focusHyperbola") {
            ok = bool(readParenTuple4(in, focusHyperbola[0], focusHyperbola[1], focusHyperbola[2],
                                      focusHyperbola[3]));
        } else if (key == "units") {
            ok = values(units);
        } else if (key == "comments") {
            // One line end after the key (CR LF counts as one), then the rest of the file verbatim.
            std::size_t at = valuesAt;
            if (at < text.size())
                at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
            comments = text.substr(at);
            break;
        } else {
            return fieldError("unrecognised field " + quotedBytes(key), keyAt);
        }
        // A value that does not parse is an error also at the end of the file: a truncated file
        // must not load with partial values.
        if (!ok) {
            const std::string_view shown = valuesText(text, valuesAt);
            return fieldError("\"" + key + "\" takes " + valuesOf(key) +
                                  (shown.empty() ? ", but the file ends before it"
                                                 : ", not " + quotedBytes(shown)),
                              keyAt);
        }
    }

    if (focusHyperbola[1] == 0) {
        const std::size_t at = focusParamsAt(comments);
        if (at != std::string::npos) {
            std::istringstream rest(comments.substr(at + std::strlen("focus_hyperbola_params ")));
            std::array<double, 4> c{};
            if (!readParenTuple4(rest, c[0], c[1], c[2], c[3])) {
                error = "failed to read focus hyperbola params from comments";
                return false;
            }
            focusHyperbola = {c[0], c[1], c[2], c[3]};
            fNum = 0;
            targetFocusDist = 1 / c[2];
        }
    }
    // The datum form gives pos and f whatever the order of its keys.
    if (datumSet && rotSet)
        applyDatum();
    if (!rotSet || !posSet || !fSet) {
        std::string missing;
        for (const auto& [set, name] : {std::pair{rotSet, "rot"}, {posSet, "pos"}, {fSet, "f"}})
            if (!set)
                missing += (missing.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        error = "some core camera model params have not been initialised (no " + missing +
                (datumSet ? " in the file or from its datum form)" : " in the file)");
        return false;
    }
    updateDistortionLimits();
    error.clear();
    return true;
}

template <class T>
bool CameraModel<T>::load(const std::string& path)
{
    // Opening converts the name, and a name that is not UTF-8 is reported under consoleMutex,
    // which is not recursive: open before the lock is taken.
    ifstream_utf8 in;
    errno = 0;
    try {
        in.open(path, std::ios_base::binary);
    } catch (const std::runtime_error&) {
        // A name that is not UTF-8 cannot name a file (the throw leaves the stream's state good).
        in.setstate(std::ios_base::failbit);
    }
    const int why = errno;
    ConsoleLock lock;
    if (!in.good()) {
        error = "failed to open file: " + printableBytes(path) + withSystemReason(why);
        return false;
    }
    skipByteOrderMark(in);
    bool ok = readSFCM(in);
    if (ok && in.ioError()) {
        error = "I/O error while reading file";
        ok = false;
    }
    return ok;
}

template <class T>
bool CameraModel<T>::save(const std::string& path)
{
    ofstream_utf8 out;
    errno = 0;
    try {
        out.open(path, std::ios_base::binary | std::ios_base::trunc);
    } catch (const std::runtime_error&) {
        // A name that is not UTF-8 cannot name a file (the throw leaves the stream's state good).
        out.setstate(std::ios_base::failbit);
    }
    if (!out.good()) {
        error = "failed to open file: " + printableBytes(path) + withSystemReason(errno);
        return false;
    }
    writeSFCM(out);
    out.close();
    if (!out.good()) {
        error = "I/O error while writing file: " + printableBytes(path);
        return false;
    }
    return true;
}

template <class T>
bool CameraModel<T>::save(std::FILE* file)
{
    stdio_ostream out(file);
    // A write the stream took short shows in its error indicator, also where the ostream did not
    // see it.
    if (!writeSFCM(out) || std::ferror(file)) {
        error = "I/O error while writing file";
        return false;
    }
    return true;
}

template bool CameraModel<double>::readSFCM(std::istream&);
template bool CameraModel<double>::writeSFCM(std::ostream&) const;
template bool CameraModel<double>::load(const std::string&);
template bool CameraModel<double>::save(const std::string&);
template bool CameraModel<double>::save(std::FILE*);

}  // namespace Vorn
