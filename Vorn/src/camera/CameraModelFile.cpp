// ".sfcm" camera model files: whitespace-separated keys, each followed by its values.
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <boost/math/quaternion.hpp>

#include "camera/CameraModel.h"
#include "camera/TextForms.h"
#include "geom/Rotation.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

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

template <class T>
bool CameraModel<T>::readSFCM(std::istream& in)
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    imDomain = IntRect{{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
                       {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}};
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

    const auto ioError = [this] {
        error = "I/O error while reading file";
        return false;
    };
    const auto values = [&in](auto&... v) { return bool((in >> ... >> v)); };
    std::string key;
    while (in >> key) {
        bool ok = true;
        if (key[0] == '#') {
            in.ignore(std::numeric_limits<int>::max(), '\n');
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
            in >> q;
            if (!(std::abs(abs(q) - 1) < 0.001)) {
                error = "rotation quaternion was not unit";
                return false;
            }
            R = quaternionToRotation<T>(
                {q.R_component_1(), q.R_component_2(), q.R_component_3(), q.R_component_4()});
            rotSet = true;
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
            // One separator character, then the rest of the stream verbatim.
            char separator = 0;
            if (in.get(separator))
                readStreamToString(in, comments);
        } else {
            error = "unrecognised field \"" + key + "\"";
            return false;
        }
        // A value that does not parse is an error also at the end of the file: a truncated file
        // must not load with partial values.
        if (!ok)
            return ioError();
    }

    if (focusHyperbola[1] == 0) {
        static const std::string keyText = "\nfocus_hyperbola_params ";
        const std::size_t at = comments.find(keyText);
        if (at != std::string::npos) {
            std::istringstream rest(comments.substr(at + keyText.size()));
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
    if (!in.eof() || in.bad())
        return ioError();
    // The datum form gives pos and f whatever the order of its keys.
    if (datumSet && rotSet)
        applyDatum();
    if (!rotSet || !posSet || !fSet) {
        error = "some core camera model params have not been initialised";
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
    try {
        in.open(path, std::ios_base::binary);
    } catch (const std::runtime_error&) {
        // A name that is not UTF-8 cannot name a file (the throw leaves the stream's state good).
        in.setstate(std::ios_base::failbit);
    }
    ConsoleLock lock;
    if (!in.good()) {
        error = "failed to open file: " + path;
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
    try {
        out.open(path, std::ios_base::binary | std::ios_base::trunc);
    } catch (const std::runtime_error&) {
        // A name that is not UTF-8 cannot name a file (the throw leaves the stream's state good).
        out.setstate(std::ios_base::failbit);
    }
    if (!out.good()) {
        error = "failed to open file: " + path;
        return false;
    }
    writeSFCM(out);
    out.close();
    if (!out.good()) {
        error = "I/O error while writing file: " + path;
        return false;
    }
    return true;
}

template bool CameraModel<double>::readSFCM(std::istream&);
template bool CameraModel<double>::writeSFCM(std::ostream&) const;
template bool CameraModel<double>::load(const std::string&);
template bool CameraModel<double>::save(const std::string&);

}  // namespace Vorn
