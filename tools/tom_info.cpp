// tom-info FILE: reads a TOM file as the surface loaders do and prints its header fields, one line
// per chunk read (id and count) and one line per metadata entry. tom-info --copy FILE OUT also
// writes all it read, in the same order, through the TOM writer, once FILE has been read to its
// end: OUT is replaced only by a whole copy. Exit code 1 when the file could not be read (or
// copied) or the arguments are wrong.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ToolMain.h"
#include "ToolUsage.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/ReplaceFile.h"
#include "surfacefile/tom/Contents.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

const char* const kUsage =
    "usage: tom-info FILE\n"
    "       tom-info --copy FILE OUT\n"
    "Reads the TOM file FILE as the surface loaders do and prints what it holds, one\n"
    "\"name value\" line each:\n"
    "  version, thumbnailType, vertexCount, triangleCount, texVertexCount, normalCount,\n"
    "  textureType, landmarkCount, selectedTriangleCount\n"
    "                    the nine fields of the file's header, in that order (kinds: 0 none,\n"
    "                    1 PNG, 2 JPEG, 3 TIFF)\n"
    "  ID COUNT          one line per chunk read, in file order: its 8-letter id and its count\n"
    "                    of records (of bytes for images, of characters for a name)\n"
    "  metadata KEY\\tVALUE\n"
    "                    one line per metadata entry, key and value apart by a tab, with\n"
    "                    backslash, tab, line feed, carriage return and NUL written as \\\\, \\t,\n"
    "                    \\n, \\r and \\0\n"
    "--copy also writes everything read, in the same order, through the TOM writer into OUT\n"
    "(a TOM file: the name must end in .tom, in lower case as viewmint -3d takes it), once\n"
    "FILE has been read to its end; an earlier OUT is replaced only by a whole copy, and is\n"
    "left as it was when FILE cannot be read.\n"
    "Options take one dash or two. Exit code 0, or 1 when FILE cannot be read, OUT cannot be\n"
    "written or an argument is wrong (the reason on standard error).\n";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void line(std::ostream& out, const std::string& id, std::size_t count)
{
    out << id << ' ' << count << '\n';
}

template <class T>
void recordsLine(std::ostream& out, const char* id, const std::vector<T>& records)
{
    if (!records.empty())
        line(out, id, records.size());
}

// The text with the characters that would break a line (or a tab-separated field) escaped.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void list(std::ostream& out, const TOM::Header& h, const TOM::Contents& c)
{
    out << "version " << h.version << "\nthumbnailType " << h.thumbnailType << "\nvertexCount "
        << h.vertexCount << "\ntriangleCount " << h.triangleCount << "\ntexVertexCount "
        << h.texVertexCount << "\nnormalCount " << h.normalCount << "\ntextureType "
        << h.textureType << "\nlandmarkCount " << h.landmarkCount << "\nselectedTriangleCount "
        << h.selectedTriangleCount << '\n';
    if (c.thumbnail)
        line(out, c.thumbnail->id, c.thumbnail->bytes.size());
    if (c.hasMetadata)
        line(out, "Metadata", c.metadata.size());
    recordsLine(out, "VertxIds", c.vertexIds);
    recordsLine(out, "Vertices", c.vertices);
    recordsLine(out, "TexVerts", c.texVertices);
    recordsLine(out, "Normals_", c.normals);
    recordsLine(out, "TriIds__", c.triangleIds);
    recordsLine(out, "Tris____", c.triangles);
    for (const TOM::ImageChunk& image : c.images)
        line(out, image.id, image.bytes.size());
    for (const TOM::AtlasGroup& atlas : c.atlases) {
        line(out, "TexAtlas", atlas.name.size());
        recordsLine(out, "AtlasIms", atlas.images);
        recordsLine(out, "TexVertA", atlas.texVertices);
        recordsLine(out, "CnrTexVs", atlas.corners);
    }
    recordsLine(out, "Lndmarks", c.landmarks);
    if (c.selection)
        line(out, "SlctTris", c.selection->size());
    recordsLine(out, "LoopVrts", c.loopVertices);
    recordsLine(out, "LVModes_", c.loopModes);
    recordsLine(out, "LoopEdgs", c.loopEdges);
    for (const TOM::LoopSetGroup& set : c.loopSets) {
        line(out, "LoopName", set.name.size());
        recordsLine(out, "NLoopVts", set.vertices);
        recordsLine(out, "NLVModes", set.modes);
        recordsLine(out, "NLoopEgs", set.edges);
        recordsLine(out, "NLpCnct_", set.links);
    }
    if (c.transform)
        line(out, "Trnsform", 1);
    for (const auto& [key, value] : c.metadata)
        out << "metadata " << escaped(key) << '\t' << escaped(value) << '\n';
}

// Writes what was read into path through a temporary file beside it: an earlier file there is
// replaced only by a whole copy.
bool copy(const TOM::Contents& c, const std::string& path)
{
    removeLeftoverTemporariesBeside(path);
    errno = 0;
    const bool written = writeFileReplacing(path, [&](std::FILE* out) {
        TOM::Writer writer(out, true);
        const bool images = TOM::writeContents(writer, out, c);
        return writer.close() && images;
    });
    if (!written)
        vmtools::reportFileFailure("tom-info", "save", path, vmtools::systemReason(errno));
    return written;
}

int run(int argc, char** argv)
{
    if (vmtools::asksForHelp(argc, argv))
        return vmtools::showUsage(kUsage);
    static constexpr vmtools::Option kOptions[] = {{"--copy"}};
    // --copy may stand anywhere, and more than once; the other words are FILE (and OUT).
    const vmtools::SwitchAndFiles words =
        vmtools::switchAndFiles(vmtools::spelledArguments(argc, argv, kOptions), "--copy");
    if (!words.refused.empty())
        return vmtools::usageError("tom-info", words.refused, kUsage);
    const bool copying = words.given;
    const std::vector<std::string>& files = words.files;
    if (files.size() != (copying ? 2u : 1u))
        return vmtools::usageError("tom-info",
                                   copying         ? "--copy takes FILE and OUT"
                                   : files.empty() ? "the TOM file FILE is missing"
                                                   : "one FILE only",
                                   kUsage);
    // Lower case only, as viewmint -3d takes it: no file copied here is refused there, and TOM
    // bytes under another ending would pass for that format.
    if (copying && !files[1].ends_with(".tom"))
        return vmtools::usageError("tom-info",
                                   "--copy writes a TOM file: its name must end in .tom, not " +
                                       quotedBytes(files[1], kAllBytes),
                                   kUsage);
    const std::string path = files[0];
    // A copy is made only of a file read to its end: OUT keeps what it held otherwise.
    const auto nothingCopied = [&] {
        if (copying)
            std::cerr << "tom-info: " << printableBytes(files[1])
                      << " left as it was: " << printableBytes(path) << " cannot be read whole\n";
        return 1;
    };
    vmtools::setStep("reading " + printableBytes(path));
    errno = 0;
    FilePtr file(fopen_utf8(path, "rb"));
    if (!file) {
        vmtools::reportFileFailure("tom-info", "open", path,
                                   vmtools::systemReason(errno, "it could not be opened"));
        return nothingCopied();
    }
    TOM::Reader reader(file.get());
    if (reader.failed) {
        std::cerr << reader.errors << '\n';
        return nothingCopied();
    }
    TOM::Contents contents;
    TOM::readContents(reader, file.get(), contents);
    std::ostringstream out;
    list(out, reader.header, contents);
    std::cout << out.str() << std::flush;
    if (reader.failed) {
        std::cerr << reader.errors << '\n';
        return nothingCopied();
    }
    if (copying) {
        vmtools::setStep("copying " + printableBytes(path) + " to " + printableBytes(files[1]));
        return copy(contents, files[1]) ? 0 : 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return vmtools::runTool("tom-info", argc, argv, run);
}
