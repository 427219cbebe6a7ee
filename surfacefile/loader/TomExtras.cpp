#include "surfacefile/loader/TomExtras.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "area/AreaAlgebra.h"
#include "area/PackedArea.h"
#include "loops/PackedLoops.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/PrintableBytes.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace Vorn {

namespace {

using TriangleIter = Surface<double>::TriangleIter;
constexpr std::uint32_t kNoTriangle = 0xFFFFFFFFu;

// Renames the triangle and corner-vertex numbers of packed loop vertices, each number through
// the function given; only the numbers the records use are looked up.
template <class TriangleName, class VertexName>
void renameLoopVertices(PackedLoops<float>& packed, TriangleName triangleName,
                        VertexName vertexName)
{
    std::map<unsigned, unsigned> triangles, vertices;
    for (const auto& v : packed.vertices) {
        triangles.emplace(v.triangleId, triangleName(v.triangleId));
        vertices.emplace(v.cornerVertexId, vertexName(v.cornerVertexId));
    }
    packed.remapIds(triangles, vertices);
}

// A loop set as a message names it: its name may come from a file.
std::string loopSetText(const std::string& name)
{
    return "loop set " + quotedBytes(name);
}

// ---- writing ----

// The triangle a landmark is stored on: its own, or for a point on a vertex that was placed
// before the vertex had triangles, the first one around the vertex.
bool landmarkTriangle(const PointOnSurface<double>& p, TriangleIter& triangle)
{
    if (p.inTriangle) {
        triangle = p.triangle;
        return true;
    }
    if (!p.onVertex)
        return false;
    PointOnSurface<double> q = p;
    q.setTriangleFromVertex(p.vertex);
    triangle = q.triangle;
    return q.inTriangle;
}

void writeLandmarks(TOM::Writer& writer, const AppSurface<double>& surface,
                    const TomPositionMap& trianglePosition)
{
    for (const auto& [name, point] : surface.landmarks()) {
        TriangleIter triangle;
        if (!landmarkTriangle(point, triangle)) {
            writeTalliedLine(
                ConsoleStream::err, "landmark on no triangle",
                "landmark " + quotedBytes(name) + " lies on no triangle - left out of the file",
                ConsoleEnd::plain);
            continue;
        }
        const auto x = point.position();
        TOM::LandmarkPoint record;
        record.triangle = trianglePosition(triangle->first);
        for (int k = 0; k < 3; ++k)
            record.point[k] = static_cast<float>(x[k]);
        writer.writeLndmarks(name, record);
    }
}

// Packed loops renamed to file positions; false, with a line naming what, when a loop vertex
// lies on no triangle (such loops could not be read back).
bool toPositions(PackedLoops<float>& packed, const TomPositionMap& trianglePosition,
                 const TomPositionMap& vertexPosition, const std::string& what)
{
    for (const auto& v : packed.vertices) {
        if (v.triangleId == kNoTriangle) {
            writeTalliedLine(ConsoleStream::err, "loop vertex on no triangle",
                             what + " has a loop vertex on no triangle - left out of the file",
                             ConsoleEnd::plain);
            return false;
        }
    }
    renameLoopVertices(
        packed, [&](unsigned id) { return trianglePosition(id); },
        [&](unsigned id) { return vertexPosition(id); });
    return true;
}

void writeArea(TOM::Writer& writer, const AppSurface<double>& surface,
               const TomPositionMap& trianglePosition, const TomPositionMap& vertexPosition)
{
    const AreaOnSurface<double>& area = surface.area();
    std::set<std::uint32_t> selection;
    for (const auto& t : area.interior())
        selection.insert(trianglePosition(t->first));
    if (!selection.empty())
        writer.writeSlctTris(selection);
    if (!area.hasCutTriangles())
        return;
    PackedArea<float> packed(area);
    if (toPositions(packed, trianglePosition, vertexPosition, "the area's boundary"))
        packed.write(writer);
}

void writeLoopSets(TOM::Writer& writer, const AppSurface<double>& surface,
                   const TomPositionMap& trianglePosition, const TomPositionMap& vertexPosition)
{
    for (const auto& [name, loops] : surface.namedLoopSets()) {
        ConnectedPackedLoops<float> packed(loops);
        if (!toPositions(packed, trianglePosition, vertexPosition, loopSetText(name)))
            continue;
        writer.writeLoopName(name);
        packed.write(writer);
    }
}

// ---- reading ----

class ExtrasReader {
public:
    ExtrasReader(TOM::Reader& reader, AppSurface<double>& surface,
                 const TomTriangleHandles& triangles, const TomVertexHandles& vertices,
                 const std::string& path)
        : reader_(reader),
          surface_(surface),
          triangles_(triangles),
          vertices_(vertices),
          path_(path.empty() ? std::string("the file") : path)
    {}

    void run();

private:
    // False once the reader has failed (also by a position out of range).
    bool readLandmarks();
    bool readSelection(TriangleSet<double>& selection);
    bool readBoundaryLoops(const TriangleSet<double>& selection);
    bool readLoopSets();
    void readTransform();
    // Positions of packed loop vertices: false with the reader failed for one past the lists;
    // loops with a vertex on a rejected triangle are left out with a line naming what (and the
    // result true, usable false).
    bool checkLoopVertices(const PackedLoops<float>& packed, const std::string& what,
                           bool& usable) const;
    void toIds(PackedLoops<float>& packed) const;

    TOM::Reader& reader_;
    AppSurface<double>& surface_;
    const TomTriangleHandles& triangles_;
    const TomVertexHandles& vertices_;
    const std::string path_;  // the file's, for messages
    std::string loopError_;   // shared by the boundary loops and the loop sets
    // What the repairs of the file's loop sets may still do: a floor, and each set's allowance
    // as it comes, so that many sets cannot add floors up; and what they were allowed in all.
    std::uint64_t repairLeft_ = ConnectedPackedLoops<float>::kRepairWorkFloor;
    std::uint64_t repairAllowed_ = ConnectedPackedLoops<float>::kRepairWorkFloor;
};

void ExtrasReader::run()
{
    TriangleSet<double> selection;
    if (!readLandmarks() || !readSelection(selection) || !readBoundaryLoops(selection) ||
        !readLoopSets())
        return;
    readTransform();
    surface_.setTextureType(reader_.header.textureType);
}

bool ExtrasReader::readLandmarks()
{
    std::string name;
    TOM::LandmarkPoint record;
    for (std::uint64_t index = 0; reader_.readLndmarks(name, record); ++index) {
        if (record.triangle >= triangles_.size()) {
            reader_.addError("landmark triangle position out of range");
            return false;
        }
        const TriangleIter t = triangles_[record.triangle];
        if (t == Surface<double>::nullFace) {
            writeTalliedLine(ConsoleStream::err, "triangle is missing - landmark",
                             consoleText("triangle ", record.triangle, " is missing - landmark ",
                                         quotedBytes(name), " discarded"),
                             ConsoleEnd::plain);
            continue;
        }
        PointOnSurface<double> point;
        point.setInTriangle(t, Vec3<double>(record.point[0], record.point[1], record.point[2]),
                            false);
        surface_.setLandmarkFromFile(name, point, path_, index);
    }
    return !reader_.failed;
}

bool ExtrasReader::readSelection(TriangleSet<double>& selection)
{
    std::set<std::uint32_t> positions;
    reader_.readSlctTris(positions);
    if (reader_.failed)
        return false;
    for (std::uint32_t k : positions) {
        if (k >= triangles_.size()) {
            reader_.addError("selected triangle position out of range");
            return false;
        }
        if (triangles_[k] == Surface<double>::nullFace) {
            writeTalliedLine(ConsoleStream::err, "triangle is missing - selection",
                             consoleText("triangle ", k, " is missing - left out of the selection"),
                             ConsoleEnd::plain);
            continue;
        }
        selection.insert(triangles_[k]);
    }
    surface_.setArea(AreaOnSurface<double>(surface_, selection));
    return true;
}

bool ExtrasReader::checkLoopVertices(const PackedLoops<float>& packed, const std::string& what,
                                     bool& usable) const
{
    usable = true;
    for (const auto& v : packed.vertices) {
        if (v.triangleId >= triangles_.size() || v.cornerVertexId >= vertices_.size()) {
            reader_.addError("loop vertex position out of range");
            return false;
        }
    }
    for (const auto& v : packed.vertices) {
        if (triangles_[v.triangleId] == Surface<double>::nullFace) {
            // Once per loop set, and a file may hold many sets.
            writeTalliedLine(
                ConsoleStream::err, "triangle is missing - loops",
                consoleText("triangle ", v.triangleId, " is missing - ", what, " discarded"),
                ConsoleEnd::plain);
            usable = false;
            break;
        }
    }
    return true;
}

void ExtrasReader::toIds(PackedLoops<float>& packed) const
{
    renameLoopVertices(
        packed, [&](unsigned k) { return triangles_[k]->first; },
        [&](unsigned k) { return vertices_[k]->first; });
}

bool ExtrasReader::readBoundaryLoops(const TriangleSet<double>& selection)
{
    PackedArea<float> packed;
    const bool read = packed.read(reader_, loopError_);
    if (reader_.failed)
        return false;
    if (!read) {
        writeConsoleLine(ConsoleStream::err, loopError_, ConsoleEnd::plain);
        return true;
    }
    bool usable = true;
    if (!checkLoopVertices(packed, "the area's boundary loops", usable))
        return false;
    if (!usable || packed.empty())
        return true;
    toIds(packed);
    try {
        std::string failure;
        AreaOnSurface<double> area = packed.unpack(surface_, &failure);
        if (!failure.empty()) {
            // One line for the whole area, however many of its pieces failed.
            writeConsoleLine(ConsoleStream::err,
                             "the area's boundary loops in " + printableBytes(path_) +
                                 " do not make an area (" + failure +
                                 ") - its selected triangles kept",
                             ConsoleEnd::plain);
            return true;
        }
        // Selected triangles the loops leave out join the area.
        if (!setDifference(selection, area.interior()).empty())
            area = uniteAreas(area, AreaOnSurface<double>(surface_, selection), true);
        surface_.setArea(std::move(area));
    } catch (const std::logic_error& e) {
        writeConsoleLine(ConsoleStream::err, e.what(), ConsoleEnd::plain);
    }
    return true;
}

bool ExtrasReader::readLoopSets()
{
    std::string name;
    for (std::uint64_t index = 0; reader_.readLoopName(name); ++index) {
        ConnectedPackedLoops<float> packed;
        const bool read = packed.read(reader_, loopError_);
        if (reader_.failed)
            return false;
        if (!read) {
            // Once per loop set, and a file may hold many sets.
            writeTalliedLine(ConsoleStream::err, loopError_, ConsoleEnd::plain);
            continue;
        }
        if (surface_.hasNamedLoops(name)) {
            // A later set of a name would otherwise replace the first without a word; as for
            // landmarks, the first is kept (and the second costs no unpacking).
            const std::string shown = quotedBytes(name);
            writeTalliedLine(ConsoleStream::err, "loop set name again",
                             "loop set record " + std::to_string(index) + " in " +
                                 printableBytes(path_) + " names " + shown +
                                 " again - dropped, the first " + shown + " kept",
                             ConsoleEnd::plain);
            continue;
        }
        bool usable = true;
        if (!checkLoopVertices(packed, loopSetText(name), usable))
            return false;
        if (!usable)
            continue;
        toIds(packed);
        // With the whole floor left, this set had what it would have alone in a file: beyond
        // that it needs too much itself. Otherwise earlier sets took part of the floor, and the
        // line says that the file's sets together ran out, naming what they were allowed.
        const bool wholeFloor = repairLeft_ >= ConnectedPackedLoops<float>::kRepairWorkFloor;
        repairLeft_ += packed.repairAllowance();
        repairAllowed_ += packed.repairAllowance();
        CrossingWork work;
        work.limit = repairLeft_;
        std::string failure;
        LoopsOnSurface<double> loops = packed.unpack(surface_, work, &failure);
        if (!failure.empty()) {
            // Once per loop set, as the other lines of a set dropped.
            writeTalliedLine(
                ConsoleStream::err, "loop set names no place",
                loopSetText(name) + " in " + printableBytes(path_) + " dropped - " + failure,
                ConsoleEnd::plain);
            continue;
        }
        if (work.exhausted()) {
            if (wholeFloor)
                writeTalliedLine(ConsoleStream::err, "loop set dropped",
                                 loopSetText(name) +
                                     " dropped - too many of its edges cross or meet at one point",
                                 ConsoleEnd::plain);
            else
                writeTalliedLine(ConsoleStream::err, "loop sets' repair spent",
                                 loopSetText(name) +
                                     " dropped - the file's loop sets need more repair together "
                                     "than the " +
                                     std::to_string(repairAllowed_) + " units they share",
                                 ConsoleEnd::plain);
            repairLeft_ = 0;
            continue;
        }
        repairLeft_ -= work.spent;
        surface_.setNamedLoops(name, loops);
    }
    return !reader_.failed;
}

void ExtrasReader::readTransform()
{
    TOM::Transform stored;
    AppSurface<double>::Transform m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    if (reader_.readTrnsform(stored))
        std::copy(stored.begin(), stored.end(), m.begin());
    // The surface keeps the nearest proper rotation of what is stored.
    surface_.setTransform(m);
}

}  // namespace

void TomPositionMap::add(unsigned id, std::uint32_t position)
{
    if (id != position)
        moved_[id] = position;
}

std::uint32_t TomPositionMap::operator()(unsigned id) const
{
    const auto found = moved_.find(id);
    return found == moved_.end() ? id : found->second;
}

bool writeTOMExtras(TOM::Writer& writer, const AppSurface<double>& surface,
                    const TomPositionMap& trianglePosition, const TomPositionMap& vertexPosition)
{
    // A line per landmark or loop set left out comes out once, with its count.
    const ConsoleTally tally;
    writeLandmarks(writer, surface, trianglePosition);
    writeArea(writer, surface, trianglePosition, vertexPosition);
    writeLoopSets(writer, surface, trianglePosition, vertexPosition);
    TOM::Transform values;
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(surface.transform()[i]);
    writer.writeTrnsform(values);
    return true;
}

bool readTOMExtras(TOM::Reader& reader, AppSurface<double>& surface,
                   const TomTriangleHandles& triangles, const TomVertexHandles& vertices,
                   const std::string& path)
{
    ExtrasReader(reader, surface, triangles, vertices, path).run();
    return true;
}

}  // namespace Vorn
