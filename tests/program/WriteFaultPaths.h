#pragma once
// The save paths every write-fault sweep runs: each program's saves, the files they read and
// what stood at their outputs before, the exit code a failed file calls for, and the report of the
// platform's write seam (platform/FileWrites.h, VIEWMINT_WRITE_FAULT) that says which operation
// wrote which file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileAccess.h"
#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "SweepDepth.h"
#include "SyscallTrace.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"

namespace writefault {

namespace fs = std::filesystem;
using vmtest::filesUnder;

using Files = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kStandardOutput[] = "standard output";

// One line of the counting run's report.
struct Operation {
    std::string kind;  // write, close, rename
    long long end = -1;
    std::string name;  // the file as opened, "fd 1" for standard output
    std::string to;    // a rename's new name
};

inline std::vector<Operation> readOperations(const std::string& report)
{
    std::vector<Operation> ops;
    for (const std::string& line : vmtest::textLines(report)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        Operation op;
        op.kind = fields.at(0);
        if (op.kind == "write") {
            op.end = std::stoll(fields.at(1));
            op.name = fields.at(2);
        } else if (op.kind == "close") {
            op.name = fields.at(1);
        } else {
            op.name = fields.at(1);
            op.to = fields.at(2);
        }
        ops.push_back(op);
    }
    return ops;
}

// The file an operation is about, by the name it ends up with: a temporary file's writes and
// close belong to the name it is renamed to. "./out.obj" is "out.obj".
inline std::string targetOf(const std::vector<Operation>& ops, const Operation& op)
{
    const auto normal = [](const std::string& name) {
        return fs::path(name).lexically_normal().string();
    };
    if (op.kind == "rename")
        return normal(op.to);
    if (op.name == "fd 1")
        return kStandardOutput;
    for (const Operation& r : ops) {
        if (r.kind == "rename" && r.name == op.name)
            return normal(r.to);
        // A file written in a folder that took its name whole.
        if (r.kind == "rename" && op.name.rfind(r.name + "/", 0) == 0)
            return normal(r.to + op.name.substr(r.name.size()));
    }
    return normal(op.name);
}

// Each operation's group for the sweep's depth: the file it writes and its kind.
inline std::vector<std::string> groupsOf(const std::vector<Operation>& ops)
{
    std::vector<std::string> groups;
    for (const Operation& op : ops)
        groups.push_back(targetOf(ops, op) + " " + op.kind);
    return groups;
}

inline std::size_t linesWithBoth(const std::string& text, const std::string& a,
                                 const std::string& b)
{
    std::size_t n = 0;
    for (const std::string& line : vmtest::textLines(text))
        n += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    return n;
}

struct SavePath {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    Files inputs;
    // What some of the files the run writes held before it, for the runs that keep them.
    Files earlier;
    // The exit code of a run whose file of this name failed.
    std::function<int(const std::string& file)> exitCode;
    std::string log;            // the -l log, where there is one
    bool allOrNothing = false;  // one file (or standard output) failing leaves none of the others
    // Standard output is what the program makes (a tool's), not its console (viewmint's).
    bool printsOutput = true;
    // Whether content is a whole file at target other than the one the run without a fault
    // wrote (viewmint's record, which leaves out a picture that failed).
    std::function<bool(const std::string& target, const std::string& content,
                       const std::string& faultless)>
        otherWhole;
    // The file whose save a scratch file serves (one the run writes and removes again, outside
    // its folder): a fault there fails that file.
    std::string scratchFor;
};

inline void PrintTo(const SavePath& p, std::ostream* os)
{
    *os << p.name;
}

// The sample capture viewmint runs on, and whose surface tom-info and surface-thumbnail read:
// made once.
inline Files sampleCapture()
{
    static const Files files = [] {
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "cap", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"},
            dir.path());
        if (r.exitCode != 0)
            throw std::runtime_error("no sample capture: " + r.err);
        Files out;
        for (const auto& [rel, content] : filesUnder(dir.path()))
            out.emplace_back(rel, content);
        return out;
    }();
    return files;
}

inline std::string captureFile(const std::string& rel)
{
    for (const auto& [name, content] : sampleCapture())
        if (name == rel)
            return content;
    throw std::runtime_error("no " + rel + " in the sample capture");
}

// A tetrahedron whose faces take a 4 x 4 PNG texture.
inline Files texturedTetrahedron()
{
    unsigned char rgb[4 * 4 * 3];
    for (unsigned i = 0; i < sizeof rgb; ++i)
        rgb[i] = static_cast<unsigned char>(i * 37);
    std::vector<unsigned char> png;
    std::string error;
    if (!encodePngMemory(&png, rgb, 4, 4, kCodeRGB8, &error, 3))
        throw std::runtime_error(error);
    return {{"t.obj",
             "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvt 1 0\n"
             "vt 0 1\nusemtl skin\nf 1/1 3/3 2/2\nf 1/1 2/2 4/3\nf 1/1 4/3 3/3\n"
             "f 2/2 3/3 4/1\n"},
            {"t.mtl", "newmtl skin\nmap_Kd t.png\n"},
            {"t.png", std::string(png.begin(), png.end())}};
}

// A picture not written fails the run (1), and so does a standard output that could not take its
// lines; an orientation file or the record not written ends it with 2; a log not written leaves
// it as it would have ended.
inline int viewmintExit(const std::string& file)
{
    return file == "cap/IMG_0001.jpg" || file == kStandardOutput ? 1 : file == "log.txt" ? 0 : 2;
}

// The record of a run whose picture failed: the same lines, the picture left out.
inline bool recordWithoutThePicture(const std::string& target, const std::string& content,
                                    const std::string& faultless)
{
    const std::string listed = " IMG_0001.jpg\n";
    const std::size_t at = faultless.rfind(listed);
    return target == "cap/derived-2d-images" && at != std::string::npos &&
           content == faultless.substr(0, at) + "\n";
}

inline SavePath savePath(std::string name, std::string program, std::vector<std::string> args,
                         Files inputs, Files earlier,
                         std::function<int(const std::string&)> exitCode)
{
    SavePath p;
    p.name = std::move(name);
    p.program = std::move(program);
    p.args = std::move(args);
    p.inputs = std::move(inputs);
    p.earlier = std::move(earlier);
    p.exitCode = std::move(exitCode);
    return p;
}

inline std::vector<SavePath> savePaths()
{
    const auto tool = [](const std::string&) { return 1; };
    const Files viewmintEarlier = {{"cap/IMG_0001.jpg", "earlier picture"},
                                   {"cap/IMG_0001.jpg.info", "earlier orientation"},
                                   {"cap/derived-2d-images", "earlier record"}};
    const std::string subject = captureFile("cap/subject.tom");
    SavePath viewmint = savePath("Viewmint", VIEWMINT_PROGRAM, {"-3d", "cap/subject.tom"},
                                 sampleCapture(), viewmintEarlier, viewmintExit);
    viewmint.otherWhole = recordWithoutThePicture;
    SavePath viewmintLog = viewmint;
    viewmintLog.name = "ViewmintLog";
    viewmintLog.args = {"-l", "log.txt", "-3d", "cap/subject.tom"};
    viewmintLog.log = "log.txt";
    viewmintLog.printsOutput = false;
    SavePath sampleCapture = savePath(
        "SampleCapture", SAMPLE_CAPTURE_PROGRAM,
        {"--out", "c", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"}, {},
        {}, tool);
    sampleCapture.allOrNothing = true;
    // Into a folder that holds a file of the user and, for the runs that keep earlier files, an
    // earlier "context" and "subject.tom": each file takes its name apart, the earlier ones kept
    // under a second name until all have theirs.
    SavePath sampleCaptureIntoAFolder = sampleCapture;
    sampleCaptureIntoAFolder.name = "SampleCaptureIntoAFolder";
    sampleCaptureIntoAFolder.inputs = {{"c/notes.txt", "the user's\n"}};
    sampleCaptureIntoAFolder.earlier = {{"c/context", "earlier context\n"},
                                        {"c/subject.tom", "earlier surface"}};
    std::vector<SavePath> paths = {
        viewmint,
        viewmintLog,
        savePath("SurfaceInfoSave", SURFACE_INFO_PROGRAM,
                 {"t.obj", "--save", "s.tom", "--thumbnail-type", "1"}, texturedTetrahedron(),
                 {{"s.tom", "earlier surface"}}, tool),
        savePath("TomInfoCopy", TOM_INFO_PROGRAM, {"--copy", "in.tom", "out.tom"},
                 {{"in.tom", subject}}, {{"out.tom", "earlier copy"}}, tool),
        sampleCapture,
        sampleCaptureIntoAFolder,
    };
    // Each texture kind a save encodes, with each thumbnail kind.
    for (const auto& [texture, thumbnail] : std::vector<std::pair<std::string, std::string>>{
             {"0", "2"}, {"1", "0"}, {"2", "1"}, {"3", "2"}}) {
        SavePath p = savePath(
            "SurfaceInfoSaveTexture" + texture, SURFACE_INFO_PROGRAM,
            {"t.obj", "--save", "s.tom", "--texture-type", texture, "--thumbnail-type", thumbnail},
            texturedTetrahedron(), {{"s.tom", "earlier surface"}}, tool);
        p.scratchFor = "s.tom";
        paths.push_back(p);
    }
    // Every format surface-thumbnail writes, the picture rendered anew (an RGB or, for .png, an
    // RGBA image) and the one the file holds.
    for (const char* ending : {"png", "jpg", "jpeg", "ppm", "pgm", "bmp", "tga", "tif", "tiff"}) {
        const std::string output = std::string("view.") + ending;
        paths.push_back(savePath("SurfaceThumbnail_" + std::string(ending),
                                 SURFACE_THUMBNAIL_PROGRAM, {"-generate", "in.tom", output},
                                 {{"in.tom", subject}}, {{output, "earlier picture"}}, tool));
    }
    return paths;
}

// Every save function of the library (library-save --list) as a path of its own, one process
// each: those no program reaches, and the programs' own.
inline std::vector<SavePath> librarySavePaths()
{
    const vmtest::ScratchDir listing;
    const vmtest::RunResult list =
        vmtest::runProgram(LIBRARY_SAVE_PROGRAM, {"--list"}, listing.path());
    if (list.exitCode != 0)
        throw std::runtime_error("no list of the library's saves: " + list.err);
    Files inputs = texturedTetrahedron();
    inputs.emplace_back("big.bin", std::string(200000, 'b'));
    std::vector<SavePath> paths;
    for (const std::string& kind : vmtest::textLines(list.out)) {
        std::string name = "Library_";
        for (const char ch : kind)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        paths.push_back(savePath(name, LIBRARY_SAVE_PROGRAM, {kind}, inputs, {},
                                 [](const std::string&) { return 1; }));
    }
    return paths;
}

// The programs' save paths and the library's.
inline std::vector<SavePath> everySavePath()
{
    std::vector<SavePath> paths = savePaths();
    for (SavePath& p : librarySavePaths())
        paths.push_back(std::move(p));
    return paths;
}

// everySavePath as a run takes it (vmtest::caseTaken): under the sanitizers a part of each
// program's paths.
inline std::vector<SavePath> takenSavePaths()
{
    std::map<std::string, std::size_t> seen;
    std::vector<SavePath> taken;
    for (SavePath& p : everySavePath())
        if (vmtest::caseTaken(seen[p.program]++))
            taken.push_back(std::move(p));
    return taken;
}

// Every program users run, each with a run that prints on standard output: the save paths, and
// a run of each program that saves nothing. The tests that run every program (a closed standard
// descriptor, a pipe whose reader has gone) take them from here, and one checks that it names
// every program the build makes.
inline std::vector<SavePath> programRuns()
{
    const auto tool = [](const std::string&) { return 1; };
    std::vector<SavePath> runs = savePaths();
    // -check ends its line only after the consistency check; -loop prints a second line.
    runs.push_back(savePath("SurfaceStats", SURFACE_STATS_PROGRAM,
                            {"-check", "-loop", "1,2,3", "t.obj"}, {texturedTetrahedron().front()},
                            {}, tool));
    runs.push_back(
        savePath("GridLab", GRID_LAB_PROGRAM, {"fill-holes", "4", "1,1,3,3"}, {}, {}, tool));
    return runs;
}

inline vmtest::RunResult runIn(const SavePath& p, const vmtest::ScratchDir& dir, const Files& files,
                               const std::string& fault)
{
    for (const auto& [rel, content] : files)
        dir.put(rel, content);
    // OpenMP's idle threads wait without spinning: most of a run this short would go to them.
    return vmtest::runProgram(p.program, p.args, dir.path(),
                              {{"VIEWMINT_WRITE_FAULT", fault}, {"OMP_WAIT_POLICY", "passive"}});
}

// Every file the run left that was not there before is one the report shows written through
// the seam, to its last byte; so is what the program printed on standard output.
inline void expectEveryByteThroughTheSeam(const std::vector<Operation>& ops,
                                          const std::map<std::string, std::string>& written,
                                          const std::string& output)
{
    std::map<std::string, long long> ends;
    for (const Operation& op : ops)
        if (op.kind == "write") {
            long long& end = ends[targetOf(ops, op)];
            end = std::max(end, op.end);
        }
    for (const auto& [rel, content] : written)
        EXPECT_EQ(ends.count(rel) ? ends[rel] : -1, (long long)content.size())
            << rel << " written past the seam";
    if (!output.empty()) {
        EXPECT_EQ(ends[kStandardOutput], (long long)output.size());
    }
}

// What the counting run found: the operations, the files the path wrote (by their final names)
// and their whole contents, and what it printed.
struct Counted {
    std::vector<Operation> ops;
    std::map<std::string, std::string> written;
    std::set<std::string> targets;  // every file written, standard output aside
    std::string out;
};

// The outputs of a path: the faultless run's files, by their names relative to the run's folder.
inline Counted countOutputs(const SavePath& p)
{
    vmtest::ScratchDir reportDir;
    const std::string report = reportDir.file("operations");
    vmtest::ScratchDir whole;
    const vmtest::RunResult counted = runIn(p, whole, p.inputs, "count:" + report);
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    Counted c;
    c.ops = readOperations(vmtest::readWholeFile(report));
    c.written = filesUnder(whole.path());
    for (const auto& [rel, content] : p.inputs)
        c.written.erase(rel);
    for (const auto& [rel, content] : c.written)
        c.targets.insert(rel);
    c.out = counted.out;
    return c;
}

// An earlier file may stand at every output but a capture's raw images (a folder that holds raws
// is refused).
inline bool mayStandBefore(const std::string& target)
{
    return !target.ends_with(".CR2");
}

// Whether a counted save gives its files their names by a rename, as the programs' saves do,
// rather than writing a file where it is (an open the system follows links for).
inline bool renames(const Counted& c)
{
    return std::any_of(c.ops.begin(), c.ops.end(),
                       [](const Operation& op) { return op.kind == "rename"; });
}

// Whether text names rel (a path relative to the run's folder, or its end of an absolute one):
// not as a part of a longer name.
inline bool namesPath(const std::string& text, const std::string& rel)
{
    const auto nameChar = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-';
    };
    for (std::size_t at = text.find(rel); at != std::string::npos; at = text.find(rel, at + 1)) {
        const std::size_t end = at + rel.size();
        if ((at == 0 || (!nameChar(text[at - 1]) && text[at - 1] != '.')) &&
            (end == text.size() || !nameChar(text[end])))
            return true;
    }
    return false;
}

struct Fault {
    int error;
    const char* name;
    bool keepsEarlier;  // the run starts with the earlier files at their names
};

}  // namespace writefault
