#include "meshfile/CornerFans.h"

#include <algorithm>

#include "platform/LargeMemory.h"

namespace Vorn {

void CornerFans::reset(std::size_t corners)
{
    parent_.resize(corners);
    for (std::size_t c = 0; c < corners; ++c)
        parent_[c] = std::uint32_t(c);
}

namespace {

bool distinctCorners(const TriangleCorners& t)
{
    return t[0] != t[1] && t[1] != t[2] && t[2] != t[0];
}

constexpr unsigned kWalked = 64;

// Whether the k triangles at a vertex (k <= kWalked), each given by its corner after the vertex
// and its corner before it, make one fan when walked as a consistently oriented surface is: the
// neighbour across the side from the vertex to `after` runs that side back, so that corner is its
// `before`. The common case, settled without sorting; false leaves the question open.
bool walksAsOneFan(const std::uint32_t* after, const std::uint32_t* before, unsigned k)
{
    std::uint64_t seen = 1;
    unsigned count = 1;
    auto walk = [&](const std::uint32_t* out, const std::uint32_t* in) {
        for (unsigned cur = 0;;) {
            const std::uint32_t next = out[cur];
            unsigned j = 0;
            while (j < k && (in[j] != next || (seen >> j & 1) != 0))
                ++j;
            if (j == k)
                return;
            seen |= std::uint64_t(1) << j;
            ++count;
            cur = j;
        }
    };
    walk(after, before);
    walk(before, after);
    return count == k;
}

// The arrays of one separation, kept by the thread for its next one unless they have grown past
// kKeptBytes: a large surface's are megabytes that the system would otherwise map and fault in
// again for every load.
struct Workspace {
    static constexpr std::size_t kKeptBytes = std::size_t(1) << 27;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> first, byVertex;
    void trim()
    {
        if ((first.capacity() + byVertex.capacity()) * sizeof(std::uint32_t) > kKeptBytes) {
            decltype(first)().swap(first);
            decltype(byVertex)().swap(byVertex);
        }
    }
};

}  // namespace

std::vector<std::uint32_t> separateFans(std::span<TriangleCorners> triangles,
                                        std::uint32_t vertexCount)
{
    std::vector<std::uint32_t> copies;
    const std::uint64_t n = triangles.size();
    // Corner numbers, and copies numbered after the vertices, stay within 32 bits.
    if (n == 0 || std::uint64_t(vertexCount) + 3 * n > 0xFFFFFFFFu)
        return copies;
    // The corners (3 * triangle + k) of each vertex, in triangle order: counted at first[v + 2],
    // placed through first[v + 1], after which vertex v's are byVertex[first[v] .. first[v + 1]).
    thread_local Workspace work;
    auto& first = work.first;
    auto& byVertex = work.byVertex;
    first.assign(std::size_t(vertexCount) + 2, 0);
    for (const TriangleCorners& t : triangles)
        if (distinctCorners(t))
            for (const std::uint32_t v : t)
                ++first[std::size_t(v) + 2];
    for (std::size_t v = 2; v < first.size(); ++v)
        first[v] += first[v - 1];
    byVertex.resize(first.back());
    for (std::uint32_t t = 0; t < n; ++t)
        if (distinctCorners(triangles[t]))
            for (std::uint32_t k = 0; k < 3; ++k)
                byVertex[first[std::size_t(triangles[t][k]) + 1]++] = 3 * t + k;

    std::uint32_t after[kWalked], before[kWalked];
    CornerFans fans;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint32_t> vertexOfFan;
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        const std::uint32_t* corners = byVertex.data() + first[v];
        const unsigned k = first[std::size_t(v) + 1] - first[v];
        if (k < 2)
            continue;
        // The other corners of a triangle of another vertex may be copies already: triangles
        // that share an edge are in one fan at both its ends, so they name the same copy.
        auto afterOf = [&](std::uint32_t c) { return triangles[c / 3][(c % 3 + 1) % 3]; };
        auto beforeOf = [&](std::uint32_t c) { return triangles[c / 3][(c % 3 + 2) % 3]; };
        if (k <= kWalked) {
            for (unsigned i = 0; i < k; ++i) {
                after[i] = afterOf(corners[i]);
                before[i] = beforeOf(corners[i]);
            }
            if (walksAsOneFan(after, before, k))
                continue;
        }
        // Join the corners whose triangles share an edge at v, by the edge's other end; the
        // corners are numbered by their place in v's list.
        ends.clear();
        for (unsigned i = 0; i < k; ++i) {
            ends.push_back(std::uint64_t(afterOf(corners[i])) << 32 | i);
            ends.push_back(std::uint64_t(beforeOf(corners[i])) << 32 | i);
        }
        std::sort(ends.begin(), ends.end());
        fans.reset(k);
        for (std::size_t e = 1; e < ends.size(); ++e)
            if (ends[e] >> 32 == ends[e - 1] >> 32)
                fans.join(std::uint32_t(ends[e]), std::uint32_t(ends[e - 1]));
        // A fan is named by its first corner in v's list, which comes in triangle order: the
        // first fan keeps v, each later one takes the next copy.
        vertexOfFan.assign(k, v);
        bool further = false;
        for (unsigned i = 0; i < k; ++i) {
            const std::uint32_t fan = fans.fanOf(i);
            if (fan == i && further) {
                vertexOfFan[i] = vertexCount + std::uint32_t(copies.size());
                copies.push_back(v);
            }
            further = true;
            const std::uint32_t c = corners[i];
            triangles[c / 3][c % 3] = vertexOfFan[fan];
        }
    }
    work.trim();
    return copies;
}

}  // namespace Vorn
