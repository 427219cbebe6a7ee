#include "meshfile/ObjReader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "meshfile/BinaryFile.h"
#include "meshfile/CornerFans.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/LargeMemory.h"
#include "platform/StringUtil.h"

namespace Vorn {

namespace {

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A cursor over one line, reading as formatted stream extraction would: white space skipped
// before a number or word; numbers must parse completely within their range.
class LineCursor {
public:
    void reset(std::string_view line)
    {
        p_ = line.data();
        end_ = p_ + line.size();
    }
    void skipSpace()
    {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
    }
    bool atEnd() const { return p_ >= end_; }
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    char peekAfter() const { return p_ + 1 < end_ ? p_[1] : '\0'; }
    void advance() { ++p_; }
    bool word(std::string& w)
    {
        skipSpace();
        const char* s = p_;
        while (p_ < end_ && !isBlank(*p_))
            ++p_;
        w.assign(s, p_);
        return p_ != s;
    }
    // A word compared in place, without copying.
    std::string_view wordView()
    {
        skipSpace();
        const char* s = p_;
        while (p_ < end_ && !isBlank(*p_))
            ++p_;
        return std::string_view(s, std::size_t(p_ - s));
    }
    // The rest of the line after white space, without the white space at its end.
    std::string_view rest()
    {
        skipSpace();
        const char* e = end_;
        while (e > p_ && isBlank(e[-1]))
            --e;
        const std::string_view r(p_, std::size_t(e - p_));
        p_ = end_;
        return r;
    }
    // A whole word that is a number; nothing is consumed when the next word is not one.
    bool numberWord()
    {
        skipSpace();
        const char* s = p_;
        const char* e = s;
        while (e < end_ && !isBlank(*e))
            ++e;
        double v;
        const auto r = std::from_chars(s, e, v);
        if (s == e || r.ec != std::errc() || r.ptr != e)
            return false;
        p_ = e;
        return true;
    }
    enum class Real { number, none, outOfRange };
    template <class T>
    Real real(T& v)
    {
        skipSpace();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        // Stream extraction accepts digits, a point, signs and an exponent only: no "inf" or
        // "nan" words and no hexadecimal form.
        if (s < end_ && *s != '-' && *s != '.' && (*s < '0' || *s > '9'))
            return Real::none;
        auto r = std::from_chars(s, end_, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // A number too small for T reads as the nearest value of T (zero or a subnormal
            // number); only one too large for T is out of range.
            long double wide = 0;
            r = std::from_chars(s, end_, wide, std::chars_format::general);
            if (r.ec != std::errc() || !(std::fabs(wide) < 1))
                return Real::outOfRange;
            v = static_cast<T>(wide);
        }
        if (r.ec != std::errc() || r.ptr == s || !std::isfinite(v))
            return Real::none;
        p_ = r.ptr;
        return Real::number;
    }
    bool integer(std::int32_t& v)
    {
        skipSpace();
        const char* s = p_;
        if (s < end_ && *s == '+')
            ++s;
        const auto r = std::from_chars(s, end_, v);
        if (r.ec != std::errc() || r.ptr == s)
            return false;
        p_ = r.ptr;
        return true;
    }

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
};

// The lines of a stream, as getline splits them (a last line without its line end included), read
// in large blocks and handed out as views into the block: no copy and no allocation per line.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}

    // The next line, valid until the following call; false at the end of the data.
    bool next(std::string_view& line)
    {
        for (;;) {
            const char* start = buffer_.data() + begin_;
            const void* nl = std::memchr(start, '\n', end_ - begin_);
            if (nl != nullptr) {
                const std::size_t length = std::size_t(static_cast<const char*>(nl) - start);
                line = std::string_view(start, length);
                begin_ += length + 1;
                return true;
            }
            if (atEnd_) {
                if (begin_ == end_)
                    return false;
                line = std::string_view(start, end_ - begin_);
                begin_ = end_;
                return true;
            }
            refill();
        }
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 16;

    // Moves the unfinished line to the front and appends the next block; a line longer than the
    // buffer grows it.
    void refill()
    {
        const std::size_t kept = end_ - begin_;
        if (begin_ != 0 && kept != 0)
            std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
        begin_ = 0;
        end_ = kept;
        if (buffer_.size() < kept + kBlock)
            buffer_.resize(kept + kBlock);
        in_.read(buffer_.data() + end_, std::streamsize(kBlock));
        const std::streamsize got = in_.gcount();
        end_ += std::size_t(got > 0 ? got : 0);
        if (!in_)
            atEnd_ = true;
    }

    std::istream& in_;
    std::vector<char> buffer_ = std::vector<char>(1);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// The image name of a texture-map statement: the rest of the statement after the options the
// format defines, so that a name holding blanks stays whole. An unknown word starting with '-'
// begins the name. False when no name is left.
bool textureMapName(LineCursor& cursor, std::string& name)
{
    static const std::map<std::string_view, int> kOptionWords = {
        {"-blendu", 1}, {"-blendv", 1}, {"-bm", 1},         {"-boost", 1},
        {"-cc", 1},     {"-clamp", 1},  {"-imfchan", 1},    {"-mm", 2},
        {"-texres", 1}, {"-type", 1},   {"-colorspace", 1},
    };
    for (;;) {
        cursor.skipSpace();
        if (cursor.peek() != '-')
            break;
        LineCursor before = cursor;
        const std::string_view option = cursor.wordView();
        if (option == "-o" || option == "-s" || option == "-t") {
            // One to three numbers (u, then optionally v and w).
            int numbers = 0;
            while (numbers < 3 && cursor.numberWord())
                ++numbers;
            continue;
        }
        const auto known = kOptionWords.find(option);
        if (known == kOptionWords.end()) {
            cursor = before;
            break;
        }
        for (int k = 0; k < known->second; ++k)
            cursor.wordView();
    }
    name.assign(cursor.rest());
    return !name.empty();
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
        image.reset(loadImage(loader, path, tryExtensions));
        loadedFrom = loader.path_;
        reason = loader.error_;
        // A file that is not there: where it was looked for says more than the reader's text.
        if (!image && !tryExtensions && !isPlainFile(path))
            reason = "there is no file " + path;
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
    std::int32_t line;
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
    void read();
    // count numbers of the line into out; false once the reason is reported.
    bool readNumbers(T* out, int count);
    void readFace();
    // Keeps a triangle of the face read, by the places of its corners in the face.
    void keepFaceTriangle(const unsigned corners[3]);
    // Adds the triangles kept, each further fan of a vertex on a copy of the vertex.
    void addFaceTriangles();
    void addFaceTriangle(const TriangleCorners& corners, const CornerValues& values);
    void reportError(const std::string& message);
    void readMaterialLibrary(const std::string& name);
    static bool toZeroBased(std::size_t count, std::vector<std::int64_t>& list);
    void loadMaterialImage(const std::string& material, const std::string& file);
    void noteSource(const ImageA* image, const std::string& file);
    TexVertexIter texVertexFor(std::size_t index);
    // A file the .obj file names: an absolute name as it is, a relative one in the .obj file's
    // folder (never in a material file's).
    std::string besideObj(const std::string& name) const
    {
        return isAbsolutePath(name) ? name : directoryPart(fileName, false) + "/" + name;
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
    std::int32_t lineNumber = 0;
    std::string fileName;
    S& surface;
    TextureSources* sources;
    LineCursor lineStream;
    std::vector<std::int64_t> faceVertices, faceTexVertices, faceNormals;
    std::map<std::string, ImageA*> materials;
    typename S::AtlasIter atlas;
    ImageA* currentImage = nullptr;
    // Faces after a usemtl whose material has no image carry no texture.
    bool untextured = false;
    bool anyMaterialImage = false;
    // Copies of a texture vertex for images other than the one it was first given.
    std::map<std::pair<std::size_t, ImageA*>, TexVertexIter> texCopies;
    std::vector<ImageA*> texImage;
    std::vector<char> texUsed;
};

template <class T>
bool OBJReader<T>::run()
{
    if (!openInput(input, fileName)) {
        error = "could not open " + fileName;
        return false;
    }
    skipByteOrderMark(input);
    surface.clear();
    atlas = surface.addTextureAtlas();
    read();
    addFaceTriangles();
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
void OBJReader<T>::read()
{
    LineReader lines(input);
    std::string_view line;
    while (lines.next(line)) {
        ++lineNumber;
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
            std::string name;
            while (lineStream.word(name))
                readMaterialLibrary(name);
        } else if (key == "usemtl") {
            std::string name;
            if (!lineStream.word(name))
                reportError("syntax error - expecting material name");
            const auto m = materials.find(name);
            if (m != materials.end()) {
                currentImage = m->second;
                untextured = false;
                writeConsoleLine(ConsoleStream::err, "OBJ usemtl statement - " + name);
            } else {
                currentImage = nullptr;
                untextured = true;
                writeConsoleLine(ConsoleStream::err,
                                 consoleText("ignoring OBJ usemtl statement - ", name));
            }
        }
        if (failed)
            return;
    }
}

template <class T>
bool OBJReader<T>::readNumbers(T* out, int count)
{
    for (int k = 0; k < count; ++k) {
        const LineCursor::Real got = lineStream.real(out[k]);
        if (got == LineCursor::Real::outOfRange) {
            reportError(std::is_same_v<T, float> ? "number out of range for float"
                                                 : "number out of range for double");
            return false;
        }
        if (got != LineCursor::Real::number) {
            reportError("syntax error");
            return false;
        }
    }
    return true;
}

template <class T>
void OBJReader<T>::readFace()
{
    faceVertices.clear();
    faceTexVertices.clear();
    faceNormals.clear();
    std::int32_t r;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Texture and normal references may be relative (negative) like vertex references; were the
    // sign to end the corner, every reference of "-8/-13/-6" would count as a corner of its own.
    auto referenceFollows = [&] {
        return isDigit(lineStream.peek()) ||
               (lineStream.peek() == '-' && isDigit(lineStream.peekAfter()));
    };
    while (lineStream.integer(r)) {
        faceVertices.push_back(r);
        if (lineStream.peek() == '/') {
            lineStream.advance();
            if (referenceFollows()) {
                if (!lineStream.integer(r)) {
                    reportError("syntax error (1)");
                    break;
                }
                faceTexVertices.push_back(r);
            }
        }
        if (lineStream.peek() == '/') {
            lineStream.advance();
            if (referenceFollows()) {
                if (!lineStream.integer(r)) {
                    reportError("syntax error (2)");
                    break;
                }
                faceNormals.push_back(r);
            }
        }
    }
    if (failed)
        return;
    const std::size_t n = faceVertices.size();
    if (n < 3) {
        reportError("less than three vertices in face");
    } else if (n > 4) {
        reportError("more than four vertices in face is unsupported");
        failed = false;
        return;
    }
    if (!faceTexVertices.empty() && faceTexVertices.size() != n)
        reportError("face must have all texture coordinates or none");
    if (!faceNormals.empty() && faceNormals.size() != n)
        reportError("face must have all vertex normals or none");
    if (failed)
        return;
    if (!toZeroBased(vertices.size(), faceVertices)) {
        reportError("invalid vertex number");
        return;
    }
    if (!toZeroBased(texVertices.size(), faceTexVertices)) {
        reportError("invalid texture vertex number");
        return;
    }
    if (!toZeroBased(normals.size(), faceNormals)) {
        faceNormals.clear();
        error = "invalid vertex normal numbers found";
    }
    if (n == 3) {
        const unsigned c[3] = {0, 1, 2};
        keepFaceTriangle(c);
        return;
    }
    auto pos = [&](int k) {
        const Vertex<T>& v = vertices[std::size_t(faceVertices[std::size_t(k)])]->second;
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

template <class T>
bool OBJReader<T>::toZeroBased(std::size_t count, std::vector<std::int64_t>& list)
{
    for (std::int64_t& r : list) {
        const std::int64_t magnitude = r < 0 ? -r : r;
        if (r == 0 || std::uint64_t(magnitude) > count)
            return false;
        r = r > 0 ? r - 1 : std::int64_t(count) + r;
    }
    return true;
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
    const bool textured = faceTexVertices.size() == faceVertices.size() && !untextured;
    const bool withNormals = faceNormals.size() == faceVertices.size();
    for (int k = 0; k < 3; ++k) {
        corners[k] = std::uint32_t(faceVertices[c[k]]);
        values.tex[k] = kNone;
        if (textured) {
            const std::size_t index = std::size_t(faceTexVertices[c[k]]);
            const TexVertexIter tv = texVertexFor(index);
            if (index < kOtherTex && tv == texVertices[index]) {
                values.tex[k] = std::uint32_t(index);
            } else if (tv != atlas->second.texVerticesEnd()) {
                values.tex[k] = kOtherTex + std::uint32_t(otherTex.size());
                otherTex.push_back(tv);
            }
        }
        values.normal[k] = withNormals ? std::uint32_t(faceNormals[c[k]]) : kNone;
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
        writeConsoleLine(ConsoleStream::err,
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
        message + " at line " + std::to_string(lineNumber) + " in file " + fileName;
    error = error.empty() ? text : error + "; " + text;
}

template <class T>
void OBJReader<T>::readMaterialLibrary(const std::string& name)
{
    const std::string path = besideObj(name);
    ifstream_utf8 mtl;
    if (!openInput(mtl, path)) {
        error = "could not open " + path;
        failed = true;
        return;
    }
    skipByteOrderMark(mtl);
    std::string material;
    std::string_view text;
    LineReader lines(mtl);
    LineCursor cursor;
    int number = 0;
    while (lines.next(text)) {
        ++number;
        cursor.reset(text);
        cursor.skipSpace();
        if (cursor.atEnd())
            continue;
        std::string key, word;
        cursor.word(key);
        bool ok = true;
        if (key == "newmtl") {
            ok = cursor.word(material);
        } else if (key == "map_Kd" || key == "map_Ka") {
            ok = textureMapName(cursor, word);
            if (ok && !material.empty())
                loadMaterialImage(material, word);
        }
        if (!ok) {
            failed = true;
            const std::string where =
                "error at line " + std::to_string(number) + " in file " + path;
            error = error.empty() ? where : error + "; " + where;
        }
        if (failed)
            return;
    }
}

template <class T>
void OBJReader<T>::loadMaterialImage(const std::string& material, const std::string& file)
{
    std::string loadedFrom, reason;
    std::unique_ptr<ImageA> image(loadImageQuietly(besideObj(file), false, loadedFrom, reason));
    if (!image) {
        error = "failed to read " + file + ": " + reason;
        failed = true;
        return;
    }
    ImageA* raw = image.get();
    noteSource(raw, loadedFrom);
    atlas->second.images.push_back(boost::shared_ptr<ImageA>(image.release()));
    currentImage = raw;
    untextured = false;
    anyMaterialImage = true;
    materials[material] = raw;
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
    std::unique_ptr<OBJReader<T>> reader =
        std::make_unique<OBJReader<T>>(path, surface, imageFiles);
    const bool ok = reader->run();
    error = reader->error;
    return ok;
}

template bool loadOBJ(const std::string&, Surface<double>&, std::string&, TextureSources*);
template bool loadOBJ(const std::string&, Surface<float>&, std::string&, TextureSources*);

}  // namespace Vorn
