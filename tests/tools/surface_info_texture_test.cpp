// surface-info as a process on the files behind a surface's textures and text: a texture or
// thumbnail JPEG cut short, a TOM texture chunk cut short, a TSB image without pixels, the
// warnings of TOM and OMC textures, texture names that are absolute or name a file the reader
// does not take, and an OBJ file that starts with a byte-order mark. Each failure ends the run with
// one line naming the file or the chunk, and writes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "TsbWriter.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "surfacefile/tom/OmcWriter.h"
#include "surfacefile/tom/Writer.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;
const std::string kTomInfo = TOM_INFO_PROGRAM;

// A small colour picture as JPEG bytes, and the same cut to half its bytes.
std::string jpegBytes()
{
    std::vector<unsigned char> pixels(48 * 32 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_TRUE(encodeJpegMemory(&out, pixels.data(), 48, 32, kCodeRGB8, 85, &error)) << error;
    return std::string(out.begin(), out.end());
}

const std::string kJpeg = jpegBytes();
const std::string kCutJpeg = kJpeg.substr(0, kJpeg.size() / 2);
// The same picture under JFIF revision 2.01, which libjpeg decodes with a warning.
const std::string kJfif201Jpeg = [] {
    std::string b = kJpeg;
    EXPECT_EQ(b.compare(6, 5, std::string("JFIF\0", 5)), 0);
    b[11] = '\x02';
    return b;
}();

// A textured triangle whose material takes its image from the file named (the faces after the
// material library take its image without a usemtl statement, which would print a line).
void putTexturedTriangle(const vmtest::ScratchDir& dir, const std::string& imageFile)
{
    dir.put("t.obj",
            "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
    dir.put("t.mtl", "newmtl skin\nmap_Kd " + imageFile + "\n");
}

// A textured triangle as a TOM file whose texture chunks (count of them) each hold these bytes.
void putTomWithTexture(const vmtest::ScratchDir& dir, const std::string& name,
                       const std::string& jpeg, int count = 1)
{
    std::FILE* f = std::fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        TOM::Writer w(f, true);
        w.writeVertices({0, 0, 0});
        w.writeVertices({1, 0, 0});
        w.writeVertices({0, 1, 0});
        w.writeTris({0, TOM::kNoIndex, TOM::kNoIndex, 1, TOM::kNoIndex, TOM::kNoIndex, 2,
                     TOM::kNoIndex, TOM::kNoIndex});
        for (int k = 0; k < count; ++k) {
            w.beginStreamedChunk(k == 0 ? "TxtrJPG_" : "TxtrJPGA", TOM::kNoFlags);
            std::fwrite(jpeg.data(), jpeg.size(), 1, f);
            w.endStreamedChunk();
        }
        ASSERT_TRUE(w.close());
    }
    std::fclose(f);
}

// A flat OMC scan of 3 x 3 heights whose texture block holds these bytes.
void putOmcWithTexture(const vmtest::ScratchDir& dir, const std::string& name,
                       const std::string& jpeg)
{
    std::FILE* f = std::fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    OMC::Writer writer(f);
    EXPECT_TRUE(writer.write(std::vector<std::int16_t>(9, 10),
                             std::vector<unsigned char>(jpeg.begin(), jpeg.end()), 3, 3, 1, 1, 1));
    std::fclose(f);
}

// The version-5 bitmap as text, for the scratch folder.
std::string bitmapV5()
{
    const vmtest::Bytes b = vmtest::bitmapV5();
    return std::string(b.begin(), b.end());
}

std::string tsbWithImage(std::uint32_t width, std::uint32_t height)
{
    vmtest::TsbFile t;
    t.width = width;
    t.height = height;
    t.pixels.clear();
    const vmtest::Bytes b = t.bytes();
    return std::string(b.begin(), b.end());
}

const std::string kFailedLoad = "surface-info: failed to load surface from file ";

struct Case {
    const char* name;
    std::function<void(const vmtest::ScratchDir&)> files;
    std::vector<std::string> args;
    int exitCode;
    // "<TxtrJPG_ data>" stands for where that chunk's data start in the file read.
    std::string err;
    std::vector<std::string> outHas;  // lines the summary holds
};

std::string withChunkStart(std::string text, const vmtest::ScratchDir& dir, const std::string& file)
{
    const std::string token = "<TxtrJPG_ data>";
    const std::size_t at = text.find(token);
    if (at != std::string::npos) {
        // The chunk's id, then 8 flag letters, then its data.
        const std::size_t id = dir.read(file).find("TxtrJPG_");
        text.replace(at, token.size(), std::to_string(id + 16));
    }
    return text;
}

// A TIFF texture is made in memory, as PNG and JPEG ones are: whatever $TMPDIR is (missing, not
// a folder, a folder this user may not write), the save succeeds without a word, the only file
// it writes is its own temporary beside the TOM file (every write, close and rename the write
// seam reports names it), and nothing is left in $TMPDIR.
TEST(SurfaceInfoTextures, TiffTextureWritesNoFileOfItsOwn)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    struct TmpCase {
        const char* name;
        bool asPlainUser;
        std::function<void(const vmtest::ScratchDir& tmp)> make;
    } cases[] = {
        {"missing", false, [](const vmtest::ScratchDir&) {}},
        {"not a folder", false, [](const vmtest::ScratchDir& tmp) { tmp.put("t"); }},
        {"read-only", true,
         [](const vmtest::ScratchDir& tmp) {
             std::filesystem::create_directory(tmp / "t");
             std::filesystem::permissions(tmp / "t", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
         }},
    };
    for (const TmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asPlainUser && !user.available)
            continue;
        vmtest::ScratchDir dir;
        putTexturedTriangle(dir, "skin.jpg");
        dir.put("skin.jpg", kJpeg);
        vmtest::ScratchDir tmp;
        c.make(tmp);
        const std::string report = dir.file("operations");
        const std::vector<std::string> args = {"TMPDIR=" + tmp.file("t"),
                                               "VIEWMINT_WRITE_FAULT=count:" + report,
                                               kProgram,
                                               "t.obj",
                                               "--save",
                                               "t.tom",
                                               "--texture-type",
                                               "3"};
        dir.put("operations");
        vmtest::RunResult r;
        if (c.asPlainUser) {
            vmtest::openFoldersToEveryone(dir.path());
            std::filesystem::permissions(report, std::filesystem::perms::all);
            std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
            r = vmtest::runProgramAs(user, "/usr/bin/env", args, dir.path());
        } else {
            r = vmtest::runProgram("/usr/bin/env", args, dir.path());
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(dir.read("t.tom").find("TxtrTIF_"), std::string::npos);
        std::size_t renames = 0;
        std::istringstream lines(dir.read("operations"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("rename\t", 0) == 0) {
                ++renames;
                EXPECT_EQ(line.substr(line.rfind('\t')), "\tt.tom") << line;
                continue;
            }
            const std::string name = line.substr(line.rfind('\t') + 1);
            EXPECT_TRUE(name == "fd 1" || name.rfind(".vm-", 0) == 0) << line;
        }
        EXPECT_EQ(renames, 1u);
        if (std::filesystem::is_directory(tmp / "t")) {
            EXPECT_TRUE(std::filesystem::is_empty(tmp / "t"));
        }
    }
}

TEST(SurfaceInfoTextures, DamagedTexturesFailNamingTheirFile)
{
    const Case cases[] = {
        {"map_Kd JPEG cut short",
         [](const vmtest::ScratchDir& dir) {
             putTexturedTriangle(dir, "skin.jpg");
             dir.put("skin.jpg", kCutJpeg);
         },
         {"t.obj", "--save", "t.tom"},
         1,
         kFailedLoad + "t.obj; reason given was \"failed to read skin.jpg: Premature end of JPEG "
                       "file\"\n",
         {}},
        {"--thumbnail JPEG cut short",
         [](const vmtest::ScratchDir& dir) {
             putTexturedTriangle(dir, "skin.jpg");
             dir.put("skin.jpg", kJpeg);
             dir.put("cut.jpg", kCutJpeg);
         },
         {"t.obj", "--save", "t.tom", "--thumbnail", "cut.jpg"},
         1,
         "surface-info: failed to load thumbnail image cut.jpg; reason given was \"Premature end "
         "of JPEG file\"\n",
         {"triangles 1"}},
        {"TOM texture chunk cut short",
         [](const vmtest::ScratchDir& dir) { putTomWithTexture(dir, "cut.tom", kCutJpeg); },
         {"cut.tom", "--save", "t.tom"},
         1,
         kFailedLoad + "cut.tom; reason given was \"problem reading texture image - JPEG image "
                       "chunk at byte <TxtrJPG_ data>: Premature end of JPEG file\"\n",
         {}},
        {"TSB image of 0 x 0",
         [](const vmtest::ScratchDir& dir) { dir.put("e.tsb", tsbWithImage(0, 0)); },
         {"e.tsb", "--save", "t.tom", "--texture-type", "3"},
         1,
         kFailedLoad + "e.tsb; reason given was \"the embedded texture image is 0 x 0: it holds "
                       "no pixels\"\n",
         {}},
        {"TSB image of 2000000000 x 0",
         [](const vmtest::ScratchDir& dir) { dir.put("e.tsb", tsbWithImage(2000000000, 0)); },
         {"e.tsb", "--save", "t.tom", "--texture-type", "3"},
         1,
         kFailedLoad + "e.tsb; reason given was \"the embedded texture image is 2000000000 x 0: "
                       "it holds no pixels\"\n",
         {}},
        {"map_Kd of a bitmap version 5",
         [](const vmtest::ScratchDir& dir) {
             putTexturedTriangle(dir, "skin.bmp");
             dir.put("skin.bmp", bitmapV5());
         },
         {"t.obj", "--save", "t.tom"},
         1,
         kFailedLoad + "t.obj; reason given was \"failed to read skin.bmp: sorry - only "
                       "currently support bitmap files which use BITMAPINFOHEADER\"\n",
         {}},
        {"map_Kd of an absolute name",
         [](const vmtest::ScratchDir& dir) {
             putTexturedTriangle(dir, dir.file("images/skin.jpg"));
             dir.put("images/skin.jpg", kJpeg);
         },
         {"t.obj", "--save", "t.tom"},
         0,
         "",
         {"images 1"}},
        // libjpeg's warning named by chunk and file, and the fifteen others like it counted.
        {"sixteen TOM texture chunks libjpeg warns of",
         [](const vmtest::ScratchDir& dir) {
             putTomWithTexture(dir, "warn.tom", kJfif201Jpeg, 16);
         },
         {"warn.tom"},
         0,
         "JPEG image chunk at byte <TxtrJPG_ data> in warn.tom: Warning: unknown JFIF revision "
         "number 2.01 (and 15 more like it)\n",
         {"triangles 1"}},
        // An OMC scan's texture block, named by its file.
        {"OMC scan whose texture libjpeg warns of",
         [](const vmtest::ScratchDir& dir) { putOmcWithTexture(dir, "scan.omc", kJfif201Jpeg); },
         {"scan.omc"},
         0,
         "JPEG texture block in scan.omc: Warning: unknown JFIF revision number 2.01\n",
         {"triangles 8"}},
        // A unit cube, then one more vertex: were the first line lost to the mark, every face
        // would take its neighbour's corners (volume 1.5).
        {"OBJ after a byte-order mark",
         [](const vmtest::ScratchDir& dir) {
             dir.put("c.obj",
                     "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\n"
                     "v 0 1 1\nv 5 5 5\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\n"
                     "f 4 1 5 8\n");
         },
         {"c.obj"},
         0,
         "",
         {"vertices 9", "triangles 12", "volume 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        c.files(dir);
        const vmtest::RunResult r = vmtest::runProgram(kProgram, c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, withChunkStart(c.err, dir, c.args[0]));
        for (const std::string& line : c.outHas)
            EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << r.out;
        if (c.exitCode != 0) {
            EXPECT_FALSE(dir.exists("t.tom"));
        }
    }
}

// Materials that name one image file share one image, decoded once and saved as one chunk,
// however often and under whatever names the file is named; a material library or texture that
// is no regular file is never opened (a FIFO would hold the load for ever, /dev/zero never end).
struct SharedCase {
    const char* name;
    std::function<void(const vmtest::ScratchDir&)> files;  // beside t.obj
    std::string obj;                                       // t.obj
    int exitCode;
    std::string err;
    std::string images;               // the summary's line
    std::vector<std::string> chunks;  // the texture chunks of the saved file, in order
};

std::string materials(int count, const std::function<std::string(int)>& image)
{
    std::string mtl;
    for (int k = 0; k < count; ++k)
        mtl += "newmtl m" + std::to_string(k) + "\nmap_Kd " + image(k) + "\n";
    return mtl;
}

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";

void makeFifo(const vmtest::ScratchDir& dir, const std::string& name)
{
    ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0) << name;
}

TEST(SurfaceInfoTextures, MaterialsNamingOneFileShareItsImage)
{
    std::string manyNames = "mtllib";
    for (int k = 0; k < 2000; ++k)
        manyNames += k % 2 ? " t.mtl" : " ./t.mtl";
    const SharedCase cases[] = {
        {"ten materials of one JPEG",
         [](const vmtest::ScratchDir& dir) {
             dir.put("t.mtl", materials(10, [](int) { return "skin.jpg"; }));
             dir.put("skin.jpg", kJpeg);
         },
         "mtllib t.mtl\n" + kTriangle,
         0,
         "",
         "images 1",
         {"TxtrJPG_"}},
        {"one JPEG under four names",
         [](const vmtest::ScratchDir& dir) {
             dir.put("t.mtl", materials(4, [&](int k) {
                         const char* names[] = {"skin.jpg", "./skin.jpg", "sub/../skin.jpg",
                                                "linked.jpg"};
                         return std::string(names[k]);
                     }));
             dir.put("skin.jpg", kJpeg);
             dir.put("sub/");
             ASSERT_EQ(::link(dir.file("skin.jpg").c_str(), dir.file("linked.jpg").c_str()), 0);
         },
         "mtllib t.mtl\n" + kTriangle,
         0,
         "",
         "images 1",
         {"TxtrJPG_"}},
        {"a library named 2000 times",
         [](const vmtest::ScratchDir& dir) {
             dir.put("t.mtl", materials(10, [](int) { return "skin.jpg"; }));
             dir.put("skin.jpg", kJpeg);
         },
         manyNames + "\n" + kTriangle,
         0,
         "",
         "images 1",
         {"TxtrJPG_"}},
        {"two JPEG files",
         [](const vmtest::ScratchDir& dir) {
             dir.put("t.mtl", materials(4, [](int k) { return k % 2 ? "a.jpg" : "b.jpg"; }));
             dir.put("a.jpg", kJpeg);
             dir.put("b.jpg", kJfif201Jpeg);
         },
         "mtllib t.mtl\n" + kTriangle,
         0,
         "texture image ./b.jpg: Warning: unknown JFIF revision number 2.01\n",
         "images 2",
         {"TxtrJPG_", "TxtrJPGA"}},
        {"material library a FIFO",
         [](const vmtest::ScratchDir& dir) { makeFifo(dir, "t.mtl"); },
         "mtllib t.mtl\n" + kTriangle,
         1,
         kFailedLoad + "t.obj; reason given was \"could not open ./t.mtl: not a regular file\"\n",
         "",
         {}},
        {"material library a device",
         [](const vmtest::ScratchDir&) {},
         "mtllib /dev/zero\n" + kTriangle,
         1,
         kFailedLoad + "t.obj; reason given was \"could not open /dev/zero: not a regular file\"\n",
         "",
         {}},
        {"texture a FIFO",
         [](const vmtest::ScratchDir& dir) {
             dir.put("t.mtl", "newmtl skin\nmap_Kd t.fifo.png\n");
             makeFifo(dir, "t.fifo.png");
         },
         "mtllib t.mtl\n" + kTriangle,
         1,
         kFailedLoad + "t.obj; reason given was \"failed to read t.fifo.png: ./t.fifo.png is not a "
                       "regular file\"\n",
         "",
         {}},
        {"image of the file's own name a FIFO",
         [](const vmtest::ScratchDir& dir) { makeFifo(dir, "t.png"); },
         kTriangle,
         0,
         "",
         "images 0",
         {}},
    };
    for (const SharedCase& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        c.files(dir);
        dir.put("t.obj", c.obj);
        vmtest::RunResult r =
            vmtest::runProgram(kProgram, {"t.obj", "--save", "s.tom"}, dir.path(), {}, 20);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        if (c.exitCode != 0) {
            EXPECT_FALSE(dir.exists("s.tom"));
            continue;
        }
        EXPECT_NE(("\n" + r.out).find("\n" + c.images + "\n"), std::string::npos) << r.out;
        r = vmtest::runProgram(kTomInfo, {"s.tom"}, dir.path());
        std::vector<std::string> chunks;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Txtr", 0) == 0)
                chunks.push_back(line.substr(0, 8));
        EXPECT_EQ(chunks, c.chunks) << r.out;
    }
}

// A surface file, material library or texture image that cannot be opened is named with the
// system's reason, as saves name theirs; one the user may not read (mode 000) is tried as a user
// to whom that applies. Before, "could not open missing.obj" and "could not open ./t.mtl" said
// nothing of why, and an OBJ file saved as UTF-16 loaded as one of no triangles.
TEST(SurfaceInfoTexture, FilesThatDoNotOpenGiveTheSystemsReason)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    const std::string byMark =
        "the file is UTF-16 text (it starts with a UTF-16 byte-order mark), "
        "and only UTF-8 is read";
    std::string utf16Obj = "\xFF\xFE";
    for (const char c : std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"))
        utf16Obj += std::string(1, c) + '\0';
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string surface;
        std::string locked;  // a file made mode 000, "" for none
        std::string reason;
    } cases[] = {
        {"missing OBJ file",
         {},
         "missing.obj",
         "",
         "could not open missing.obj: No such file or directory"},
        {"OBJ file a folder",
         {{"f.obj/", ""}},
         "f.obj",
         "",
         "could not open f.obj: Is a directory"},
        {"OBJ file locked",
         {{"t.obj", kTriangle}},
         "t.obj",
         "t.obj",
         "could not open t.obj: Permission denied"},
        {"STL file locked",
         {{"t.stl", "solid\n"}},
         "t.stl",
         "t.stl",
         "failed to open t.stl for reading: Permission denied"},
        {"material library a folder",
         {{"t.obj", "mtllib t.mtl\n" + kTriangle}, {"t.mtl/", ""}},
         "t.obj",
         "",
         "could not open ./t.mtl: Is a directory"},
        {"material library locked",
         {{"t.obj", "mtllib t.mtl\n" + kTriangle}, {"t.mtl", "newmtl skin\n"}},
         "t.obj",
         "t.mtl",
         "could not open ./t.mtl: Permission denied"},
        {"texture image locked",
         {{"t.obj", "mtllib t.mtl\n" + kTriangle},
          {"t.mtl", "newmtl skin\nmap_Kd t.jpg\n"},
          {"t.jpg", kJpeg}},
         "t.obj",
         "t.jpg",
         "failed to read t.jpg: failed to open file for reading: Permission denied"},
        {"OBJ file in UTF-16", {{"t.obj", utf16Obj}}, "t.obj", "", byMark},
    };
    bool lockedLeftOut = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.locked.empty() && !user.available) {
            lockedLeftOut = true;
            continue;
        }
        vmtest::ScratchDir dir;
        for (const auto& [name, text] : c.files)
            dir.put(name, text);
        vmtest::RunResult r;
        if (c.locked.empty()) {
            r = vmtest::runProgram(kProgram, {c.surface}, dir.path());
        } else {
            std::filesystem::permissions(dir / c.locked, std::filesystem::perms::none);
            vmtest::openFoldersToEveryone(dir.path());
            r = vmtest::runProgramAs(user, kProgram, {c.surface}, dir.path());
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kFailedLoad + c.surface + "; reason given was \"" + c.reason + "\"\n");
    }
    if (lockedLeftOut)
        GTEST_SKIP() << "the files of mode 000 were not tried: " << user.why;
}

}  // namespace
