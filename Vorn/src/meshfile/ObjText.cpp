/*
 * Takes apart the words of OBJ and MTL lines: a face's corner references, the file name of a
 * texture map, and a whole material library. readObjFace fills ObjFaceReferences, and
 * objReferencesToPlaces then turns each of its lists into zero-based places among the items read
 * so far. readObjMaterialLibrary reads the library line by line. It calls back for each named
 * newmtl and for each map_Kd or map_Ka inside a material, using objTextureMapName to find the
 * image name. It stops at the first bad line, or once the caller's stopped flag is set.
 */
#include "meshfile/ObjText.h"

#include <map>

#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

ObjFaceSyntax readObjFace(ObjLineCursor& line, ObjFaceReferences& face)
{
    face.vertices.clear();
    face.tex.clear();
    face.normals.clear();
    face.vertexCount = face.texCount = face.normalCount = 0;
    // Every reference is counted, but only the first kKeptCorners are stored, so a face of many
    // corners keeps its true count while the lists stay bounded.
    auto keep = [](std::vector<std::int64_t>& list, std::uint64_t& count, std::int32_t r) {
        if (count++ < ObjFaceReferences::kKeptCorners)
            list.push_back(r);
    };
    std::int32_t r;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Texture and normal references may be relative (negative) like vertex references; were the
    // sign to end the corner, every reference of "-8/-13/-6" would count as a corner of its own.
    auto referenceFollows = [&] {
        return isDigit(line.peek()) || (line.peek() == '-' && isDigit(line.peekAfter()));
    };
    // The loop ends at the first word that is not an integer; a corner "3//7" skips the empty
    // texture reference, so texCount falls short of vertexCount.
    while (line.integer(r)) {
        keep(face.vertices, face.vertexCount, r);
        if (line.peek() == '/') {
            line.advance();
            if (referenceFollows()) {
                // A reference that starts like a number but does not read as one ends the face,
                // naming the kind of reference at fault.
                if (!line.integer(r))
                    return ObjFaceSyntax::texture;
                keep(face.tex, face.texCount, r);
            }
        }
        if (line.peek() == '/') {
            line.advance();
            if (referenceFollows()) {
                if (!line.integer(r))
                    return ObjFaceSyntax::normal;
                keep(face.normals, face.normalCount, r);
            }
        }
    }
    return ObjFaceSyntax::ok;
}

bool objReferencesToPlaces(std::size_t count, std::vector<std::int64_t>& list)
{
    for (std::int64_t& r : list) {
        const std::int64_t magnitude = r < 0 ? -r : r;
        // With count 5: 2 becomes 1, -1 becomes 4, -5 becomes 0; 0, 6 and -6 fail, leaving the
        // earlier entries already rewritten.
        if (r == 0 || std::uint64_t(magnitude) > count)
            return false;
        r = r > 0 ? r - 1 : std::int64_t(count) + r;
    }
    return true;
}

bool objTextureMapName(ObjLineCursor& line, std::string_view& name)
{
    // Each option's number of argument words, which are skipped.
    static const std::map<std::string_view, int> kOptionWords = {
        {"-blendu", 1}, {"-blendv", 1}, {"-bm", 1},         {"-boost", 1},
        {"-cc", 1},     {"-clamp", 1},  {"-imfchan", 1},    {"-mm", 2},
        {"-texres", 1}, {"-type", 1},   {"-colorspace", 1},
    };
    for (;;) {
        line.skipSpace();
        if (line.peek() != '-')
            break;
        ObjLineCursor before = line;
        const std::string_view option = line.wordView();
        // Up to three number words are taken for these options.
        if (option == "-o" || option == "-s" || option == "-t") {
            // One to three numbers (u, then optionally v and w).
            int numbers = 0;
            while (numbers < 3 && line.numberWord())
                ++numbers;
            continue;
        }
        const auto known = kOptionWords.find(option);
        // An unknown word beginning with '-' is taken as the start of the file name, so the cursor
        // goes back to it.
        if (known == kOptionWords.end()) {
            line = before;
            break;
        }
        for (int k = 0; k < known->second; ++k)
            line.wordView();
    }
    // The rest of the line, spaces included, is the name.
    name = line.rest();
    return !name.empty();
}

ObjMaterialLibraryRead readObjMaterialLibrary(
    std::istream& in, const bool& stopped,
    const std::function<void(std::string_view name)>& material,
    const std::function<void(std::string_view image)>& textureMap)
{
    ObjMaterialLibraryRead read;
    bool inMaterial = false;
    std::string_view name, image;
    std::string_view text;
    TextLineReader lines(in);
    ObjLineCursor cursor;
    bool first = true;
    while (lines.next(text)) {
        // Only the first line of at least two bytes is checked, and the result is left for the
        // caller's message.
        if (first && text.size() >= 2) {
            read.utf16 = utf16Text(text);
            first = false;
        }
        // A byte-order mark starts a line where files were joined: the line is the file's first.
        if (text.starts_with(kUtf8ByteOrderMark))
            text.remove_prefix(kUtf8ByteOrderMark.size());
        cursor.reset(text);
        const std::string_view key = cursor.wordView();
        if (key.empty())
            continue;
        // Comments are not statements, so a library holding only comments draws no note from the
        // caller.
        if (key[0] != '#')
            ++read.statements;
        bool ok = true;
        if (key == "newmtl") {
            name = cursor.wordView();
            ok = !name.empty();
            // A newmtl without a name still counts, but it ends the read as a bad line.
            ++read.materials;
            if (ok) {
                inMaterial = true;
                material(name);
            }
        } else if (key == "map_Kd" || key == "map_Ka") {
            ok = objTextureMapName(cursor, image);
            // A texture map before any newmtl is accepted but not passed on.
            if (ok && inMaterial)
                textureMap(image);
        }
        if (!ok) {
            read.badLine = lines.lineNumber();
            return read;
        }
        // The caller's flag is checked after each line, so a failure inside a callback ends the
        // read.
        if (stopped)
            return read;
    }
    return read;
}

}  // namespace Vorn
