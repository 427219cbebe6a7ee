#include "ObjSubset.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "platform/NumberWords.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace vmtools {

namespace {

// The words of one line, taken one at a time: a line of a billion words costs no list of them.
class LineWords {
public:
    explicit LineWords(std::string_view line) : rest_(line) {}
    // The next word; empty at the line's end.
    std::string_view next()
    {
        std::size_t i = 0;
        while (i < rest_.size() && isTextBlank(rest_[i]))
            ++i;
        std::size_t end = i;
        while (end < rest_.size() && !isTextBlank(rest_[end]))
            ++end;
        const std::string_view word = rest_.substr(i, end - i);
        rest_.remove_prefix(end);
        return word;
    }
    // Whether at least n words are left (counted, not taken).
    bool holds(std::size_t n) const
    {
        LineWords ahead = *this;
        for (; n > 0; --n)
            if (ahead.next().empty())
                return false;
        return true;
    }

private:
    std::string_view rest_;
};

// The lines of a text in memory, handed out one at a time as TextLineReader hands out a file's
// (platform/TextLines.h): ended by LF, CRLF or CR alike.
class MemoryLines {
public:
    explicit MemoryLines(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        const std::size_t end = rest_.find_first_of("\r\n");
        line = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            rest_ = {};
            return true;
        }
        rest_.remove_prefix(end + (rest_.compare(end, 2, "\r\n") == 0 ? 2 : 1));
        return true;
    }

private:
    std::string_view rest_;
};

// Calls f(lineNo, keyword, words after it) for every line of lines with at least one word,
// stopping at the first false. Lines are numbered counting every kind of line end.
template <class Lines, class F>
bool forEachLine(Lines& lines, F f)
{
    std::size_t lineNo = 0;
    for (std::string_view line; lines.next(line);) {
        ++lineNo;
        // A byte-order mark starts a line where files were joined, as the library's readers take
        // it.
        if (line.starts_with(kUtf8ByteOrderMark))
            line.remove_prefix(kUtf8ByteOrderMark.size());
        LineWords words(line);
        const std::string_view keyword = words.next();
        if (!keyword.empty() && !f(lineNo, line, keyword, words))
            return false;
    }
    return true;
}

// The three coordinates of a vertex line (w, the words after its keyword) into p, and their words,
// taken and refused as the library's mesh readers take and refuse them: each whole word must be a
// number within double's range ("nan" and "inf" read, as not finite numbers). Else why not, naming
// the word as those readers name it.
std::string readCoordinates(LineWords& w, std::size_t lineNo, std::array<double, 3>& p,
                            std::array<std::string_view, 3>& words)
{
    const std::string line = std::to_string(lineNo);
    for (std::size_t k = 0; k < 3; ++k) {
        words[k] = w.next();
        if (words[k].empty())
            return "vertex on line " + line + " has " + std::to_string(k) + " coordinates, not 3";
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const NumberWord got = readNumberWord(words[k], p[k]);
        if (got == NumberWord::beyondRange)
            return "vertex coordinate " + quotedBytes(words[k]) + " on line " + line +
                   " is beyond the range of a double";
        if (got == NumberWord::none)
            return "vertex coordinate " + quotedBytes(words[k]) + " on line " + line +
                   " is not a number";
    }
    return std::string();
}

// A face corner: the vertex index before any '/', resolved against the vertices read so far.
bool parseCorner(std::string_view w, std::size_t vertexCount, unsigned& index)
{
    const std::size_t slash = w.find('/');
    if (slash != std::string_view::npos)
        w = w.substr(0, slash);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ec != std::errc() || end != w.data() + w.size() || value == 0)
        return false;
    const std::int64_t count = std::int64_t(vertexCount);
    const std::int64_t zeroBased = value > 0 ? value - 1 : count + value;
    if (zeroBased < 0 || zeroBased >= count)
        return false;
    index = unsigned(zeroBased);
    return true;
}

}  // namespace

namespace {

// The OBJ subset from lines, into mesh.
template <class Lines>
bool parseObjLines(Lines& lines, ObjMesh& mesh, std::string& error)
{
    mesh = ObjMesh();
    bool headChecked = false;
    return forEachLine(lines, [&](std::size_t lineNo, std::string_view line,
                                  std::string_view keyword, LineWords& w) {
        // UTF-16 text holds no line this reader knows: it would read as a file of no faces.
        if (!headChecked && line.size() >= 2) {
            headChecked = true;
            const std::string utf16 = utf16Text(line);
            if (!utf16.empty()) {
                error = "the file is " + utf16 + ", and only UTF-8 is read";
                return false;
            }
        }
        if (keyword == "v") {
            std::array<double, 3> p{};
            std::array<std::string_view, 3> words;
            // A fourth value (w) and vertex colours may follow; only x, y, z are read.
            error = readCoordinates(w, lineNo, p, words);
            if (!error.empty())
                return false;
            // "nan" and "inf" read as numbers, but no surface has a corner there.
            for (std::size_t k = 0; k < 3; ++k)
                if (!std::isfinite(p[k])) {
                    error = "vertex on line " + std::to_string(lineNo) + " holds " +
                            quotedBytes(words[k]) + ", not a finite number";
                    return false;
                }
            mesh.vertices.push_back(p);
            mesh.vertexLines.push_back(lineNo);
        } else if (keyword == "f") {
            if (!w.holds(3)) {
                error = "face with fewer than 3 corners on line " + std::to_string(lineNo);
                return false;
            }
            // Fanned from the first corner as the corners are read: none is kept but the first
            // and the one before.
            const std::size_t before = mesh.triangles.size();
            unsigned first = 0, previous = 0;
            std::size_t k = 0;
            for (std::string_view word; !(word = w.next()).empty(); ++k) {
                unsigned corner = 0;
                if (!parseCorner(word, mesh.vertices.size(), corner)) {
                    error = "bad vertex index " + quotedBytes(word) + " on line " +
                            std::to_string(lineNo);
                    mesh.triangles.resize(before);
                    return false;
                }
                if (k == 0)
                    first = corner;
                else if (k >= 2)
                    mesh.triangles.push_back({first, previous, corner});
                previous = corner;
            }
        }
        return true;
    });
}

}  // namespace

bool parseObjSubset(const std::string& text, ObjMesh& mesh, std::string& error)
{
    // A byte-order mark at the start is no part of the text, as in a file.
    std::string_view rest = text;
    if (rest.starts_with(kUtf8ByteOrderMark))
        rest.remove_prefix(kUtf8ByteOrderMark.size());
    MemoryLines lines(rest);
    return parseObjLines(lines, mesh, error);
}

namespace {

// path opened for reading; false with the reason when it is no plain file or does not open.
bool openPlain(const std::string& path, std::ifstream& in, std::string& error)
{
    // A folder opens as a stream that reads nothing, which would pass for an empty file; a FIFO
    // would wait for a writer.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
        error = "cannot read " + printableBytes(path) +
                (std::filesystem::is_directory(st) ? ": it is a folder" : ": it is no plain file");
        return false;
    }
    errno = 0;
    in.open(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + printableBytes(path) + "; reason given was \"" +
                systemErrorText(errno != 0 ? errno : EIO) + "\"";
        return false;
    }
    return true;
}

// The whole file, read into a string of its size (no copy of a copy).
bool readWhole(const std::string& path, std::string& bytes, std::string& error)
{
    std::ifstream in;
    if (!openPlain(path, in, error))
        return false;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    bytes.clear();
    if (!ec)
        bytes.reserve(std::size_t(size));
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, std::size_t(in.gcount()));
    if (in.bad()) {
        error = "cannot read " + printableBytes(path);
        return false;
    }
    return true;
}

// Collects STL corners, merging exactly equal positions.
class StlCollector {
public:
    explicit StlCollector(ObjMesh& mesh) : mesh_(mesh) {}
    // False for a corner that is not a finite point.
    bool facet(const std::array<std::array<double, 3>, 3>& c)
    {
        for (const auto& p : c)
            for (double x : p)
                if (!std::isfinite(x))
                    return false;
        std::array<unsigned, 3> f{};
        for (int k = 0; k < 3; ++k) {
            const auto [it, added] = ids_.try_emplace(c[k], unsigned(mesh_.vertices.size()));
            if (added)
                mesh_.vertices.push_back(c[k]);
            f[k] = it->second;
        }
        if (f[0] != f[1] && f[1] != f[2] && f[2] != f[0])
            mesh_.triangles.push_back(f);
        return true;
    }

private:
    ObjMesh& mesh_;
    std::map<std::array<double, 3>, unsigned> ids_;
};

bool parseBinaryStl(const std::string& bytes, ObjMesh& mesh, std::string& error)
{
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    if (std::uint64_t(count) * 50 + 84 > bytes.size()) {
        error = "truncated binary STL: " + std::to_string(count) + " facets announced";
        return false;
    }
    StlCollector out(mesh);
    for (std::uint64_t i = 0; i < count; ++i) {
        const char* rec = bytes.data() + 84 + i * 50 + 12;
        std::array<std::array<double, 3>, 3> c{};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) {
                float f = 0;
                std::memcpy(&f, rec + (k * 3 + j) * 4, 4);
                c[k][j] = f;
            }
        if (!out.facet(c)) {
            error = "non-finite corner in facet " + std::to_string(i);
            return false;
        }
    }
    return true;
}

bool parseAsciiStl(std::string_view text, ObjMesh& mesh, std::string& error)
{
    StlCollector out(mesh);
    std::array<std::array<double, 3>, 3> c{};
    int corners = 0;
    MemoryLines lines(text);
    return forEachLine(
        lines, [&](std::size_t lineNo, std::string_view, std::string_view keyword, LineWords& w) {
            if (keyword == "vertex") {
                if (corners == 3) {
                    error = "facet with more than 3 vertices on line " + std::to_string(lineNo);
                    return false;
                }
                std::array<std::string_view, 3> words;
                error = readCoordinates(w, lineNo, c[std::size_t(corners)], words);
                if (!error.empty())
                    return false;
                ++corners;
            } else if (keyword == "endfacet") {
                if (corners != 3) {
                    error = "facet without 3 vertices on line " + std::to_string(lineNo);
                    return false;
                }
                if (!out.facet(c)) {
                    error = "non-finite corner on line " + std::to_string(lineNo);
                    return false;
                }
                corners = 0;
            }
            return true;
        });
}

}  // namespace

bool parseStlSubset(const std::string& bytes, ObjMesh& mesh, std::string& error)
{
    mesh = ObjMesh();
    // An ASCII file may start with a byte-order mark; a binary header is never read as text.
    const std::size_t text =
        std::string_view(bytes).starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
    const bool asciiStart = bytes.compare(text, 5, "solid") == 0;
    // Binary files may also start with "solid"; the announced facet count decides.
    if (bytes.size() >= 84) {
        std::uint32_t count = 0;
        std::memcpy(&count, bytes.data() + 80, 4);
        if (!asciiStart || std::uint64_t(count) * 50 + 84 == bytes.size())
            return parseBinaryStl(bytes, mesh, error);
    }
    if (!asciiStart) {
        error = "not an STL file";
        return false;
    }
    return parseAsciiStl(std::string_view(bytes).substr(text), mesh, error);
}

bool readObjSubset(const std::string& path, ObjMesh& mesh, std::string& error)
{
    // Read line by line: a file's cost is the mesh it holds and its longest line, not the file.
    std::ifstream in;
    if (!openPlain(path, in, error))
        return false;
    skipByteOrderMark(in);
    TextLineReader lines(in);
    if (!parseObjLines(lines, mesh, error))
        return false;
    if (in.bad()) {
        error = "cannot read " + printableBytes(path);
        return false;
    }
    return true;
}

bool readStlSubset(const std::string& path, ObjMesh& mesh, std::string& error)
{
    std::string bytes;
    return readWhole(path, bytes, error) && parseStlSubset(bytes, mesh, error);
}

bool readMeshSubset(const std::string& path, ObjMesh& mesh, std::string& error)
{
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".stl" ? readStlSubset(path, mesh, error) : readObjSubset(path, mesh, error);
}

}  // namespace vmtools
