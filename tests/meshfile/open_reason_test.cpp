// Every file a mesh reader opens, and cannot, is named with the system's reason after the
// reader's own words: the surface file of each format, an OBJ file's material library and its
// texture image, each missing, a folder, or one the user may not read (mode 000, the test run as
// a user to whom that applies). Before, "could not open ./m.mtl" said nothing of why.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunAs.h"
#include "Scratch.h"
#include "camera/AppSurface.h"
#include "meshfile/AaopReader.h"
#include "meshfile/HalfEdgeIO.h"
#include "meshfile/ObjReader.h"
#include "meshfile/StlReader.h"
#include "meshfile/TsbReader.h"

namespace {

// What stands at the name opened.
enum class Kind { missing, folder, locked };

const char* reasonOf(Kind kind)
{
    switch (kind) {
        case Kind::missing:
            return "No such file or directory";
        case Kind::folder:
            return "Is a directory";
        default:
            return "Permission denied";
    }
}

using Reader = std::function<bool(const std::string& path, std::string& error)>;

struct OpenCase {
    const char* name;
    // The file the reader is given, and the one that cannot be opened (itself, or a file it
    // names), with the files beside it.
    std::string given, opened;
    std::vector<std::pair<std::string, std::string>> files;
    Reader read;
    // The message before the reason; '@' stands for the scratch folder.
    std::string message;
    // Only mode 000: a texture image that is missing or a folder has words of its own ("there
    // is no file", "is not a regular file").
    bool lockedOnly = false;
};

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";

// A reader of the file format: load on a fresh surface of type S.
template <class S>
Reader reading(bool (*load)(const std::string&, S*, std::string&))
{
    return [load](const std::string& path, std::string& error) {
        S s;
        return load(path, &s, error);
    };
}

std::vector<OpenCase> openCases()
{
    using Vorn::Surface;
    const Reader obj = [](const std::string& path, std::string& error) {
        Surface<double> s;
        return Vorn::loadOBJ(path, s, error);
    };
    const Reader tsb = [](const std::string& path, std::string& error) {
        Surface<float> s;
        return Vorn::loadTSB(path, s, error);
    };
    const Reader stl = reading(&Vorn::loadSTL<double>);
    const Reader binaryStl = reading(&Vorn::loadBinarySTL<float>);
    const Reader asciiStl = reading(&Vorn::loadAsciiSTL<float>);
    const Reader aaop = reading(&Vorn::loadAAOP<double>);
    const Reader heds = reading(&Vorn::loadHEDS<double>);
    return {
        {"OBJ", "a.obj", "a.obj", {}, obj, "could not open @/a.obj"},
        {"STL", "a.stl", "a.stl", {}, stl, "failed to open @/a.stl for reading"},
        {"binary STL", "a.stl", "a.stl", {}, binaryStl, "failed to open @/a.stl for reading"},
        {"ASCII STL", "a.stl", "a.stl", {}, asciiStl, "failed to open @/a.stl for reading"},
        {"AAOP", "a.aop", "a.aop", {}, aaop, "failed to open @/a.aop for reading"},
        {"TSB", "a.tsb", "a.tsb", {}, tsb, "could not open @/a.tsb"},
        {"HEDS", "a.heds", "a.heds", {}, heds, "failed to open \"@/a.heds\" for reading"},
        {"material library",
         "a.obj",
         "m.mtl",
         {{"a.obj", "mtllib m.mtl\n" + kTriangle}},
         obj,
         "could not open @/m.mtl"},
        // The image reader says only that the file did not open.
        {"texture image",
         "a.obj",
         "t.png",
         {{"a.obj", "mtllib m.mtl\n" + kTriangle}, {"m.mtl", "newmtl skin\nmap_Kd t.png\n"}},
         obj,
         "failed to read t.png: failed to open @/t.png",
         true},
    };
}

// Each case with each kind that applies to it.
std::vector<std::pair<int, Kind>> openRuns()
{
    std::vector<std::pair<int, Kind>> runs;
    const std::vector<OpenCase> cases = openCases();
    for (int i = 0; i < int(cases.size()); ++i)
        for (const Kind kind : {Kind::missing, Kind::folder, Kind::locked})
            if (kind == Kind::locked || !cases[std::size_t(i)].lockedOnly)
                runs.emplace_back(i, kind);
    return runs;
}

class OpenReason : public ::testing::TestWithParam<std::pair<int, Kind>> {};

TEST_P(OpenReason, FollowsTheMessage)
{
    const OpenCase c = openCases()[std::size_t(GetParam().first)];
    const Kind kind = GetParam().second;
    SCOPED_TRACE(std::string(c.name) + ", " + reasonOf(kind));
    const vmtest::PlainUser user = vmtest::plainUser();
    if (kind == Kind::locked && !user.available)
        GTEST_SKIP() << user.why;
    vmtest::ScratchDir dir;
    for (const auto& [name, text] : c.files)
        dir.put(name, text);
    if (kind == Kind::folder)
        dir.put(c.opened + "/");
    if (kind == Kind::locked) {
        dir.put(c.opened, "locked");
        std::filesystem::permissions(dir / c.opened, std::filesystem::perms::none);
        vmtest::openFoldersToEveryone(dir.path());
    }
    std::string expected = c.message + ": " + reasonOf(kind);
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
        expected.replace(at, 1, dir.path().string());
    if (kind != Kind::locked) {
        std::string error;
        EXPECT_FALSE(c.read(dir.file(c.given), error));
        EXPECT_EQ(error, expected);
        return;
    }
    // The reader runs in a child, as a user to whom mode 000 applies; its exit code says whether
    // the message was the one expected, and a wrong one is written on standard error.
    const int result = vmtest::runAs(user, [&] {
        std::string error;
        const bool ok = c.read(dir.file(c.given), error);
        if (ok || error != expected)
            std::fprintf(stderr, "%s\n", error.c_str());
        return !ok && error == expected ? 0 : 1;
    });
    EXPECT_EQ(result, 0) << "expected " << expected;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenReason, ::testing::ValuesIn(openRuns()));

}  // namespace
