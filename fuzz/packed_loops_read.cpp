// libFuzzer target: loop records built from the input (leading bytes give the counts), written as
// area chunks and one named loop set through the TOM writer, read back through the TOM reader by
// both packed forms, remapped by identity and unpacked onto a fixed 4 x 4 grid. Whatever the
// records, reading and unpacking (with the repair of loop sets that come out short) end without
// reading out of bounds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"
#include "loops/PackedLoops.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

template <class T>
Vorn::Surface<T>& grid()
{
    static Vorn::Surface<T>* s = [] {
        auto* surface = new Vorn::Surface<T>();
        std::vector<typename Vorn::Surface<T>::VertexIter> v;
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 4; ++i)
                v.push_back(surface->addVertex(Vorn::Vertex<T>(T(i), T(j), T(0))));
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const int a = j * 5 + i;
                surface->addTriangle(v[a], v[a + 1], v[a + 6]);
                surface->addTriangle(v[a], v[a + 6], v[a + 5]);
            }
        surface->buildBoundaries();
        return surface;
    }();
    return *s;
}

// The input's bytes after the counts, read in turn and repeated (zeros for an empty input).
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void fill(void* out, std::size_t n)
    {
        auto* o = static_cast<std::uint8_t*>(out);
        for (std::size_t k = 0; k < n; ++k)
            o[k] = size_ == 0 ? 0 : data_[pos_++ % size_];
    }
    std::uint32_t small(std::uint32_t range)
    {
        std::uint8_t b = 0;
        fill(&b, 1);
        return b >= 0xF0 ? 0xFFFFFFFFu - b : b % range;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

template <class T>
void unpackAndCheck(const Vorn::ConnectedPackedLoops<float>& packed)
{
    const Vorn::LoopsOnSurface<T> loops = packed.unpack(grid<T>());
    (void)loops.checkConsistency(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    if (size < 4)
        return 0;
    const std::uint32_t nVertices = data[0] % 48;
    const std::uint32_t nModes = data[1] % 48;
    const std::uint32_t nEdges = data[2] % 64;
    const std::uint32_t nLinks = data[3] % 64;
    Bytes in(data + 4, size - 4);
    std::vector<::PackedLoopVertex> vertices(nVertices);
    for (auto& v : vertices) {
        in.fill(&v, sizeof v);
        v.triangle = std::int32_t(in.small(40));
        // A record with a weight below 0 names no place and refuses the whole set before any
        // joining or repair: with signs drawn from the bytes, nearly every set of a few records
        // would hold one.
        for (float& w : v.weights)
            w = std::fabs(w);
    }
    std::vector<std::int32_t> modes(nModes);
    for (auto& m : modes)
        in.fill(&m, sizeof m);
    std::vector<::PackedLoopEdge> edges(nEdges);
    for (auto& e : edges) {
        e.start = in.small(nVertices + 2);
        e.end = in.small(nVertices + 2);
    }
    std::vector<::PackedLoopLink> links(nLinks);
    for (auto& l : links) {
        const std::uint32_t high = in.small(4);
        l.first = std::int32_t(in.small(nEdges + 2) | ((high & 1) != 0 ? 0x80000000u : 0u));
        l.second = std::int32_t(in.small(nEdges + 2) | ((high & 2) != 0 ? 0x80000000u : 0u));
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
    if (!file)
        return 0;
    {
        TOM::Writer w(file.get(), true);
        for (const auto& v : vertices)
            w.writeLoopVrts(v);
        for (std::int32_t m : modes)
            w.writeLVModes(m);
        for (const auto& e : edges)
            w.writeLoopEdgs(e);
        w.writeLoopName("fuzz");
        for (const auto& v : vertices)
            w.writeNLoopVts(v);
        for (std::int32_t m : modes)
            w.writeNLVModes(m);
        for (const auto& e : edges)
            w.writeNLoopEgs(e);
        for (const auto& l : links)
            w.writeNLpCnct(l);
        w.close();
    }
    std::rewind(file.get());
    TOM::Reader r(file.get());
    std::string error;
    Vorn::PackedLoops<float> area;
    const bool areaRead = area.read(r, error);
    if (areaRead && (area.modes.size() != area.vertices.size()))
        std::abort();
    std::string name;
    if (!r.readLoopName(name))
        return 0;
    Vorn::ConnectedPackedLoops<float> set;
    if (!set.read(r, error))
        return 0;
    std::map<unsigned, unsigned> identity;
    for (unsigned k = 0; k < 40; ++k)
        identity[k] = k;
    set.remapIds(identity, identity);
    area.remapIds(identity, identity);
    unpackAndCheck<double>(set);
    unpackAndCheck<float>(set);
    return 0;
}
