#pragma once
// The text of OBJ and MTL files: their lines (ended by LF, CRLF or CR alike), and each statement
// taken apart into its words, numbers and references as the OBJ reader needs them. What the
// statements build is the reader's (ObjReader.cpp).

#include <charconv>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NumberWords.h"

namespace Vorn {

// A cursor over one line, reading as formatted stream extraction would: white space skipped
// before a number or word; a number is a whole word, within its type's range. Inline: the reader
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
        while (p_ < end_ && isTextBlank(*p_))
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
        while (p_ < end_ && !isTextBlank(*p_))
            ++p_;
        return std::string_view(s, std::size_t(p_ - s));
    }
    // The rest of the line after white space, without the white space at its end.
    std::string_view rest()
    {
        skipSpace();
        const char* e = end_;
        while (e > p_ && isTextBlank(e[-1]))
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
        while (e < end_ && !isTextBlank(*e))
            ++e;
        double v;
        if (readNumberWord(std::string_view(s, std::size_t(e - s)), v) == NumberWord::none)
            return false;
        p_ = e;
        return true;
    }
    // The next word as a number of type T (platform/NumberWords.h: the whole word or nothing, as
    // stream extraction reads it); consumed only when it is one.
    template <class T>
    NumberWord real(T& v)
    {
        skipSpace();
        std::size_t length = 0;
        const NumberWord got =
            readNumberWord(std::string_view(p_, std::size_t(end_ - p_)), v, length);
        if (got == NumberWord::number)
            p_ += length;
        return got;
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

// count numbers of the line into out: NumberWord::number when all were read, else how the first
// that was not failed (the line's cursor then before its word, or at the line's end when it has
// none).
template <class T>
NumberWord readObjNumbers(ObjLineCursor& line, T* out, int count)
{
    for (int k = 0; k < count; ++k) {
        const NumberWord got = line.real(out[k]);
        if (got != NumberWord::number)
            return got;
    }
    return NumberWord::number;
}

// The references of one face statement as written: vertex, texture and normal references of its
// corners, each list in corner order (a corner without a texture or normal reference adds none).
// Only the first kKeptCorners of each list are kept, as many as a face the reader builds has: the
// rest are counted, so that a line of a billion corners costs no memory for them.
struct ObjFaceReferences {
    static constexpr std::size_t kKeptCorners = 4;
    std::vector<std::int64_t> vertices, tex, normals;
    // How many references of each kind the statement holds.
    std::uint64_t vertexCount = 0, texCount = 0, normalCount = 0;
};

// Why a face statement's references could not be read.
enum class ObjFaceSyntax { ok, texture, normal };

// The corners of an "f" statement after its keyword, in the forms v, v/t, v//n and v/t/n.
ObjFaceSyntax readObjFace(ObjLineCursor& line, ObjFaceReferences& face);

// References as places in a list of count elements: r > 0 the r-th, r < 0 the r-th from the
// last. False at the first that is 0 or beyond the list (the ones before it are converted).
bool objReferencesToPlaces(std::size_t count, std::vector<std::int64_t>& list);

// The image name of a texture-map statement, in place in the line: the rest of the statement
// after the options the format defines, so that a name holding blanks stays whole. An unknown
// word starting with '-' begins the name. False when no name is left.
bool objTextureMapName(ObjLineCursor& line, std::string_view& name);

// What reading a material library found: the line of a "newmtl" or texture-map statement
// without its word (0 when there is none), the "newmtl" statements and all statements (lines
// with a word other than a comment), and utf16Text (platform/StringUtil.h) of its first line of
// two bytes or more.
struct ObjMaterialLibraryRead {
    std::uint64_t badLine = 0;
    std::uint64_t materials = 0;
    std::uint64_t statements = 0;
    std::string utf16;
};

// The materials of a material library and their diffuse or ambient texture maps: material(name)
// for each "newmtl" statement, textureMap(image name) for each "map_Kd" or "map_Ka" statement
// after one, of the material named last (a map before any material is ignored). Names are views
// into the line, valid during the call: the caller keeps what it needs. The read stops after any
// statement (blank lines are none) once stopped is true, as the reader's failure flag is, set by
// an earlier library or by textureMap, and at a "newmtl" or texture-map statement without its
// word.
ObjMaterialLibraryRead readObjMaterialLibrary(
    std::istream& in, const bool& stopped,
    const std::function<void(std::string_view name)>& material,
    const std::function<void(std::string_view image)>& textureMap);

}  // namespace Vorn
