#include "ObjSubset.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace vmtools {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Splits a line into its whitespace-separated words.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i]))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool parseDouble(std::string_view w, double& value)
{
    if (!w.empty() && w.front() == '+')
        w.remove_prefix(1);
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    return ec == std::errc() && end == w.data() + w.size();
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
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        const std::vector<std::string_view> w = words(line);
        if (w.empty())
            continue;
        if (w[0] == "v") {
            std::array<double, 3> p{};
            // A fourth value (w) and vertex colours may follow; only x, y, z are read.
            bool ok = w.size() >= 4;
            for (int k = 0; ok && k < 3; ++k)
                ok = parseDouble(w[k + 1], p[k]);
            if (!ok) {
                error = "bad vertex on line " + std::to_string(lineNo);
                return false;
            }
            mesh.vertices.push_back(p);
        } else if (w[0] == "f") {
            if (w.size() < 4) {
                error = "face with fewer than 3 corners on line " + std::to_string(lineNo);
                return false;
            }
            std::vector<unsigned> corners(w.size() - 1);
            for (std::size_t k = 1; k < w.size(); ++k) {
                if (!parseCorner(w[k], mesh.vertices.size(), corners[k - 1])) {
                    error = "bad vertex index \"" + std::string(w[k]) + "\" on line " +
                            std::to_string(lineNo);
                    return false;
                }
            }
            for (std::size_t k = 1; k + 1 < corners.size(); ++k)
                mesh.triangles.push_back({corners[0], corners[k], corners[k + 1]});
        }
    }
    return true;
}

bool readObjSubset(const std::string& path, ObjMesh& mesh, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return parseObjSubset(text.str(), mesh, error);
}

}  // namespace vmtools
