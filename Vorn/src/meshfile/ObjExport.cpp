#include "meshfile/ObjExport.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "image/Image.h"
#include "image/ImageSave.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/StringUtil.h"

namespace Vorn {

namespace {

// Files written under temporary names in their final folder, each through its own stream;
// commit gives them their final names together, and whatever was not committed is removed when
// the set goes.
class PendingFiles {
public:
    // A fresh temporary file beside finalPath, held until it has its final name, written through
    // its stream (null, with errno, when none could be made).
    PendingFile& add(const std::string& finalPath)
    {
        files_.push_back(std::make_unique<PendingFile>(finalPath));
        return *files_.back();
    }
    // In the reverse order of adding, so that the file naming the others (added first) arrives
    // last. All or nothing: on failure every final name is as before, and failedPath names the
    // file that could not take its name.
    bool commit(std::string& failedPath)
    {
        std::vector<PendingFile*> files;
        for (auto f = files_.rbegin(); f != files_.rend(); ++f)
            files.push_back(f->get());
        std::size_t failedAt = 0;
        if (!replaceFilesTogether(files, failedAt)) {
            failedPath = files[failedAt]->finalPath();
            return false;
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<PendingFile>> files_;
};

template <class T>
void putNumber(std::string& out, T v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// One export: the files' names, the streams written under temporary names, and the numbers
// (from 1, in writing order) that the face lines give vertices, normals and texture vertices.
template <class T>
class ObjWriter {
public:
    ObjWriter(Surface<T>& surface, typename Surface<T>::AtlasIter atlas,
              const std::string& imageExtension, const T* t, std::string& error)
        : surface(surface),
          atlas(atlas),
          imageExtension(imageExtension),
          t(t),
          error(error),
          textured(atlas != surface.atlasesEnd())
    {}

    void nameFiles(const std::string& path);
    bool openFiles();
    void writeVertices();
    void writeNormals();
    void writeTexVertices();
    void groupTrianglesByImage();
    bool writeGroups();
    bool closeFiles();
    bool giveFinalNames();

private:
    bool fail(const std::string& message)
    {
        error = message;
        return false;
    }
    void writeFaces(const std::vector<typename Surface<T>::TriangleIter>& tris, bool hasImage);

    Surface<T>& surface;
    const typename Surface<T>::AtlasIter atlas;
    const std::string& imageExtension;
    const T* t;  // row-major 3 x 3 matrix, then a translation
    std::string& error;
    const bool textured;
    std::string folder;
    std::string name;  // without extension: the images' names start with it
    std::string objPath;
    std::string mtlPath;
    // The streams go before the pending files they write into.
    PendingFiles pending;
    PendingFile* objFile = nullptr;
    PendingFile* mtlFile = nullptr;
    std::optional<stdio_ostream> obj;
    std::optional<stdio_ostream> mtl;
    std::string text;
    std::map<const Vertex<T>*, std::uint64_t> vertexNumber;
    std::map<const VertexNormal<T>*, std::uint64_t> normalNumber;
    std::map<const TexVertex<T>*, std::uint64_t> texNumber;
    // The triangles by the image of their texture (null: none), one material each.
    std::map<ImageA*, std::vector<typename Surface<T>::TriangleIter>> groups;
};

// Spaces in the file name become underscores, each change announced.
template <class T>
void ObjWriter<T>::nameFiles(const std::string& path)
{
    folder = directoryPart(path, false);
    name = baseName(path);
    for (char& c : name)
        if (c == ' ') {
            c = '_';
            writeConsoleLine(ConsoleStream::out, "[IFO][OBJ_Export]Replace whitespace with _",
                             ConsoleEnd::flush);
        }
    objPath = folder + "/" + name;
    name = removeExtension(name);
    mtlPath = removeExtension(objPath) + ".mtl";
}

// The .obj, and for a textured export the .mtl that the .obj names first.
template <class T>
bool ObjWriter<T>::openFiles()
{
    // What exports that ended early (by a signal, say) left in the folder goes first.
    removeLeftoverTemporaries(folder);
    // A file whose temporary could not be made (a folder that may not be written, another
    // user's link in a sticky folder) says why, as a reader says why it could not open a file.
    const auto open = [&](const std::string& path) -> PendingFile* {
        PendingFile& file = pending.add(path);
        if (!file.stream()) {
            fail("could not open " + printableBytes(path) + " for writing" + openFailure(errno));
            return nullptr;
        }
        return &file;
    };
    if (!(objFile = open(objPath)))
        return false;
    obj.emplace(objFile->stream());
    if (textured) {
        if (!(mtlFile = open(mtlPath)))
            return false;
        mtl.emplace(mtlFile->stream());
        *obj << "mtllib " << baseName(mtlPath) << "\n";
    }
    return true;
}

// Positions through the whole transform.
template <class T>
void ObjWriter<T>::writeVertices()
{
    std::uint64_t k = 0;
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v) {
        const Vertex<T>& p = v->second;
        const T x = t[0] * p.x + t[1] * p.y + t[2] * p.z + t[9];
        const T y = t[3] * p.x + t[4] * p.y + t[5] * p.z + t[10];
        const T z = t[6] * p.x + t[7] * p.y + t[8] * p.z + t[11];
        text = "v ";
        putNumber(text, x), text += ' ', putNumber(text, y), text += ' ', putNumber(text, z);
        *obj << text << '\n';
        vertexNumber[&p] = ++k;
    }
}

// Normals through the matrix only.
template <class T>
void ObjWriter<T>::writeNormals()
{
    std::uint64_t k = 0;
    for (auto n = surface.normalsBegin(); n != surface.normalsEnd(); ++n) {
        const VertexNormal<T>& p = n->second;
        const T x = t[0] * p.nx + t[1] * p.ny + t[2] * p.nz;
        const T y = t[3] * p.nx + t[4] * p.ny + t[5] * p.nz;
        const T z = t[6] * p.nx + t[7] * p.ny + t[8] * p.nz;
        text = "vn ";
        putNumber(text, x), text += ' ', putNumber(text, y), text += ' ', putNumber(text, z);
        *obj << text << '\n';
        normalNumber[&p] = ++k;
    }
}

template <class T>
void ObjWriter<T>::writeTexVertices()
{
    if (!textured)
        return;
    std::uint64_t k = 0;
    TextureAtlas<T>& a = atlas->second;
    for (auto tv = a.texVerticesBegin(); tv != a.texVerticesEnd(); ++tv) {
        text = "vt ";
        putNumber(text, tv->second.u), text += ' ', putNumber(text, tv->second.v);
        *obj << text << '\n';
        texNumber[&tv->second] = ++k;
    }
}

// An untextured export has the one group without an image, even with no triangles.
template <class T>
void ObjWriter<T>::groupTrianglesByImage()
{
    for (auto tri = surface.trisBegin(); tri != surface.trisEnd(); ++tri) {
        ImageA* image = nullptr;
        if (textured && atlas->second.hasTexture(tri))
            image = atlas->second.texVertexQueue(tri->second.halfEdge).front()->second.image;
        groups[image].push_back(tri);
    }
    if (!textured)
        groups.try_emplace(nullptr);
}

// Per group: its material (and image file, numbered when there are several) in the .mtl, then
// its faces in the .obj.
template <class T>
bool ObjWriter<T>::writeGroups()
{
    std::uint64_t withImage = 0;
    for (const auto& g : groups)
        withImage += g.first != nullptr;

    std::uint64_t group = 0;
    for (const auto& [image, tris] : groups) {
        const bool hasImage = textured && image != nullptr;
        if (textured) {
            const std::string material = "material" + std::to_string(group);
            *mtl << "newmtl " << material << "\n";
            if (hasImage) {
                const std::string file =
                    name + (withImage > 1 ? std::to_string(group) : "") + imageExtension;
                // Written through the temporary file's own stream, in the format its final
                // name's ending gives.
                PendingFile& saved = pending.add(folder + "/" + file);
                if (!saved.stream())
                    return fail("failed to save texture image : " + printableBytes(file) +
                                openFailure(errno));
                int why = 0;
                if (!saveImage(*image, saved.stream(), file) || !saved.close(why))
                    return fail("failed to save texture image : " + printableBytes(file));
                *mtl << "map_Kd " << file << "\n";
            }
            *obj << "usemtl " << material << "\n";
        }
        writeFaces(tris, hasImage);
        ++group;
    }
    return true;
}

// A corner gives its texture vertex when the group has an image, its normal when all three
// corners have one.
template <class T>
void ObjWriter<T>::writeFaces(const std::vector<typename Surface<T>::TriangleIter>& tris,
                              bool hasImage)
{
    for (const auto& tri : tris) {
        HalfEdge<T>* h[3] = {tri->second.halfEdge(0), tri->second.halfEdge(1),
                             tri->second.halfEdge(2)};
        bool allNormals = true;
        for (auto* e : h)
            allNormals = allNormals && e->normal != Surface<T>::nullNormal;
        text.clear();
        text += 'f';
        for (auto* e : h) {
            text += ' ';
            text += std::to_string(vertexNumber[&e->vertex->second]);
            if (hasImage || allNormals) {
                text += '/';
                if (hasImage)
                    text +=
                        std::to_string(texNumber[&atlas->second.texVertexQueue(e).front()->second]);
                if (allNormals) {
                    text += '/';
                    text += std::to_string(normalNumber[&e->normal->second]);
                }
            }
        }
        *obj << text << '\n';
    }
}

template <class T>
bool ObjWriter<T>::closeFiles()
{
    int why = 0;
    if (!*obj || !objFile->close(why))
        return fail("problem occurred whilst writing .OBJ file");
    if (textured && (!*mtl || !mtlFile->close(why)))
        return fail("problem occurred whilst writing .MTL file");
    return true;
}

// The images, then the .mtl, then the .obj that names them; a name that cannot be taken fails
// with the message of a file that could not be written there.
template <class T>
bool ObjWriter<T>::giveFinalNames()
{
    std::string failedPath;
    if (!pending.commit(failedPath)) {
        if (failedPath == objPath || failedPath == mtlPath)
            error = "could not open " + printableBytes(failedPath) + " for writing";
        else
            error = "failed to save texture image : " + printableBytes(baseName(failedPath));
        return false;
    }
    return true;
}

template <class T>
bool exportFiles(const std::string& path, Surface<T>& surface, typename Surface<T>::AtlasIter atlas,
                 const std::string& imageExtension, const T* t, std::string& error)
{
    ObjWriter<T> writer(surface, atlas, imageExtension, t, error);
    writer.nameFiles(path);
    if (!writer.openFiles())
        return false;
    writer.writeVertices();
    writer.writeNormals();
    writer.writeTexVertices();
    writer.groupTrianglesByImage();
    return writer.writeGroups() && writer.closeFiles() && writer.giveFinalNames();
}

}  // namespace

template <class T>
bool OBJ_Export(const std::string& path, Surface<T>& surface, typename Surface<T>::AtlasIter atlas,
                const std::string& imageExtension, const T* transform, std::string& error)
{
    // Paths that are not valid UTF-8 are refused by the file layer with an exception.
    try {
        return exportFiles(path, surface, atlas, imageExtension, transform, error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

template bool OBJ_Export(const std::string&, Surface<double>&, Surface<double>::AtlasIter,
                         const std::string&, const double*, std::string&);
template bool OBJ_Export(const std::string&, Surface<float>&, Surface<float>::AtlasIter,
                         const std::string&, const float*, std::string&);

}  // namespace Vorn
