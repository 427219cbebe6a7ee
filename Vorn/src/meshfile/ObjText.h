#pragma once
// The text of OBJ and MTL files: their lines (ended by LF, CRLF or CR alike), and each statement
// taken apart into its words, numbers and references as the OBJ reader needs them. What the
// statements build is the reader's (ObjReader.cpp).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace Vorn {

inline bool isObjBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A cursor over one line, reading as formatted stream extraction would: white space skipped
// before a number or word; numbers must parse completely within their range. Inline: the reader
// calls it for every number of the file.
class ObjLineCursor {
public:
    void reset(std::string_view line)
    {
        p_ = line.data();
        end_ = p_ + line.size();
    }
    void skipSpace()
    {
        while (p_ < end_ && isObjBlank(*p_))
            ++p_;
    }
    bool atEnd() const { return p_ >= end_; }
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    char peekAfter() const { return p_ + 1 < end_ ? p_[1] : '\0'; }
    void advance() { ++p_; }
    bool word(std::string& w)
    {
        const std::string_view v = wordView();
        w.assign(v);
        return !v.empty();
    }
    // A word compared in place, without copying.
    std::string_view wordView()
    {
        skipSpace();
        const char* s = p_;
        while (p_ < end_ && !isObjBlank(*p_))
            ++p_;
        return std::string_view(s, std::size_t(p_ - s));
    }
    // The rest of the line after white space, without the white space at its end.
    std::string_view rest()
    {
        skipSpace();
        const char* e = end_;
        while (e > p_ && isObjBlank(e[-1]))
            --e;
        const std::string_view r(p_, std::size_t(e - p_));
        p_ = end_;
        return r;
    }
    // A whole word that is a number; nothing is consumed when the next word is not one.
    bool numberWord()
    {
        skipSpace();
        const char* s = p_;
        const char* e = s;
        while (e < end_ && !isObjBlank(*e))
            ++e;
        double v;
        const auto r = std::from_chars(s, e, v);
        if (s == e || r.ec != std::errc() || r.ptr != e)
            return false;
        p_ = e;
        return true;
    }
    enum class Real { number, none, outOfRange };
    template <class T>
    Real real(T& v)
    {
        skipSpace();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        // Stream extraction accepts digits, a point, signs and an exponent only: no "inf" or
        // "nan" words and no hexadecimal form.
        if (s < end_ && *s != '-' && *s != '.' && (*s < '0' || *s > '9'))
            return Real::none;
        auto r = std::from_chars(s, end_, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // A number too small for T reads as the nearest value of T (zero or a subnormal
            // number); only one too large for T is out of range.
            long double wide = 0;
            r = std::from_chars(s, end_, wide, std::chars_format::general);
            if (r.ec != std::errc() || !(std::fabs(wide) < 1))
                return Real::outOfRange;
            v = static_cast<T>(wide);
        }
        if (r.ec != std::errc() || r.ptr == s || !std::isfinite(v))
            return Real::none;
        p_ = r.ptr;
        return Real::number;
    }
    bool integer(std::int32_t& v)
    {
        skipSpace();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        const auto r = std::from_chars(s, end_, v);
        if (r.ec != std::errc() || r.ptr == s)
            return false;
        p_ = r.ptr;
        return true;
    }

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
};

// count numbers of the line into out: Real::number when all were read, else how the first that
// was not failed.
template <class T>
ObjLineCursor::Real readObjNumbers(ObjLineCursor& line, T* out, int count)
{
    for (int k = 0; k < count; ++k) {
        const ObjLineCursor::Real got = line.real(out[k]);
        if (got != ObjLineCursor::Real::number)
            return got;
    }
    return ObjLineCursor::Real::number;
}

// The references of one face statement as written: vertex, texture and normal references of its
// corners, each list in corner order (a corner without a texture or normal reference adds none).
struct ObjFaceReferences {
    std::vector<std::int64_t> vertices, tex, normals;
};

// Why a face statement's references could not be read.
enum class ObjFaceSyntax { ok, texture, normal };

// The corners of an "f" statement after its keyword, in the forms v, v/t, v//n and v/t/n.
ObjFaceSyntax readObjFace(ObjLineCursor& line, ObjFaceReferences& face);

// References as places in a list of count elements: r > 0 the r-th, r < 0 the r-th from the
// last. False at the first that is 0 or beyond the list (the ones before it are converted).
bool objReferencesToPlaces(std::size_t count, std::vector<std::int64_t>& list);

// The image name of a texture-map statement: the rest of the statement after the options the
// format defines, so that a name holding blanks stays whole. An unknown word starting with '-'
// begins the name. False when no name is left.
bool objTextureMapName(ObjLineCursor& line, std::string& name);

// The diffuse or ambient texture maps of a material library, as textureMap(material, image name)
// for each "map_Kd" or "map_Ka" statement after a "newmtl" (a map before any material is
// ignored). The read stops after any statement (blank lines are none) once stopped is true, as
// the reader's failure flag is, set by an earlier library or by textureMap. 0 when the library
// was read to its end or stopped; else the line of a "newmtl" or texture-map statement without
// its word.
std::uint64_t readObjMaterialLibrary(
    std::istream& in, const bool& stopped,
    const std::function<void(const std::string& material, const std::string& image)>& textureMap);

}  // namespace Vorn
