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
#include <sstream>
#include <string_view>

#include "platform/NumberWords.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace vmtools {

namespace {

// Splits a line into its whitespace-separated words.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isTextBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isTextBlank(line[i]))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Calls f(lineNo, words) for every line of text with at least one word, stopping at the first
// false. Lines end at LF, CRLF or CR alike, and are numbered so.
template <class F>
bool forEachLine(std::string_view text, F f)
{
    std::size_t lineNo = 0;
    for (std::string_view line : splitTextLines(text)) {
        // A byte-order mark starts a line where files were joined, as the library's readers take
        // it.
        if (line.starts_with(kUtf8ByteOrderMark))
            line.remove_prefix(kUtf8ByteOrderMark.size());
        const std::vector<std::string_view> w = words(line);
        ++lineNo;
        if (!w.empty() && !f(lineNo, w))
            return false;
    }
    return true;
}

// The three coordinates of a vertex line (its words w, the keyword first) into p, taken and
// refused as the library's mesh readers take and refuse them: each whole word must be a number
// within double's range ("nan" and "inf" read, as not finite numbers). Else why not, naming the
// word as those readers name it.
std::string readCoordinates(const std::vector<std::string_view>& w, std::size_t lineNo,
                            std::array<double, 3>& p)
{
    const std::string line = std::to_string(lineNo);
    if (w.size() < 4)
        return "vertex on line " + line + " has " + std::to_string(w.size() - 1) +
               " coordinates, not 3";
    for (int k = 0; k < 3; ++k) {
        const NumberWord got = readNumberWord(w[k + 1], p[k]);
        if (got == NumberWord::beyondRange)
            return "vertex coordinate " + quotedBytes(w[k + 1]) + " on line " + line +
                   " is beyond the range of a double";
        if (got == NumberWord::none)
            return "vertex coordinate " + quotedBytes(w[k + 1]) + " on line " + line +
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

bool parseObjSubset(const std::string& text, ObjMesh& mesh, std::string& error)
{
    mesh = ObjMesh();
    return forEachLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& w) {
        if (w[0] == "v") {
            std::array<double, 3> p{};
            // A fourth value (w) and vertex colours may follow; only x, y, z are read.
            error = readCoordinates(w, lineNo, p);
            if (!error.empty())
                return false;
            // "nan" and "inf" read as numbers, but no surface has a corner there.
            for (int k = 0; k < 3; ++k)
                if (!std::isfinite(p[k])) {
                    error = "vertex on line " + std::to_string(lineNo) + " holds " +
                            quotedBytes(w[k + 1]) + ", not a finite number";
                    return false;
                }
            mesh.vertices.push_back(p);
            mesh.vertexLines.push_back(lineNo);
        } else if (w[0] == "f") {
            if (w.size() < 4) {
                error = "face with fewer than 3 corners on line " + std::to_string(lineNo);
                return false;
            }
            std::vector<unsigned> corners(w.size() - 1);
            for (std::size_t k = 1; k < w.size(); ++k) {
                if (!parseCorner(w[k], mesh.vertices.size(), corners[k - 1])) {
                    error = "bad vertex index " + quotedBytes(w[k]) + " on line " +
                            std::to_string(lineNo);
                    return false;
                }
            }
            for (std::size_t k = 1; k + 1 < corners.size(); ++k)
                mesh.triangles.push_back({corners[0], corners[k], corners[k + 1]});
        }
        return true;
    });
}

namespace {

bool readWhole(const std::string& path, std::string& bytes, std::string& error)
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + printableBytes(path) + "; reason given was \"" +
                systemErrorText(errno != 0 ? errno : EIO) + "\"";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + printableBytes(path);
        return false;
    }
    bytes = text.str();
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
    return forEachLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& w) {
        if (w[0] == "vertex") {
            if (corners == 3) {
                error = "facet with more than 3 vertices on line " + std::to_string(lineNo);
                return false;
            }
            error = readCoordinates(w, lineNo, c[corners]);
            if (!error.empty())
                return false;
            ++corners;
        } else if (w[0] == "endfacet") {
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
    std::string bytes;
    if (!readWhole(path, bytes, error))
        return false;
    dropByteOrderMark(bytes);
    return parseObjSubset(bytes, mesh, error);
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
