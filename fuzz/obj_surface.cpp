// The OBJ subset reader on arbitrary text, read from memory and from a file alike, and surfaces
// built from what it reads: every face through addTriangle, boundary loops, then the triangles,
// bare edges and isolated vertices removed again. Nothing may crash, hang or read out of bounds,
// and counts must stay sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Harness.h"
#include "ObjSubset.h"
#include "surface/Surface.h"

namespace {

template <class T>
void build(const vmtools::ObjMesh& mesh)
{
    Vorn::Surface<T> s;
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    std::uint64_t added = 0;
    for (const auto& f : mesh.triangles)
        if (s.addTriangle(v[f[0]], v[f[1]], v[f[2]]) != s.trisEnd())
            ++added;
    if (s.numTriangles() != added)
        std::abort();
    s.eulerCharacteristic();
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        (void)t->second.area();
    for (auto t = s.trisBegin(); t != s.trisEnd();)
        t = s.removeTriangle(t);
    // With no triangle left every edge is bare, and with no edge left every vertex is isolated.
    for (auto e = s.edgesBegin(); e != s.edgesEnd();) {
        const auto next = s.removeEdge(e, true);
        if (next == e)
            std::abort();
        e = next;
    }
    for (auto x = s.vertsBegin(); x != s.vertsEnd();) {
        const auto next = s.removeVertex(x);
        if (next == x)
            std::abort();
        x = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    vmtools::ObjMesh mesh;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool parsed = vmtools::parseObjSubset(text, mesh, error);
    // The file is read line by line, the text in memory split alike: both must read the same.
    {
        const fuzzing::Scratch scratch;
        vmtools::ObjMesh read;
        std::string readError;
        const bool ok = vmtools::readObjSubset(scratch.put("m.obj", data, size), read, readError);
        if (ok != parsed || readError != error || read.vertices != mesh.vertices ||
            read.vertexLines != mesh.vertexLines || read.triangles != mesh.triangles)
            std::abort();
    }
    if (!parsed)
        return 0;
    if (mesh.vertices.size() > 4096 || mesh.triangles.size() > 4096)
        return 0;
    build<double>(mesh);
    build<float>(mesh);
    return 0;
}
