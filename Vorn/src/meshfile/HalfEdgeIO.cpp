/*
 * Reads HEDS files: an eight-byte magic, a type byte ('F' for double reals, 'f' for float),
 * length-prefixed vectors of ids, positions and half-edge links, three id counters, and then
 * optional extras. loadGeom rebuilds a surface under the file's own ids in a fixed order:
 * vertices, edges, next links, a consistency check, vertex half-edges, triangles, counters, a
 * second check, and finally boundaries. A file of the other width is read by a recursive call into
 * a surface of that width and then converted. loadHEDS opens the path, loads the geometry and, for
 * double surfaces, reads the extras with the type that loadGeom recorded. getHEDStransform reads a
 * file through loadHEDS and returns its transform as floats.
 */
#include "meshfile/HalfEdgeIO.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <type_traits>

#include "camera/AppSurface.h"
#include "geom/Rotation.h"
#include "meshfile/BinaryFile.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/FdStream.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "search/ClosestSurfacePoint.h"
#include "surface/RigidTransform.h"

namespace Vorn {

namespace {

// Bytes between the read position and the end of the stream; 0 when it cannot be told.
std::uint64_t bytesLeft(std::istream& in)
{
    // tellg gives -1 on a failed or unseekable stream, so the count is 0 and any nonempty vector
    // read afterwards is refused.
    const std::streampos here = in.tellg();
    if (here < 0)
        return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    // The read position is restored, so measuring what is left consumes nothing.
    in.seekg(here);
    return end > here ? std::uint64_t(end - here) : 0;
}

// True only when all n bytes arrived; a short read leaves the stream failed, and later reads fail
// as well.
bool readRaw(std::istream& in, void* dest, std::size_t n)
{
    in.read(static_cast<char*>(dest), std::streamsize(n));
    return in.gcount() == std::streamsize(n);
}

// Reads n reals of sizeof(R) bytes each, decoded by loadF64 or loadF32; on a short read it stops
// with false, and entries already decoded stay in out.
template <class R>
bool readReals(std::istream& in, R* out, int n)
{
    unsigned char b[sizeof(R)];
    for (int i = 0; i < n; ++i) {
        if (!readRaw(in, b, sizeof(R)))
            return false;
        if constexpr (sizeof(R) == 8)
            out[i] = loadF64(b);
        else
            out[i] = loadF32(b);
    }
    return true;
}

}  // namespace

void readHEDSDatum(std::istream& in, std::uint32_t& v)
{
    unsigned char b[4];
    if (!readRaw(in, b, 4))
        throw std::runtime_error("failed to read a datum");
    // The least significant byte comes first: the bytes 01 02 00 00 give 0x0201, which is 513.
    v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
        std::uint32_t(b[3]) << 24;
}

template <class E>
void readHEDSVector(std::istream& in, std::vector<E>& v)
{
    unsigned char b[8];
    if (!readRaw(in, b, 8))
        throw std::runtime_error("failed to read size of vector of data");
    std::uint64_t count = 0;
    // The count is eight bytes with the least significant first; the loop runs from the last byte
    // down, shifting each earlier byte in below the later ones.
    for (int i = 7; i >= 0; --i)
        count = count << 8 | b[i];
    // The count is checked against the stream before allocating. For example, 40 bytes left with
    // four-byte elements allows at most 10, so a corrupt count of billions throws instead of
    // allocating; with no measurable stream, any nonzero count throws.
    if (count > bytesLeft(in) / sizeof(E))
        throw std::runtime_error("failed to read vector of data");
    v.assign(std::size_t(count), E{});
    // Elements are copied as raw bytes in E's memory layout; a count of 0 reads nothing and leaves
    // v empty.
    if (count != 0 && !readRaw(in, v.data(), std::size_t(count) * sizeof(E)))
        throw std::runtime_error("failed to read vector of data");
}

template void readHEDSVector(std::istream&, std::vector<std::uint32_t>&);
template void readHEDSVector(std::istream&, std::vector<HEDSPoint<double>>&);
template void readHEDSVector(std::istream&, std::vector<HEDSPoint<float>>&);

template <class T>
bool HalfEdge_IO::loadGeom(Surface<T>& surface, std::istream& in, char typeGiven)
{
    error.clear();
    surface.clear();
    if (typeGiven == 0) {
        // Nine bytes, with the last one always zero, so the string stops after the eight read
        // bytes; a magic with an embedded zero compares shorter and is refused.
        char magic[9] = {0};
        if (!readRaw(in, magic, 8)) {
            error = "failed to read magic number";
            return false;
        }
        if (std::string(magic) != "HEIOv000") {
            error = "unexpected 'magic number' " + quotedBytes(magic);
            return false;
        }
        char t = 0;
        // If the type byte is missing, typeGiven stays 0, which matches neither width and fails at
        // the "no conversion" check.
        if (readRaw(in, &t, 1))
            typeGiven = t;
    }
    // The type is recorded even when loading fails later, so a caller can still read the file's
    // width from it.
    type = typeGiven;
    constexpr char own = std::is_same_v<T, double> ? 'F' : 'f';
    constexpr char other = std::is_same_v<T, double> ? 'f' : 'F';
    if (type == other) {
        using U = std::conditional_t<std::is_same_v<T, double>, float, double>;
        Surface<U> temp;
        // The recursive call is given the type, so it skips the magic and reads as its own width;
        // it cannot recurse again.
        if (!loadGeom(temp, in, type)) {
            error += std::is_same_v<T, double>
                         ? ", while trying to load as .heds surface type (float)"
                         : ", while trying to load as .heds surface type (double)";
            return false;
        }
        // Doubles beyond float range would turn into infinities on the way.
        for (auto v = temp.vertsBegin(); v != temp.vertsEnd(); ++v) {
            const Vertex<U>& p = v->second;
            // Narrowing a double to a float can overflow to infinity. Widening a float to a double
            // cannot, because the inner call already refused positions that are not finite.
            if (!std::isfinite(T(p.x)) || !std::isfinite(T(p.y)) || !std::isfinite(T(p.z))) {
                error = "value beyond float range in the position of vert ID " +
                        std::to_string(v->first);
                return false;
            }
        }
        surface.convertFrom(temp);
        writeConsoleLine(
            ConsoleStream::err,
            consoleText((std::is_same_v<T, double>
                             ? "HalfEdge_IO::loadGeom - converting surface from type float"
                             : "HalfEdge_IO::loadGeom - converting surface from type double")));
        return true;
    }
    if (type != own) {
        error = "no conversion from .heds Surface type to requested type";
        return false;
    }
    // With empty set, the half-built surface is cleared; the other failures leave whatever
    // vertices, edges or triangles were already added.
    auto fail = [&](const std::string& text, bool empty) {
        error = text;
        if (empty)
            surface.clear();
        return false;
    };
    try {
        std::vector<std::uint32_t> vertexIds, vertexHalfEdges, edgeIds, edgeRecords, triangleIds,
            triangleHalfEdges;
        std::vector<HEDSPoint<T>> positions;
        readHEDSVector(in, vertexIds);
        readHEDSVector(in, positions);
        if (positions.size() != vertexIds.size())
            return fail("vertex positions and vertex ids differ in number", false);
        // A vertex cannot be dropped without tearing the structure around it: a position that is
        // not finite refuses the file before any vertex is added.
        for (std::size_t i = 0; i < vertexIds.size(); ++i) {
            const T* xyz = positions[i].xyz;
            if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]) || !std::isfinite(xyz[2]))
                return fail("value that is not finite in the position of vert ID " +
                                std::to_string(vertexIds[i]),
                            false);
        }
        for (std::size_t i = 0; i < vertexIds.size(); ++i) {
            const HEDSPoint<T>& p = positions[i];
            if (surface.addVertex(Vertex<T>(p.xyz[0], p.xyz[1], p.xyz[2]), vertexIds[i]) ==
                surface.vertsEnd())
                return fail("failed to add " + std::to_string(i) + "th vertex to surface", false);
        }
        readHEDSVector(in, vertexHalfEdges);
        if (vertexHalfEdges.size() != vertexIds.size())
            return fail("vertex half-edges and vertex ids differ in number", false);
        std::map<std::uint32_t, std::uint32_t> vertexRef;
        for (std::size_t i = 0; i < vertexIds.size(); ++i)
            vertexRef.emplace(vertexIds[i], vertexHalfEdges[i]);

        readHEDSVector(in, edgeIds);
        readHEDSVector(in, edgeRecords);
        // Each edge has four records. Entries 0 and 2 go to addEdgeByIds, and entries 1 and 3 name
        // the half-edges that follow half 0 and half 1. The product is taken in 64 bits, so four
        // times the id count cannot wrap.
        if (edgeRecords.size() != 4 * std::uint64_t(edgeIds.size()))
            return fail("edge records and edge ids differ in number", false);
        // All edges exist before any next link is set, so a link may name a half-edge of a later
        // edge.
        for (std::size_t i = 0; i < edgeIds.size(); ++i)
            if (surface.addEdgeByIds(edgeRecords[4 * i], edgeRecords[4 * i + 2], edgeIds[i]) ==
                surface.edgesEnd())
                return fail("failed to create an edge", true);
        for (std::size_t i = 0; i < edgeIds.size(); ++i) {
            Edge<T>& e = surface.findEdge(edgeIds[i])->second;
            for (int half = 0; half < 2; ++half) {
                HalfEdge<T>* next = surface.halfEdgeById(edgeRecords[4 * i + 1 + 2 * half]);
                if (next == nullptr)
                    return fail("failed to find a half-edge ID in surface", true);
                surface.setNext(&e.halfEdges[half], next);
            }
        }
        // The structure is checked before the vertex half-edges are replaced by the stored ones.
        if (!surface.checkConsistency(false))
            return fail("surface, with verts and edges loaded, is not consistent", true);
        for (const auto& [id, ref] : vertexRef) {
            const auto v = surface.findVertex(id);
            if (v == surface.vertsEnd())
                return fail("failed to find vert ID " + std::to_string(id), false);
            // A vertex that still has no half-edge after linking keeps none; its stored reference
            // is ignored.
            if (v->second.halfEdge == nullptr)
                continue;
            HalfEdge<T>* h = surface.halfEdgeById(ref);
            if (h == nullptr)
                return fail("failed to find a half-edge ID in surface (2)", false);
            if (!surface.setVertexHalfEdge(v, h))
                return fail("failure in the vert->edge mapping", false);
        }

        readHEDSVector(in, triangleIds);
        readHEDSVector(in, triangleHalfEdges);
        if (triangleHalfEdges.size() != triangleIds.size())
            return fail("triangle half-edges and triangle ids differ in number", false);
        for (std::size_t i = 0; i < triangleIds.size(); ++i) {
            HalfEdge<T>* h = surface.halfEdgeById(triangleHalfEdges[i]);
            if (h == nullptr)
                return fail("failed to find a half-edge ID in surface (3)", false);
            // Each triangle is closed from its stored half-edge under its stored id.
            if (surface.closeTriangle(h, triangleIds[i]) == surface.trisEnd())
                return fail("failed to create an triangle", false);
        }
        // The three stored counters are for vertex, edge and triangle ids. A counter below the
        // surface's own after loading is refused, so a stored counter can only raise it.
        std::uint32_t next[3];
        for (std::uint32_t& n : next)
            readHEDSDatum(in, n);
        if (next[0] < surface.getNextVertexId())
            return fail("nextVertexId inconsistency", false);
        surface.setNextVertexId(next[0]);
        if (next[1] < surface.getNextEdgeId())
            return fail("nextEdgeId inconsistency", false);
        surface.setNextEdgeId(next[1]);
        if (next[2] < surface.getNextTriangleId())
            return fail("nextTriangleId inconsistency", false);
        surface.setNextTriangleId(next[2]);
        if (!surface.checkConsistency(false))
            return fail("surface, as loaded, is not consistent", true);
        // Boundaries are built only once the fully loaded surface has passed the consistency
        // check.
        surface.buildBoundaries();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

template bool HalfEdge_IO::loadGeom(Surface<double>&, std::istream&, char);
template bool HalfEdge_IO::loadGeom(Surface<float>&, std::istream&, char);

namespace {

bool allFinite(const PointOnSurface<double>::Vec& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// A landmark of an 'f' file placed anew at the surface point closest to its stored position.
PointOnSurface<double> placeOnSurface(const AppSurface<double>& surface,
                                      const PointOnSurface<double>& stored)
{
    // If no closest point is found, the default-constructed point is returned.
    ClosestSurfacePoint<double> search(&surface);
    PointOnSurface<double> p;
    if (search.findClosest(stored.position()))
        p.setFromClosestPoint(search);
    return p;
}

}  // namespace

bool readHEDSExtras(AppSurface<double>* surface, std::istream& in, char type, std::string& error,
                    const std::string& path)
{
    if (!in) {
        error = "invalid input stream for reading HEDS extras";
        return false;
    }
    // The identity is set first, so a file with no TRNSFM block, or one that fails in it, leaves
    // the identity in place.
    std::array<double, 12> identity = poseToRigidTransform({1, 0, 0, 0}, {0, 0, 0});
    surface->setTransform(identity);
    // At most two blocks are read, in any order and possibly the same tag twice. The end of the
    // stream before a tag counts as success, as does a tag cut short.
    for (int block = 0; block < 2; ++block) {
        char tag[6];
        if (!readRaw(in, tag, 6))
            return true;
        const std::string name(tag, 6);
        if (name == "TRNSFM") {
            std::array<double, 12> m{};
            bool ok = false;
            if (type == 'F') {
                ok = readReals(in, m.data(), 12);
            } else if (type == 'f') {
                float f[12];
                ok = readReals(in, f, 12);
                // Float values are widened into the double transform before the finiteness check
                // below.
                std::copy(f, f + 12, m.begin());
            } else {
                error = "no conversion from .heds extras type to requested type";
                return false;
            }
            if (!ok) {
                error = "failed to read the transform";
                return false;
            }
            // Re-orthonormalising would spread a NaN or an infinity over the whole transform
            // without a sign of trouble.
            if (!std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); })) {
                error = "value that is not finite in TRNSFM block";
                return false;
            }
            surface->setTransform(m);
        } else if (name == "LMARKS") {
            if (type != 'F' && type != 'f') {
                error = "no conversion from .heds extras type to requested type";
                return false;
            }
            std::uint32_t count = 0;
            unsigned char b[4];
            // A count cut short leaves count at 0, so no landmark is read and the block succeeds.
            if (readRaw(in, b, 4))
                count = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                        std::uint32_t(b[3]) << 24;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string label;
                char c;
                // A name ends at a zero byte or at the end of the stream.
                while (readRaw(in, &c, 1) && c != '\0')
                    label += c;
                PointOnSurface<double> point;
                // A stored parameter that is not finite puts the point nowhere.
                if (!point.load(in, *surface) || !allFinite(point.position())) {
                    error = "failed to load landmark named " + quotedBytes(label);
                    return false;
                }
                if (type == 'f')
                    point = placeOnSurface(*surface, point);
                surface->setLandmarkFromFile(label, point, path.empty() ? "the file" : path, i);
            }
        } else {
            error = "invalid extras tag: " + printableBytes(name);
            return false;
        }
    }
    return true;
}

namespace {

// The geometry from the file, opened on in; reader.type tells the file's width afterwards.
template <class T>
bool loadGeometry(ifstream_utf8& in, const std::string& path, Surface<T>* surface,
                  HalfEdge_IO& reader, std::string& error)
{
    std::string reason;
    // openInput supplies the reason that is appended to the message.
    if (!openInput(in, path, &reason)) {
        error = "failed to open " + quotedBytes(path, kAllBytes) + " for reading" + reason;
        return false;
    }
    surface->clear();
    // A type of 0 makes loadGeom read and check the magic and the type byte itself.
    if (!reader.loadGeom<T>(*surface, in, 0)) {
        error = reader.error;
        return false;
    }
    return true;
}

}  // namespace

template <class T>
bool loadHEDSGeometry(const std::string& path, Surface<T>* surface, std::string& error)
{
    ifstream_utf8 in;
    HalfEdge_IO reader;
    return loadGeometry(in, path, surface, reader, error);
}

template <class T>
bool loadHEDS(const std::string& path, AppSurface<T>* surface, std::string& error)
{
    ifstream_utf8 in;
    HalfEdge_IO reader;
    // A warning given per landmark record comes out once, with its count.
    const ConsoleTally tally;
    if (!loadGeometry<T>(in, path, surface, reader, error))
        return false;
    // Float surfaces get the geometry only; their extras stay unread in the stream.
    if constexpr (std::is_same_v<T, double>)
        return readHEDSExtras(surface, in, reader.type, error, path);
    else
        return true;
}

template bool loadHEDSGeometry(const std::string&, Surface<double>*, std::string&);
template bool loadHEDSGeometry(const std::string&, Surface<float>*, std::string&);
template bool loadHEDS(const std::string&, AppSurface<double>*, std::string&);
template bool loadHEDS(const std::string&, AppSurface<float>*, std::string&);

bool getHEDStransform(const std::string& path, float transform[12], bool orthonormalise)
{
    // The file is loaded as double in every case, so its transform is read at full width before
    // narrowing.
    AppSurface<double> surface;
    std::string error;
    auto fail = [&] {
        writeConsoleLine(ConsoleStream::err,
                         consoleText("getHEDStransform: failed to read from file ",
                                     printableBytes(path), ", because \"", error, "\""));
        return false;
    };
    if (!loadHEDS(path, &surface, error))
        return fail();
    const auto& m = surface.transform();
    for (int i = 0; i < 12; ++i)
        transform[i] = float(m[std::size_t(i)]);
    // A translation beyond float range would move every vertex to infinity.
    if (!std::all_of(transform, transform + 12, [](float v) { return std::isfinite(v); })) {
        error = "value beyond float range in TRNSFM block";
        return fail();
    }
    if (orthonormalise) {
        // Only the first nine entries, the row-major rotation, are rebuilt; the translation in
        // entries 9 to 11 stays as read.
        std::array<double, 9> r;
        for (int i = 0; i < 9; ++i)
            r[std::size_t(i)] = transform[i];
        const std::array<double, 9> o = quaternionToRotation(rotationToQuaternion(r));
        for (int i = 0; i < 9; ++i)
            transform[i] = float(o[std::size_t(i)]);
    }
    return true;
}

}  // namespace Vorn
