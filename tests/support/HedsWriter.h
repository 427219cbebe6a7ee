#pragma once
// A small HEDS writer for tests (the system only reads the format): the lists of a half-edge
// surface as the file stores them, open to changes before they are turned into bytes, and the
// two extras blocks. Only `from` needs the surface's definition: its callers include it.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"

namespace Vorn {
template <class T>
class Surface;
}  // namespace Vorn

namespace vmtest {

struct HedsFile {
    char type = 'F';
    std::vector<std::uint32_t> vertexIds;
    std::vector<std::array<double, 3>> positions;
    std::vector<std::uint32_t> vertexHalfEdges, edgeIds, edgeRecords, triangleIds,
        triangleHalfEdges;
    std::uint32_t next[3] = {0, 0, 0};
    Bytes extras;

    template <class T>
    static HedsFile from(const Vorn::Surface<T>& s, char type)
    {
        using S = Vorn::Surface<T>;
        HedsFile f;
        f.type = type;
        for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
            f.vertexIds.push_back(v->first);
            f.positions.push_back({double(v->second.x), double(v->second.y), double(v->second.z)});
            f.vertexHalfEdges.push_back(v->second.halfEdge ? S::halfEdgeId(v->second.halfEdge)
                                                           : 0xDEADBEEFu);
        }
        for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
            f.edgeIds.push_back(e->first);
            for (const auto& h : e->second.halfEdges) {
                f.edgeRecords.push_back(h.vertex->first);
                f.edgeRecords.push_back(S::halfEdgeId(h.next));
            }
        }
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
            f.triangleIds.push_back(t->first);
            f.triangleHalfEdges.push_back(S::halfEdgeId(t->second.halfEdge));
        }
        f.next[0] = std::uint32_t(s.getNextVertexId());
        f.next[1] = std::uint32_t(s.getNextEdgeId());
        f.next[2] = std::uint32_t(s.getNextTriangleId());
        return f;
    }

    void putReal(Bytes& b, double v) const
    {
        if (type == 'f') {
            const float f = float(v);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(b, bits);
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            put32(b, std::uint32_t(bits));
            put32(b, std::uint32_t(bits >> 32));
        }
    }
    static void putCount(Bytes& b, std::uint64_t n)
    {
        put32(b, std::uint32_t(n));
        put32(b, std::uint32_t(n >> 32));
    }
    static void putList(Bytes& b, const std::vector<std::uint32_t>& list)
    {
        putCount(b, list.size());
        for (std::uint32_t v : list)
            put32(b, v);
    }

    Bytes bytes() const
    {
        Bytes b = {'H', 'E', 'I', 'O', 'v', '0', '0', '0', (unsigned char)type};
        putList(b, vertexIds);
        putCount(b, positions.size());
        for (const auto& p : positions)
            for (double v : p)
                putReal(b, v);
        putList(b, vertexHalfEdges);
        putList(b, edgeIds);
        putList(b, edgeRecords);
        putList(b, triangleIds);
        putList(b, triangleHalfEdges);
        for (std::uint32_t n : next)
            put32(b, n);
        b.insert(b.end(), extras.begin(), extras.end());
        return b;
    }

    void addTransform(const std::array<double, 12>& m)
    {
        for (char c : std::string("TRNSFM"))
            extras.push_back((unsigned char)c);
        for (double v : m)
            putReal(extras, v);
    }

    // Point records: 'F', flags, then the parts the flags announce.
    static Bytes pointOnVertex(std::uint32_t vertexId)
    {
        Bytes b = {'F', 1};
        put32(b, vertexId);
        return b;
    }
    static Bytes pointInTriangle(std::uint32_t triangleId, const std::array<double, 3>& w)
    {
        Bytes b = {'F', 4};
        put32(b, triangleId);
        for (double v : w) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, 8);
            put32(b, std::uint32_t(bits));
            put32(b, std::uint32_t(bits >> 32));
        }
        return b;
    }

    void addLandmarks(const std::vector<std::pair<std::string, Bytes>>& marks)
    {
        for (char c : std::string("LMARKS"))
            extras.push_back((unsigned char)c);
        put32(extras, std::uint32_t(marks.size()));
        for (const auto& [name, record] : marks) {
            extras.insert(extras.end(), name.begin(), name.end());
            extras.push_back(0);
            extras.insert(extras.end(), record.begin(), record.end());
        }
    }
};

}  // namespace vmtest
