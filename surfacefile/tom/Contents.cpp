/*
 * Copies a TOM file's chunks into a Contents value and writes them back in one fixed order:
 * thumbnail, metadata, vertex and triangle records, texture images, atlases, landmarks, selection,
 * loops, named loop sets, transform. Record chunks go through the Reader's and Writer's per-record
 * calls, collected by readAll and replayed by writeAll. Image chunks are copied as raw bytes
 * straight between the chunk and the FILE. writeContents follows the order in which readContents
 * reads, so reading a file and then writing its contents keeps that order.
 */
#include "surfacefile/tom/Contents.h"

#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace TOM {

namespace {

// Calls read(record) until it gives no more, collecting the records.
template <class T, class Read>
std::vector<T> readAll(Read read)
{
    std::vector<T> records;
    T record{};
    // One record object is reused for every call. Each successful read pushes a copy, and the
    // first false ends the list.
    while (read(record))
        records.push_back(record);
    return records;
}

// The reader stands at the first data byte of the image chunk it found.
std::optional<ImageChunk> takeImage(Reader& reader, std::FILE* file)
{
    // The byte string is sized from the chunk's data size, filled with NULs, and then overwritten
    // by the read.
    ImageChunk image{reader.current.idText(), std::string(reader.current.dataSize, '\0')};
    // An empty chunk skips fread: with a zero size it returns 0 items, which would count as a
    // failure.
    if (!image.bytes.empty() && std::fread(image.bytes.data(), image.bytes.size(), 1, file) != 1) {
        reader.addError("problem reading " + image.id + " chunk");
        return std::nullopt;
    }
    return image;
}

}  // namespace

bool readContents(Reader& reader, std::FILE* file, Contents& c)
{
    // The three ids name a PNG or JPEG thumbnail. A found chunk that cannot be read adds a reader
    // error and sets thumbnail to nullopt.
    if (reader.findChunk("ThumbPNG", "ThumbJPG", ""))
        c.thumbnail = takeImage(reader, file);
    c.hasMetadata = reader.readMetadata(c.metadata);
    c.vertexIds = readAll<std::uint32_t>([&](auto& r) { return reader.readVertxIds(r); });
    c.vertices = readAll<Vector3>([&](auto& r) { return reader.readVertices(r); });
    c.texVertices = readAll<TexCoord>([&](auto& r) { return reader.readTexVerts(r); });
    c.normals = readAll<Vector3>([&](auto& r) { return reader.readNormals(r); });
    c.triangleIds = readAll<std::uint32_t>([&](auto& r) { return reader.readTriIds(r); });
    c.triangles = readAll<TriangleRecord>([&](auto& r) { return reader.readTris(r); });
    // The first texture image is looked for under its own ids, each later one under the ids ending
    // in 'A'. The loop stops at the first image that fails to read or when no further one is
    // found.
    if (reader.findChunk("TxtrPNG_", "TxtrJPG_", "TxtrTIF_")) {
        while (auto image = takeImage(reader, file)) {
            c.images.push_back(std::move(*image));
            if (!reader.findChunk("TxtrPNGA", "TxtrJPGA", "TxtrTIFA"))
                break;
        }
    }
    // One group is reused across atlases; each readAll call replaces its lists before the group is
    // moved into c.atlases.
    AtlasGroup atlas;
    while (reader.readTexAtlas(atlas.name)) {
        atlas.images = readAll<std::uint32_t>([&](auto& r) { return reader.readAtlasIms(r); });
        atlas.texVertices =
            readAll<AtlasTexVertex>([&](auto& r) { return reader.readTexVertA(r); });
        atlas.corners = readAll<CornerTexVertex>([&](auto& r) { return reader.readCnrTexVs(r); });
        c.atlases.push_back(std::move(atlas));
    }
    Landmark landmark;
    while (reader.readLndmarks(landmark.name, landmark.point))
        c.landmarks.push_back(landmark);
    // c.selection is set only when readSlctTris succeeds. Otherwise it stays empty, and
    // writeContents then writes no selection chunk.
    std::set<std::uint32_t> selection;
    if (reader.readSlctTris(selection))
        c.selection = std::move(selection);
    c.loopVertices = readAll<PackedLoopVertex>([&](auto& r) { return reader.readLoopVrts(r); });
    c.loopModes = readAll<std::int32_t>([&](auto& r) { return reader.readLVModes(r); });
    c.loopEdges = readAll<PackedLoopEdge>([&](auto& r) { return reader.readLoopEdgs(r); });
    LoopSetGroup set;
    while (reader.readLoopName(set.name)) {
        set.vertices = readAll<PackedLoopVertex>([&](auto& r) { return reader.readNLoopVts(r); });
        set.modes = readAll<std::int32_t>([&](auto& r) { return reader.readNLVModes(r); });
        set.edges = readAll<PackedLoopEdge>([&](auto& r) { return reader.readNLoopEgs(r); });
        set.links = readAll<PackedLoopLink>([&](auto& r) { return reader.readNLpCnct(r); });
        c.loopSets.push_back(std::move(set));
    }
    Transform transform;
    if (reader.readTrnsform(transform))
        c.transform = transform;
    // The result is the reader's failed flag alone; absent chunks do not by themselves make it
    // false.
    return !reader.failed;
}

namespace {

bool writeImage(Writer& writer, std::FILE* file, const ImageChunk& image)
{
    // The image bytes are written straight to the FILE between beginStreamedChunk and
    // endStreamedChunk.
    if (!writer.beginStreamedChunk(image.id, kNoFlags))
        return false;
    // As in takeImage, an empty image skips fwrite, which would return 0 for a zero size and read
    // as a failure.
    if (!image.bytes.empty() && std::fwrite(image.bytes.data(), image.bytes.size(), 1, file) != 1)
        return false;
    return writer.endStreamedChunk();
}

template <class T, class Write>
void writeAll(const std::vector<T>& records, Write write)
{
    for (const T& record : records)
        write(record);
}

}  // namespace

bool writeContents(Writer& writer, std::FILE* file, const Contents& c)
{
    bool ok = true;
    // writeImage is called before && so that a failed image does not skip the later ones. ok
    // records only image failures, because the record writers' results are not checked here.
    if (c.thumbnail)
        ok = writeImage(writer, file, *c.thumbnail) && ok;
    // hasMetadata decides whether a Metadata chunk is written, not whether the map is empty.
    if (c.hasMetadata)
        writer.writeMetadata(c.metadata);
    writeAll(c.vertexIds, [&](auto r) { writer.writeVertxIds(r); });
    writeAll(c.vertices, [&](const auto& r) { writer.writeVertices(r); });
    writeAll(c.texVertices, [&](const auto& r) { writer.writeTexVerts(r); });
    writeAll(c.normals, [&](const auto& r) { writer.writeNormals(r); });
    writeAll(c.triangleIds, [&](auto r) { writer.writeTriIds(r); });
    writeAll(c.triangles, [&](const auto& r) { writer.writeTris(r); });
    for (const ImageChunk& image : c.images)
        ok = writeImage(writer, file, image) && ok;
    // Each atlas is written as its name chunk followed by its image indices, texture vertices and
    // corners, the grouping that readContents reads back.
    for (const AtlasGroup& atlas : c.atlases) {
        writer.writeTexAtlas(atlas.name);
        writeAll(atlas.images, [&](auto r) { writer.writeAtlasIms(r); });
        writeAll(atlas.texVertices, [&](const auto& r) { writer.writeTexVertA(r); });
        writeAll(atlas.corners, [&](const auto& r) { writer.writeCnrTexVs(r); });
    }
    for (const Landmark& landmark : c.landmarks)
        writer.writeLndmarks(landmark.name, landmark.point);
    if (c.selection)
        writer.writeSlctTris(*c.selection);
    writeAll(c.loopVertices, [&](const auto& r) { writer.writeLoopVrts(r); });
    writeAll(c.loopModes, [&](auto r) { writer.writeLVModes(r); });
    writeAll(c.loopEdges, [&](const auto& r) { writer.writeLoopEdgs(r); });
    // Each loop set is written as its name chunk, then its vertices, modes, edges and links,
    // matching the grouping that readContents uses.
    for (const LoopSetGroup& set : c.loopSets) {
        writer.writeLoopName(set.name);
        writeAll(set.vertices, [&](const auto& r) { writer.writeNLoopVts(r); });
        writeAll(set.modes, [&](auto r) { writer.writeNLVModes(r); });
        writeAll(set.edges, [&](const auto& r) { writer.writeNLoopEgs(r); });
        writeAll(set.links, [&](const auto& r) { writer.writeNLpCnct(r); });
    }
    if (c.transform)
        writer.writeTrnsform(*c.transform);
    return ok;
}

}  // namespace TOM
