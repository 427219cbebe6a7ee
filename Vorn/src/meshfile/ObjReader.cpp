#include "meshfile/ObjReader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "meshfile/BinaryFile.h"
#include "meshfile/CornerFans.h"
#include "meshfile/ObjText.h"
#include "meshfile/TextWords.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/LargeMemory.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

namespace {

// The longest path the system opens (PATH_MAX counts the terminating NUL): a name written in a
// file that is longer names no file, and is refused with the system's reason before it is copied.
constexpr std::size_t kLongestPath = PATH_MAX - 1;

// What a name written in the file names (namedFile), with the system's reason to follow a
// message when it is not a plain file: missing, a folder, or another kind (a FIFO, a device),
// which is never opened.
NamedFile namedFileOpening(const std::string& path, FileIdentity* identity, std::string& reason)
{
    errno = 0;
    const NamedFile named = namedFile(path, identity);
    if (named == NamedFile::missing)
        reason = openFailure(errno != 0 ? errno : ENOENT);  // as the examination of it left it
    else if (named == NamedFile::other)
        reason = isDirectory(path) ? openFailure(EISDIR) : ": not a regular file";
    return named;
}

// An image with pixels by path, or null with the reason: a name from a file that is not valid
// UTF-8 is no image either, and an image without pixels is none a surface can show (nor one a
// save could store). The caller owns the image; loadedFrom receives the file it came from.
ImageA* loadImageQuietly(const std::string& path, bool tryExtensions, std::string& loadedFrom,
                         std::string& reason)
{
    std::unique_ptr<ImageA> image;
    try {
        ImageLoader loader;
        loader.plainFilesOnly_ = true;
        {
            // The decoder's warnings name the file they are about.
            LibraryWarnings warnings;
            image.reset(loadImage(loader, path, tryExtensions));
            writeLibraryWarnings("texture image " + printableBytes(loader.path_), warnings.lines);
        }
        loadedFrom = loader.path_;
        reason = loader.error_;
        // A file that is not there: where it was looked for says more than the reader's text.
        if (!image && !tryExtensions && namedFile(path) == NamedFile::missing)
            reason = "there is no file " + printableBytes(path);
    } catch (const std::exception& e) {
        reason = e.what();
        return nullptr;
    }
    if (image && (image->width() <= 0 || image->height() <= 0)) {
        reason = "the image is " + std::to_string(image->width()) + " x " +
                 std::to_string(image->height()) + ": it holds no pixels";
        return nullptr;
    }
    return image.release();
}

// The values of a triangle's corners as read: texture vertices (a place in the reader's
// texVertices, or past kOtherTex a place in its otherTex), normals (places in its normals), each
// kNone for none, and the line of the face.
constexpr std::uint32_t kNone = ~std::uint32_t(0);
constexpr std::uint32_t kOtherTex = std::uint32_t(1) << 31;
struct CornerValues {
    std::uint32_t tex[3];
    std::uint32_t normal[3];
    std::uint64_t line;
};

// The triangles of the faces read (their corners' vertices as places in the reader's vertices)
// and their corner values.
struct FaceArrays {
    std::vector<TriangleCorners, LargeAllocator<TriangleCorners>> corners;
    std::vector<CornerValues, LargeAllocator<CornerValues>> values;
};

// One load's face arrays: those the thread kept from its last load, given back emptied when the
// load ends unless they have grown past kKeptBytes. A large file's are tens of megabytes, which
// the system would otherwise map and fault in again for every load.
class KeptFaceArrays {
public:
    KeptFaceArrays() { std::swap(arrays, spare()); }
    ~KeptFaceArrays()
    {
        arrays.corners.clear();
        arrays.values.clear();
        if (arrays.corners.capacity() * sizeof(TriangleCorners) +
                arrays.values.capacity() * sizeof(CornerValues) <=
            kKeptBytes)
            std::swap(arrays, spare());
    }
    KeptFaceArrays(const KeptFaceArrays&) = delete;
    KeptFaceArrays& operator=(const KeptFaceArrays&) = delete;

    FaceArrays arrays;

private:
    static constexpr std::size_t kKeptBytes = std::size_t(1) << 27;
    static FaceArrays& spare()
    {
        thread_local FaceArrays kept;
        return kept;
    }
};

template <class T>
class OBJReader {
public:
    using S = Surface<T>;
    using TexVertexIter = typename TextureAtlas<T>::TexVertexIter;

    OBJReader(const std::string& path, S& s, TextureSources* imageFiles)
        : fileName(path), surface(s), sources(imageFiles)
    {}

    bool run();

    std::string error;

private:
    void read(TextLineReader& lines);
    // count numbers of the line into out; false once the reason is reported.
    bool readNumbers(T* out, int count);
    void readFace();
    // Keeps a triangle of the face read, by the places of its corners in the face.
    void keepFaceTriangle(const unsigned corners[3]);
    // Adds the triangles kept, each further fan of a vertex on a copy of the vertex.
    void addFaceTriangles();
    void addFaceTriangle(const TriangleCorners& corners, const CornerValues& values);
    void reportError(const std::string& message);
    void warnSkippedFace();
    void readMaterialLibrary(std::string_view name);
    // The name of materials' entry, or null when the image did not load.
    const std::string* loadMaterialImage(const std::string& material, std::string_view file);
    // The name of materials' entry, which stays while the reader does.
    const std::string* useMaterialImage(const std::string& material, ImageA* image);
    void noteSource(const ImageA* image, const std::string& file);
    TexVertexIter texVertexFor(std::size_t index);
    // A file the .obj file names: an absolute name as it is, a relative one in the .obj file's
    // folder (never in a material file's).
    std::string besideObj(std::string_view name) const
    {
        const std::string named(name);
        return isAbsolutePath(named) ? named : directoryPart(fileName, false) + "/" + named;
    }
    // besideObj of a name too long for any path, as messages show it: the name cut, never copied
    // whole.
    std::string shownBesideObj(std::string_view name) const
    {
        // Whether a name is absolute shows in its first three bytes.
        const bool absolute = isAbsolutePath(std::string(name.substr(0, 3)));
        return (absolute ? std::string() : printableBytes(directoryPart(fileName, false) + "/")) +
               shownBytes(name);
    }

    ifstream_utf8 input;
    std::vector<typename S::VertexIter> vertices;
    std::vector<TexVertexIter> texVertices;
    std::vector<typename S::NormalIter> normals;
    // The faces' triangles, added once the file is read, when the fans of every vertex are known.
    // A texture vertex is chosen as the face is read, so that a copy for another image takes its
    // id among the file's texture vertices as it did when each triangle was added as read (a
    // face whose triangle the surface then refuses has had its choice made too); copies are
    // kept in otherTex.
    KeptFaceArrays faces;
    std::vector<TexVertexIter> otherTex;
    bool failed = false;
    // Whether the start of the file was looked at for UTF-16 text.
    bool headChecked = false;
    std::uint64_t lineNumber = 0;
    std::string fileName;
    S& surface;
    TextureSources* sources;
    ObjLineCursor lineStream;
    ObjFaceReferences face;
    // Keyed so that a name in a line is looked up where it is, without a copy.
    std::map<std::string, ImageA*, std::less<>> materials;
    // Each image file once, whichever materials and names take it: its decoded image.
    std::map<FileIdentity, ImageA*> imageFiles;
    // Each material library read once: the materials (their names in materials) with their
    // images it defined, in order, and the count of changes to materials once they were last
    // applied.
    struct Library {
        std::vector<std::pair<const std::string*, ImageA*>> defined;
        std::uint64_t appliedAt = 0;
    };
    std::map<FileIdentity, Library> libraries;
    std::uint64_t materialChanges = 0;
    typename S::AtlasIter atlas;
    ImageA* currentImage = nullptr;
    // Faces after a usemtl whose material has no image carry no texture.
    bool untextured = false;
    bool anyMaterialImage = false;
    // Copies of a texture vertex for images other than the one it was first given.
    std::map<std::pair<std::size_t, ImageA*>, TexVertexIter> texCopies;
    std::vector<ImageA*> texImage;
    std::vector<char> texUsed;
    // The first skipped face is named in error, ending at skippedEnd; the further ones are only
    // counted, so that a file of millions of them neither grows the text nor spends its time
    // copying it.
    static constexpr std::size_t kNoSkip = std::numeric_limits<std::size_t>::max();
    std::size_t skippedEnd = kNoSkip;
    std::uint64_t moreSkipped = 0;
};

template <class T>
bool OBJReader<T>::run()
{
    std::string reason;
    if (!openInput(input, fileName, &reason)) {
        error = "could not open " + printableBytes(fileName) + reason;
        return false;
    }
    skipByteOrderMark(input);
    surface.clear();
    atlas = surface.addTextureAtlas();
    {
        TextLineReader lines(input);
        read(lines);
    }
    addFaceTriangles();
    if (moreSkipped != 0 && skippedEnd != kNoSkip)
        error.insert(skippedEnd, " (and " + std::to_string(moreSkipped) + " more like it)");
    if (!failed && !anyMaterialImage) {
        // An image of the file's own name, when there is one that loads; none is no fault.
        std::string file, reason;
        std::unique_ptr<ImageA> image(
            loadImageQuietly(removeExtension(fileName), true, file, reason));
        if (image) {
            noteSource(image.get(), file);
            atlas->second.setImage(boost::shared_ptr<ImageA>(image.release()));
        }
    }
    return !failed;
}

template <class T>
void OBJReader<T>::read(TextLineReader& lines)
{
    std::string_view line;
    while (lines.next(line)) {
        lineNumber = lines.lineNumber();
        // UTF-16 text holds no statement this reader knows: it would load as nothing.
        if (!headChecked && line.size() >= 2) {
            headChecked = true;
            const std::string utf16 = utf16Text(line);
            if (!utf16.empty()) {
                error = "the file is " + utf16 + ", and only UTF-8 is read";
                failed = true;
                return;
            }
        }
        // A byte-order mark starts a line where files were joined: the line is the file's first.
        if (line.starts_with(kUtf8ByteOrderMark))
            line.remove_prefix(kUtf8ByteOrderMark.size());
        lineStream.reset(line);
        const std::string_view key = lineStream.wordView();
        if (key == "v") {
            T p[3];
            if (readNumbers(p, 3))
                vertices.push_back(surface.addVertex(Vertex<T>(p[0], p[1], p[2])));
        } else if (key == "vn") {
            T n[3];
            if (readNumbers(n, 3))
                normals.push_back(surface.addNormal(n));
        } else if (key == "vt") {
            T uv[2];
            if (readNumbers(uv, 2)) {
                TexVertex<T> tv;
                tv.u = uv[0];
                tv.v = uv[1];
                texVertices.push_back(atlas->second.addTexVertex(tv));
                texImage.push_back(nullptr);
                texUsed.push_back(0);
            }
        } else if (key == "f") {
            readFace();
        } else if (key == "mtllib") {
            for (std::string_view name; !(name = lineStream.wordView()).empty();)
                readMaterialLibrary(name);
        } else if (key == "usemtl") {
            const std::string_view name = lineStream.wordView();
            if (name.empty())
                reportError("syntax error - expecting material name");
            // One line for each kind however many statements there are: a file may switch
            // material for every face.
            const auto m = materials.find(name);
            if (m != materials.end() && m->second) {
                currentImage = m->second;
                untextured = false;
                writeTalliedLine(ConsoleStream::err, "OBJ usemtl statement",
                                 "OBJ usemtl statement - " + shownBytes(name));
            } else {
                currentImage = nullptr;
                untextured = true;
                writeTalliedLine(ConsoleStream::err, "ignoring OBJ usemtl statement",
                                 "ignoring OBJ usemtl statement - " + shownBytes(name));
            }
        }
        if (failed)
            return;
    }
}

template <class T>
bool OBJReader<T>::readNumbers(T* out, int count)
{
    const NumberWord got = readObjNumbers(lineStream, out, count);
    if (got == NumberWord::number)
        return true;
    if (got == NumberWord::beyondRange)
        reportError(std::is_same_v<T, float> ? "number out of range for float"
                                             : "number out of range for double");
    else if (lineStream.atEnd())
        reportError("syntax error");  // too few numbers
    else
        reportError("syntax error: " + quotedBytes(lineStream.wordView()) +
                    numberWordReason(got, std::is_same_v<T, float>));
    return false;
}

template <class T>
void OBJReader<T>::readFace()
{
    const ObjFaceSyntax syntax = readObjFace(lineStream, face);
    if (syntax == ObjFaceSyntax::texture)
        reportError("syntax error (1)");
    else if (syntax == ObjFaceSyntax::normal)
        reportError("syntax error (2)");
    if (failed)
        return;
    const std::uint64_t n = face.vertexCount;
    if (n < 3) {
        reportError("less than three vertices in face");
    } else if (n > 4) {
        warnSkippedFace();
        return;
    }
    if (face.texCount != 0 && face.texCount != n)
        reportError("face must have all texture coordinates or none");
    if (face.normalCount != 0 && face.normalCount != n)
        reportError("face must have all vertex normals or none");
    if (failed)
        return;
    if (!objReferencesToPlaces(vertices.size(), face.vertices)) {
        reportError("invalid vertex number");
        return;
    }
    if (!objReferencesToPlaces(texVertices.size(), face.tex)) {
        reportError("invalid texture vertex number");
        return;
    }
    if (!objReferencesToPlaces(normals.size(), face.normals)) {
        face.normals.clear();
        error = "invalid vertex normal numbers found";
        skippedEnd = kNoSkip;  // the text that named a skipped face is gone
        moreSkipped = 0;
    }
    if (n == 3) {
        const unsigned c[3] = {0, 1, 2};
        keepFaceTriangle(c);
        return;
    }
    auto pos = [&](int k) {
        const Vertex<T>& v = vertices[std::size_t(face.vertices[std::size_t(k)])]->second;
        return std::array<T, 3>{v.x, v.y, v.z};
    };
    auto dist = [](const std::array<T, 3>& a, const std::array<T, 3>& b) {
        const T dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    const T d02 = dist(pos(0), pos(2));
    const T d13 = dist(pos(1), pos(3));
    if (d13 < d02) {
        const unsigned a[3] = {0, 1, 3}, b[3] = {1, 2, 3};
        keepFaceTriangle(a);
        keepFaceTriangle(b);
    } else {
        const unsigned a[3] = {0, 1, 2}, b[3] = {0, 2, 3};
        keepFaceTriangle(a);
        keepFaceTriangle(b);
    }
}

// A face of more than four corners is skipped with a warning, and reading goes on.
template <class T>
void OBJReader<T>::warnSkippedFace()
{
    if (skippedEnd != kNoSkip) {
        ++moreSkipped;
        return;
    }
    reportError("more than four vertices in face is unsupported");
    failed = false;
    skippedEnd = error.size();
}

template <class T>
typename OBJReader<T>::TexVertexIter OBJReader<T>::texVertexFor(std::size_t index)
{
    const TexVertexIter tv = texVertices[index];
    if (!texUsed[index] || texImage[index] == currentImage) {
        texUsed[index] = 1;
        texImage[index] = currentImage;
        tv->second.image = currentImage;
        return tv;
    }
    const auto key = std::make_pair(index, currentImage);
    const auto found = texCopies.find(key);
    if (found != texCopies.end())
        return found->second;
    TexVertex<T> copy;
    copy.u = tv->second.u;
    copy.v = tv->second.v;
    copy.image = currentImage;
    const TexVertexIter made = atlas->second.addTexVertex(copy);
    if (made != atlas->second.texVerticesEnd())
        texCopies.emplace(key, made);
    return made;
}

template <class T>
void OBJReader<T>::keepFaceTriangle(const unsigned c[3])
{
    TriangleCorners corners;
    CornerValues values;
    const bool textured = face.tex.size() == face.vertices.size() && !untextured;
    const bool withNormals = face.normals.size() == face.vertices.size();
    for (int k = 0; k < 3; ++k) {
        corners[k] = std::uint32_t(face.vertices[c[k]]);
        values.tex[k] = kNone;
        if (textured) {
            const std::size_t index = std::size_t(face.tex[c[k]]);
            const TexVertexIter tv = texVertexFor(index);
            if (index < kOtherTex && tv == texVertices[index]) {
                values.tex[k] = std::uint32_t(index);
            } else if (tv != atlas->second.texVerticesEnd()) {
                values.tex[k] = kOtherTex + std::uint32_t(otherTex.size());
                otherTex.push_back(tv);
            }
        }
        values.normal[k] = withNormals ? std::uint32_t(face.normals[c[k]]) : kNone;
    }
    values.line = lineNumber;
    faces.arrays.corners.push_back(corners);
    faces.arrays.values.push_back(values);
}

template <class T>
void OBJReader<T>::addFaceTriangles()
{
    for (const std::uint32_t v :
         separateFans(faces.arrays.corners,
                      std::uint32_t(std::min<std::size_t>(vertices.size(), 0xFFFFFFFFu)))) {
        const Vertex<T>& at = vertices[v]->second;
        vertices.push_back(surface.addVertex(Vertex<T>(at.x, at.y, at.z)));
    }
    for (std::size_t i = 0; i < faces.arrays.corners.size(); ++i)
        addFaceTriangle(faces.arrays.corners[i], faces.arrays.values[i]);
}

template <class T>
void OBJReader<T>::addFaceTriangle(const TriangleCorners& corners, const CornerValues& values)
{
    typename S::VertexIter v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = vertices[corners[k]];
    const auto tri = surface.addTriangle(v[0], v[1], v[2]);
    if (tri == surface.trisEnd()) {
        // The first is named; a file of many is counted on its line.
        writeTalliedLine(ConsoleStream::err, "Triangle at line was rejected",
                         consoleText("Triangle at line ", values.line, " was rejected."));
        return;
    }
    // The surface may store the corners in another order; each half-edge takes the values of
    // the face corner at its origin.
    HalfEdge<T>* h = tri->second.halfEdge;
    for (int side = 0; side < 3; ++side, h = h->next) {
        int k = 0;
        while (k < 2 && v[k] != h->vertex)
            ++k;
        // The half-edges of a new triangle have no queue yet, so the texture vertex attached is
        // the first of its queue.
        const std::uint32_t tex = values.tex[k];
        if (tex != kNone)
            atlas->second.attachTexVertex(
                h, tex < kOtherTex ? texVertices[tex] : otherTex[tex - kOtherTex]);
        if (values.normal[k] != kNone)
            surface.setHalfEdgeNormal(h, normals[values.normal[k]]);
    }
}

template <class T>
void OBJReader<T>::reportError(const std::string& message)
{
    failed = true;
    const std::string text =
        message + " at line " + std::to_string(lineNumber) + " in file " + printableBytes(fileName);
    error = error.empty() ? text : error + "; " + text;
}

template <class T>
void OBJReader<T>::readMaterialLibrary(std::string_view name)
{
    if (name.size() >= kLongestPath) {
        error = "could not open " + shownBesideObj(name) + openFailure(ENAMETOOLONG);
        failed = true;
        return;
    }
    const std::string path = besideObj(name);
    FileIdentity identity;
    std::string reason;
    const NamedFile named = namedFileOpening(path, &identity, reason);
    if (named == NamedFile::plain) {
        const auto read = libraries.find(identity);
        if (read != libraries.end()) {
            // Named again (a line may name one library thousands of times): what it defined,
            // without reading it again; its materials only where another library has changed
            // them since.
            Library& library = read->second;
            if (failed || library.defined.empty())
                return;
            if (library.appliedAt == materialChanges)
                useMaterialImage(*library.defined.back().first, library.defined.back().second);
            else
                for (const auto& [material, image] : library.defined)
                    useMaterialImage(*material, image);
            library.appliedAt = materialChanges;
            return;
        }
    }
    ifstream_utf8 mtl;
    if (named != NamedFile::plain || !openInput(mtl, path, &reason)) {
        error = "could not open " + printableBytes(path) + reason;
        failed = true;
        return;
    }
    Library& library = libraries[identity];
    skipByteOrderMark(mtl);
    // The material named last: its name, until a texture map moves it into materials.
    std::string lastNamed;
    const std::string* material = nullptr;
    const ObjMaterialLibraryRead read = readObjMaterialLibrary(
        mtl, failed,
        [&](std::string_view name) {
            lastNamed.assign(name);
            material = nullptr;
        },
        [&](std::string_view image) {
            // The name is kept once, however long: where its entry will be.
            if (!material)
                material = &materials.try_emplace(std::move(lastNamed), nullptr).first->first;
            if (loadMaterialImage(*material, image))
                library.defined.emplace_back(material, currentImage);
        });
    library.appliedAt = materialChanges;
    std::string note;
    if (read.badLine != 0) {
        failed = true;
        note = "error at line " + std::to_string(read.badLine) + " in file " + printableBytes(path);
    } else if (!failed && read.materials == 0 && read.statements != 0) {
        // Not an error (a library may define nothing the file uses), but the faces that name
        // its materials load untextured: say why.
        note = "material library " + printableBytes(path) + " yields no material: " +
               (read.utf16.empty() ? std::string("it has no \"newmtl\" statement")
                                   : "it is " + read.utf16 + ", and only UTF-8 is read");
    }
    if (!note.empty())
        error = error.empty() ? note : error + "; " + note;
}

template <class T>
const std::string* OBJReader<T>::loadMaterialImage(const std::string& material,
                                                   std::string_view file)
{
    if (file.size() >= kLongestPath) {
        error = "failed to read " + shownBytes(file) + openFailure(ENAMETOOLONG);
        failed = true;
        return nullptr;
    }
    const std::string path = besideObj(file);
    FileIdentity identity;
    const bool plain = namedFile(path, &identity) == NamedFile::plain;
    if (plain) {
        // Materials that name one file share its image: decoded, kept and saved once.
        const auto known = imageFiles.find(identity);
        if (known != imageFiles.end())
            return useMaterialImage(material, known->second);
    }
    std::string loadedFrom, reason;
    std::unique_ptr<ImageA> image(loadImageQuietly(path, false, loadedFrom, reason));
    if (!image) {
        // The decoders say that the file did not open, not why: the system's reason follows.
        ifstream_utf8 probe;
        std::string why;
        if (plain && !openInput(probe, path, &why))
            reason += why;
        // The readers' reasons show the file's name escaped already.
        error = "failed to read " + shownBytes(file) + ": " + reason;
        failed = true;
        return nullptr;
    }
    ImageA* raw = image.get();
    noteSource(raw, loadedFrom);
    atlas->second.images.push_back(boost::shared_ptr<ImageA>(image.release()));
    if (plain)
        imageFiles.emplace(identity, raw);
    return useMaterialImage(material, raw);
}

// The faces that follow take the image, until a usemtl statement says otherwise.
template <class T>
const std::string* OBJReader<T>::useMaterialImage(const std::string& material, ImageA* image)
{
    currentImage = image;
    untextured = false;
    anyMaterialImage = true;
    auto entry = materials.find(material);
    if (entry == materials.end())
        entry = materials.emplace(material, nullptr).first;
    if (entry->second != image) {
        entry->second = image;
        ++materialChanges;
    }
    return &entry->first;
}

template <class T>
void OBJReader<T>::noteSource(const ImageA* image, const std::string& file)
{
    if (sources)
        (*sources)[image].path = file;
}

}  // namespace

template <class T>
bool loadOBJ(const std::string& path, Surface<T>& surface, std::string& error,
             TextureSources* imageFiles)
{
    // A warning given per statement or per triangle comes out once, with its count.
    const ConsoleTally tally;
    std::unique_ptr<OBJReader<T>> reader =
        std::make_unique<OBJReader<T>>(path, surface, imageFiles);
    const bool ok = reader->run();
    error = reader->error;
    return ok;
}

template bool loadOBJ(const std::string&, Surface<double>&, std::string&, TextureSources*);
template bool loadOBJ(const std::string&, Surface<float>&, std::string&, TextureSources*);

}  // namespace Vorn
