// Every program's saves with each of their writes, closes and renames failing in turn, as a full
// disk, a file-size limit or a failing device would have them fail (ENOSPC, EFBIG, EIO): viewmint's
// JPEG, orientation file, record, -l log and standard output, surface-info --save with each
// texture and thumbnail kind, tom-info --copy, make-sample-capture, surface-thumbnail in each
// format it writes, and a tool's standard output. The library's save functions that no program
// reaches, or reaches only for one kind, run the same way through library-save, one per process.
//
// The faults come from the platform's write seam (platform/FileWrites.h, VIEWMINT_WRITE_FAULT):
// every file the programs write passes through it, which the counting run of each path checks
// byte by byte. For each k up to the path's number of operations the run must end with the exit
// code the failing file calls for, say in one line which file failed and the system's reason,
// leave no partial file under its name (nor any temporary file), and keep what the name held
// before; every other file it leaves is whole. The errors take turns from one k to the next, so
// that each shows on every kind of operation of a file and the sweep stays one run per k: ENOSPC
// and EIO with earlier files at every name, EFBIG without.
//
// A log that cannot be written keeps the run going with the exit code it would have had: its
// "errno = " line and one line naming the log with the system's reason on the console, and every
// line the log would have held in the log or on the console. No other file's failure says
// "errno = ": its one line names the file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "SyscallTrace.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"

namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

const char kStandardOutput[] = "standard output";

// One line of the counting run's report.
struct Operation {
    std::string kind;  // write, close, rename
    long long end = -1;
    std::string name;  // the file as opened, "fd 1" for standard output
    std::string to;    // a rename's new name
};

std::vector<Operation> readOperations(const std::string& report)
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
std::string targetOf(const std::vector<Operation>& ops, const Operation& op)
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

using vmtest::filesUnder;

std::size_t linesWithBoth(const std::string& text, const std::string& a, const std::string& b)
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

void PrintTo(const SavePath& p, std::ostream* os)
{
    *os << p.name;
}

class WriteFaults : public testing::TestWithParam<SavePath> {};

// The sample capture viewmint runs on, and whose surface tom-info and surface-thumbnail read:
// made once.
Files sampleCapture()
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

std::string captureFile(const std::string& rel)
{
    for (const auto& [name, content] : sampleCapture())
        if (name == rel)
            return content;
    throw std::runtime_error("no " + rel + " in the sample capture");
}

// A tetrahedron whose faces take a 4 x 4 PNG texture.
Files texturedTetrahedron()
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
int viewmintExit(const std::string& file)
{
    return file == "cap/IMG_0001.jpg" || file == kStandardOutput ? 1 : file == "log.txt" ? 0 : 2;
}

// The record of a run whose picture failed: the same lines, the picture left out.
bool recordWithoutThePicture(const std::string& target, const std::string& content,
                             const std::string& faultless)
{
    const std::string listed = " IMG_0001.jpg\n";
    const std::size_t at = faultless.rfind(listed);
    return target == "cap/derived-2d-images" && at != std::string::npos &&
           content == faultless.substr(0, at) + "\n";
}

SavePath savePath(std::string name, std::string program, std::vector<std::string> args,
                  Files inputs, Files earlier, std::function<int(const std::string&)> exitCode)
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

std::vector<SavePath> savePaths()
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

vmtest::RunResult runIn(const SavePath& p, const vmtest::ScratchDir& dir, const Files& files,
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
void expectEveryByteThroughTheSeam(const std::vector<Operation>& ops,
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
// and their whole contents.
struct Counted {
    std::vector<Operation> ops;
    std::map<std::string, std::string> written;
    std::set<std::string> targets;  // every file written, standard output aside
};

struct Fault {
    int error;
    const char* name;
    bool keepsEarlier;  // the run starts with the earlier files at their names
};

// The run with operation k failing by fault.
void expectFaultHandled(const SavePath& p, const Counted& c, std::size_t k, const Fault& fault)
{
    std::string failing = targetOf(c.ops, c.ops[k - 1]);
    if (!p.scratchFor.empty() && failing != kStandardOutput && failing != p.log &&
        !c.written.count(failing))
        failing = p.scratchFor;
    // The seam's failures say that they are its own.
    const std::string reason =
        std::strerror(fault.error) + std::string(" (injected by VIEWMINT_WRITE_FAULT)");
    SCOPED_TRACE("operation " + std::to_string(k) + " (" + c.ops[k - 1].kind + " of " + failing +
                 ") failing with \"" + reason + "\"");
    vmtest::ScratchDir dir;
    Files files = p.inputs;
    if (fault.keepsEarlier)
        files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::map<std::string, std::string> before(files.begin(), files.end());
    const vmtest::RunResult r = runIn(p, dir, files, std::to_string(k) + ":" + fault.name);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, p.exitCode(failing)) << r.err;

    // One line with the file and the system's reason, on the console or in the log.
    const std::string console = r.out + r.err;
    const std::string log = p.log.empty() ? std::string() : dir.read(p.log);
    if (failing == p.log) {
        EXPECT_EQ(linesWithBoth(console, "errno = " + std::to_string(fault.error), ""), 1u)
            << console;
        EXPECT_EQ(linesWithBoth(console, p.log, reason), 1u) << console;
        for (const std::string& line : vmtest::textLines(c.written.at(p.log)))
            EXPECT_TRUE(log.find(line) != std::string::npos ||
                        console.find(line) != std::string::npos)
                << "lost: " << line;
    } else {
        EXPECT_EQ(linesWithBoth(console + log, failing, reason), 1u) << console << log;
        EXPECT_EQ(linesWithBoth(console + log, "errno = ", ""), 0u) << console << log;
    }

    // Each file the path writes: the failing one as it was before, every other one as it was or
    // whole (none at all for a path that writes all its files or none); no temporary file.
    const std::map<std::string, std::string> after = filesUnder(dir.path());
    for (const std::string& target : c.targets) {
        // The log is checked above; a scratch file is none of the run's files.
        if (target == p.log || !c.written.count(target))
            continue;
        const auto now = after.find(target);
        const auto earlier = before.find(target);
        const bool asBefore = earlier == before.end()
                                  ? now == after.end()
                                  : now != after.end() && now->second == earlier->second;
        const std::string& faultless = c.written.at(target);
        const bool whole =
            now != after.end() && (now->second == faultless ||
                                   (p.otherWhole && p.otherWhole(target, now->second, faultless)));
        if (target == failing || p.allOrNothing)
            EXPECT_TRUE(asBefore) << target;
        else
            EXPECT_TRUE(asBefore || whole) << target;
    }
    for (const auto& [rel, content] : after)
        EXPECT_EQ(fs::path(rel).filename().string().rfind(".vm-", 0), std::string::npos)
            << "left behind: " << rel;
}

TEST_P(WriteFaults, EveryWriteFailingInTurn)
{
    const SavePath& p = GetParam();
    vmtest::ScratchDir reportDir;
    const std::string report = reportDir.file("operations");

    // The counting run: what the path writes, and in which operations.
    vmtest::ScratchDir whole;
    const vmtest::RunResult counted = runIn(p, whole, p.inputs, "count:" + report);
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    Counted c;
    c.ops = readOperations(vmtest::readWholeFile(report));
    ASSERT_FALSE(c.ops.empty());
    c.written = filesUnder(whole.path());
    for (const auto& [rel, content] : p.inputs)
        c.written.erase(rel);
    expectEveryByteThroughTheSeam(c.ops, c.written, p.printsOutput ? counted.out : std::string());
    for (const Operation& op : c.ops)
        if (targetOf(c.ops, op) != kStandardOutput &&
            !fs::is_directory(whole / targetOf(c.ops, op)))
            c.targets.insert(targetOf(c.ops, op));  // a folder that took its name whole aside

    const Fault faults[] = {{ENOSPC, "ENOSPC", true}, {EFBIG, "EFBIG", false}, {EIO, "EIO", true}};
    for (std::size_t k = 1; k <= c.ops.size(); ++k)
        expectFaultHandled(p, c, k, faults[k % std::size(faults)]);
}

// A standard output whose reader has gone (`| head -1`) is one that cannot take what is printed,
// as a full disk is: the run ends as it ends with standard output on /dev/full (its exit code, the
// files it leaves), never by SIGPIPE, and says it once with the system's reason where it printed
// anything.
TEST_P(WriteFaults, ClosedPipeIsAStandardOutputThatFails)
{
    const SavePath& p = GetParam();
    Files files = p.inputs;
    files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::vector<std::pair<std::string, std::string>> env = {{"VIEWMINT_WRITE_FAULT", ""},
                                                                  {"OMP_WAIT_POLICY", "passive"}};
    vmtest::ScratchDir printed, full, closed;
    for (const vmtest::ScratchDir* dir : {&printed, &full, &closed})
        for (const auto& [rel, content] : files)
            dir->put(rel, content);
    const vmtest::RunResult faultless = vmtest::runProgram(p.program, p.args, printed.path(), env);
    ASSERT_EQ(faultless.exitCode, 0) << faultless.err;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const vmtest::RunResult onFullDisk = vmtest::runProgram("/bin/sh", args, full.path(), env);
    const vmtest::RunResult r = vmtest::runIntoClosedPipe(p.program, p.args, closed.path(), env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, onFullDisk.exitCode) << r.err;
    const std::size_t told =
        linesWithBoth(r.err, "failed to write standard output; reason given was", "Broken pipe");
    if (faultless.out.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(told, 0u) << r.err;
    } else {
        EXPECT_EQ(r.exitCode, p.exitCode(kStandardOutput)) << r.err;
        EXPECT_EQ(told, 1u) << r.err;
    }
    const std::map<std::string, std::string> left = filesUnder(closed.path()),
                                             leftOnFullDisk = filesUnder(full.path());
    for (const auto& [rel, content] : leftOnFullDisk) {
        EXPECT_TRUE(left.count(rel) && left.at(rel) == content) << rel << " differs";
    }
    for (const auto& [rel, content] : left) {
        EXPECT_TRUE(leftOnFullDisk.count(rel)) << rel << " left only with the pipe";
    }
    EXPECT_EQ(vmtest::temporariesUnder(closed.path()), std::vector<std::string>{});
}

// A caught signal (SIGINT, SIGTERM, SIGHUP) or one that ends the process outright (viewmint)
// after the last name is given, at each call that touches a name or a file from that rename on
// (strace's signal injection at the k-th call of the main thread, found from a run without it):
// the run ends by the signal, leaving every file of the run whole (a set of files named together
// is whole or, when the signal came with its renames, all as before) and no temporary.
TEST_P(WriteFaults, SignalAfterTheNamesLeavesTheRunWhole)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    Files files = p.inputs;
    files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::map<std::string, std::string> before(files.begin(), files.end());
    const std::vector<std::pair<std::string, std::string>> env = {{"VIEWMINT_WRITE_FAULT", ""},
                                                                  {"OMP_WAIT_POLICY", "passive"}};
    vmtest::ScratchDir counting;
    for (const auto& [rel, content] : files)
        counting.put(rel, content);
    vmtest::RunResult faultless;
    const std::vector<vmtest::TracedCall> calls = vmtest::tracedCalls(
        p.program, p.args, counting.path(),
        "rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,close,fsync,fdatasync", env,
        &faultless);
    ASSERT_EQ(faultless.exitCode, 0) << faultless.err;
    std::map<std::string, std::string> whole = filesUnder(counting.path());
    for (const auto& [rel, content] : p.inputs)
        whole.erase(rel);
    whole.erase(p.log);  // a log a signal cut short is no file replaced
    std::size_t lastRename = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name.rfind("rename", 0) == 0)
            lastRename = i;
    ASSERT_LT(lastRename, calls.size()) << "no rename on the main thread";

    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    for (std::size_t i = lastRename; i < calls.size(); ++i) {
        const int signal = kSignals[i % std::size(kSignals)];
        const std::string injection =
            vmtest::injectionAt(calls, i, "signal=" + std::to_string(signal));
        SCOPED_TRACE(injection + " (" + calls[i].line + ")");
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : files)
            dir.put(rel, content);
        const vmtest::RunResult r =
            vmtest::runUnderStrace(p.program, p.args, dir.path(), {"-e", injection}, env);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, -1) << "not ended by the signal: " << r.err;
        const std::map<std::string, std::string> after = filesUnder(dir.path());
        std::size_t asBefore = 0, wholeNow = 0;
        for (const auto& [target, content] : whole) {
            const auto now = after.find(target);
            const auto earlier = before.find(target);
            const bool kept = earlier == before.end()
                                  ? now == after.end()
                                  : now != after.end() && now->second == earlier->second;
            asBefore += kept;
            wholeNow += now != after.end() && now->second == content;
            if (!p.allOrNothing) {
                EXPECT_TRUE(now != after.end() && now->second == content) << target << " not whole";
            }
        }
        if (p.allOrNothing) {
            EXPECT_TRUE(asBefore == whole.size() || wholeNow == whole.size())
                << asBefore << " files as before, " << wholeNow << " whole, of " << whole.size();
        }
        EXPECT_EQ(vmtest::temporariesUnder(dir.path()), std::vector<std::string>{});
    }
}

// One library save: the counting run's every byte through the seam, then each operation failing
// in turn fails the save (exit 1 with the function's reason), with no "errno = " line and no
// temporary file left.
void sweepLibrarySave(const std::string& kind, const Files& inputs)
{
    SCOPED_TRACE(kind);
    const auto run = [&](const vmtest::ScratchDir& dir, const std::string& fault) {
        for (const auto& [rel, content] : inputs)
            dir.put(rel, content);
        return vmtest::runProgram(
            LIBRARY_SAVE_PROGRAM, {kind}, dir.path(),
            {{"VIEWMINT_WRITE_FAULT", fault}, {"OMP_WAIT_POLICY", "passive"}});
    };
    vmtest::ScratchDir reportDir;
    const std::string report = reportDir.file("operations");
    vmtest::ScratchDir whole;
    const vmtest::RunResult counted = run(whole, "count:" + report);
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    const std::vector<Operation> ops = readOperations(vmtest::readWholeFile(report));
    std::map<std::string, std::string> written = filesUnder(whole.path());
    for (const auto& [rel, content] : inputs)
        written.erase(rel);
    ASSERT_FALSE(written.empty());
    expectEveryByteThroughTheSeam(ops, written, std::string());
    const Fault faults[] = {{ENOSPC, "ENOSPC", true}, {EFBIG, "EFBIG", false}, {EIO, "EIO", true}};
    for (std::size_t k = 1; k <= ops.size(); ++k) {
        const Fault& fault = faults[k % std::size(faults)];
        SCOPED_TRACE("operation " + std::to_string(k) + " (" + ops[k - 1].kind + " of " +
                     targetOf(ops, ops[k - 1]) + ") failing with " + fault.name);
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = run(dir, std::to_string(k) + ":" + fault.name);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "failed: ", ""), 1u) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "errno = ", ""), 0u) << r.err;
        for (const auto& [rel, content] : filesUnder(dir.path()))
            EXPECT_EQ(fs::path(rel).filename().string().rfind(".vm-", 0), std::string::npos)
                << "left behind: " << rel;
    }
}

// The library's save functions, each in processes of its own (library-save), the programs'
// included: every writer, whether a program reaches it or not.
TEST(LibrarySaveFaults, EveryWriteFailingInTurnFailsTheSave)
{
    const vmtest::ScratchDir listing;
    const vmtest::RunResult list =
        vmtest::runProgram(LIBRARY_SAVE_PROGRAM, {"--list"}, listing.path());
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::vector<std::string> kinds = vmtest::textLines(list.out);
    ASSERT_FALSE(kinds.empty());
    Files inputs = texturedTetrahedron();
    inputs.emplace_back("big.bin", std::string(200000, 'b'));
    for (const std::string& kind : kinds)
        sweepLibrarySave(kind, inputs);
}

// viewmint's lines to a standard output that takes nothing (a full disk): told once on standard
// error with the system's reason, and a run that would have ended 0 ends 1, as the tools end; a
// run that failed keeps its code.
TEST(ViewmintStandardOutput, FullStandardOutputIsToldOnce)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string told =
        "viewmint: failed to write standard output; reason given was \"No space left on device\"";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::size_t toldLines;  // 0 where the run prints nothing on standard output
    };
    // A condition evaluated prints its line on standard output.
    const Case cases[] = {
        {"Version", {"-version"}, 1, 1},
        {"Help", {"-help"}, 1, 1},
        {"Surface", {"-3d", "cap/subject.tom"}, 1, 1},
        {"Folder", {"-cf", "cap"}, 1, 1},
        {"FailedRun", {"-if", "defined", "X", "-fi", "-cf", "nothere"}, 1, 1},
        {"BadOption", {"-if", "defined", "X", "-fi", "-bogus"}, 3, 1},
        {"NothingPrinted", {"-cf", "nothere"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : sampleCapture())
            dir.put(rel, content);
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", VIEWMINT_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vmtest::RunResult r = vmtest::runProgram("/bin/sh", args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, told, ""), c.toldLines) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "errno = ", ""), 0u) << r.err;
    }
}

// ----- what each output lets others do, and its way to the disk ---------------------------------
//
// The same paths once more, each run under strace (its creations, renames, fsyncs and mode
// changes traced): every temporary file is created with mode 0600 and every folder of
// temporaries 0700, whatever the umask; every output that takes its name by a rename has its mode
// and is forced to the disk before the rename, and its folder after it; an output that is a
// symbolic link is written through, and the file it leads to keeps its mode, POSIX ACL, user.*
// attribute, owner and group; as root, a file of a group the plain user ("nobody") is not in
// lets no one do more than before; a new output has what a plain creation in its folder gives.
// Then every fsync failing in turn fails the save as a failed write does.

// The outputs of a path: the faultless run's files, by their names relative to the run's folder.
Counted countOutputs(const SavePath& p)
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
    return c;
}

// An earlier file may stand at every output but a capture's raw images (a folder that holds raws
// is refused).
bool mayStandBefore(const std::string& target)
{
    return !target.ends_with(".CR2");
}

// Everything under root, absolute, folders included.
std::set<std::string> pathsUnder(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert(e.path().string());
    return paths;
}

bool isTemporary(const fs::path& root, const std::string& path)
{
    for (const auto& part : fs::path(path).lexically_relative(root))
        if (part.string().rfind(".vm-", 0) == 0)
            return true;
    return false;
}

// The name a traced call makes (open with O_CREAT, creat, mkdir), with the mode it asks for and
// whether it is a folder; false for any other call.
bool creation(const vmtest::TracedCall& call, const fs::path& cwd, std::string& path,
              std::string& mode, bool& folder)
{
    const auto take = [&](std::size_t name, std::size_t flags, std::size_t m) {
        if (call.result < 0 || call.args.size() <= m ||
            (flags < call.args.size() && call.args[flags].find("O_CREAT") == std::string::npos))
            return false;
        path = call.path(name, cwd);
        mode = call.args[m];
        return true;
    };
    folder = call.name == "mkdir" || call.name == "mkdirat";
    if (call.name == "open")
        return take(0, 1, 2);
    if (call.name == "openat")
        return take(1, 2, 3);
    if (call.name == "creat")
        return take(0, 99, 1);
    if (call.name == "mkdir")
        return take(0, 99, 1);
    if (call.name == "mkdirat")
        return take(1, 99, 2);
    return false;
}

// A rename of the trace: from, to (absolute); false for any other call or a failed one.
bool renaming(const vmtest::TracedCall& call, const fs::path& cwd, std::string& from,
              std::string& to)
{
    if (call.result != 0)
        return false;
    if (call.name == "rename") {
        from = call.path(0, cwd);
        to = call.path(1, cwd);
        return true;
    }
    if (call.name == "renameat" || call.name == "renameat2") {
        from = call.path(1, cwd);
        to = call.path(3, cwd);
        return true;
    }
    return false;
}

bool isSync(const vmtest::TracedCall& call)
{
    return call.name == "fsync" || call.name == "fdatasync";
}

// What the trace of a run in root shows of the way of each output (absolute final paths) to the
// disk: every name the run made in root is a temporary one, made 0600 (a folder 0700), but the
// log's (written where it is); every output renamed into place was forced to the disk under its
// temporary name before the rename, its mode set before it too, and its folder forced after it.
void expectSavedSafely(const std::vector<vmtest::TracedCall>& calls, const fs::path& root,
                       std::set<std::string> existing, const std::vector<std::string>& outputs,
                       const std::string& log)
{
    for (const vmtest::TracedCall& call : calls) {
        std::string path, mode, from, to;
        bool folder = false;
        if (renaming(call, root, from, to))
            existing.insert(to);
        if (!creation(call, root, path, mode, folder) || path.rfind(root.string() + "/", 0) != 0 ||
            !existing.insert(path).second || path == (root / log).string())
            continue;
        EXPECT_TRUE(isTemporary(root, path)) << path << " made under a name of its own";
        EXPECT_EQ(mode, folder ? "0700" : "0600") << path << " made open to others";
    }
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        // The rename that gave the output its name: its own, or its new folder's.
        const vmtest::TracedCall* named = nullptr;
        std::string from, to;
        for (const vmtest::TracedCall& call : calls) {
            std::string f, t;
            if (renaming(call, root, f, t) && (t == output || output.rfind(t + "/", 0) == 0)) {
                named = &call;
                from = f;
                to = t;
            }
        }
        if (!named)
            continue;  // written where it is (a log, a library's own save)
        const auto syncOf = [&](const std::string& path, bool afterTheRename) {
            for (const vmtest::TracedCall& call : calls)
                if (isSync(call) && call.path(0, root) == path &&
                    (afterTheRename ? call.start > named->end : call.end < named->start))
                    return true;
            return false;
        };
        EXPECT_TRUE(syncOf(from + output.substr(to.size()), false))
            << "not forced to the disk before its rename";
        EXPECT_TRUE(syncOf(fs::path(to).parent_path().string(), true))
            << "its folder not forced to the disk after the rename";
        if (to != output) {
            EXPECT_TRUE(syncOf(from, false))
                << "its new folder not forced to the disk before its rename";
        }
        for (const vmtest::TracedCall& call : calls)
            if ((call.name == "fchmod" || call.name == "chmod") && call.start > named->end) {
                EXPECT_NE(call.path(0, root), output) << "its mode set after its rename";
            }
    }
}

// What a file lets others do, as the tests compare it.
struct Kept {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string acl;
    std::string note;  // its user.note attribute
    bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& k, std::ostream* os)
{
    *os << "mode " << std::oct << k.mode << std::dec << " owner " << k.uid << ":" << k.gid
        << " acl {" << k.acl << "} user.note " << k.note;
}

Kept keptOf(const fs::path& path, bool acls)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {mode_t(st.st_mode & 07777), st.st_uid, st.st_gid,
            acls ? vmtest::aclOf(path) : std::string(),
            acls ? vmtest::attributeOf(path, "user.note") : std::string()};
}

// Where ACLs and user attributes can be tried (an empty reason), and who runs the programs.
struct AttributeSetting {
    std::string aclProblem;
    vmtest::PlainUser user = vmtest::plainUser();
    bool acls() const { return aclProblem.empty(); }
    std::string userName() const { return user.switches ? "nobody" : std::string(); }
};

// The earlier files at the outputs of a path, each a symbolic link to a file of folder "kept"
// with mode 0640, an ACL that lets one more user read it, and a user.note attribute; owned by
// the user that runs the program. Gives the files linked to, by output.
std::map<std::string, fs::path> putLinkedEarlier(const vmtest::ScratchDir& dir,
                                                 const std::set<std::string>& outputs,
                                                 const AttributeSetting& setting)
{
    std::map<std::string, fs::path> kept;
    for (const std::string& output : outputs) {
        if (!mayStandBefore(output))
            continue;
        std::string flat = output;
        std::replace(flat.begin(), flat.end(), '/', '_');
        const fs::path file = dir / "kept" / flat;
        dir.put("kept/" + flat, "earlier");
        EXPECT_EQ(::chown(file.c_str(), setting.user.uid, setting.user.gid), 0);
        EXPECT_EQ(::chmod(file.c_str(), 0640), 0);
        if (setting.acls()) {
            EXPECT_TRUE(vmtest::setfacl({"--set", "u::rw-,u:4003:r--,g::r--,m::r--,o::---"}, file));
            EXPECT_TRUE(vmtest::setAttribute(file, "user.note", "kept"));
        }
        const fs::path link = dir / output;
        fs::create_directories(link.parent_path());
        fs::create_symlink(file.lexically_relative(link.parent_path()), link);
        kept[output] = file;
    }
    vmtest::openFoldersToEveryone(dir.path());
    return kept;
}

std::vector<std::pair<std::string, std::string>> quietThreads()
{
    return {{"OMP_WAIT_POLICY", "passive"}};
}

// Every name under root that a temporary file or folder has.
void expectNoTemporaryLeft(const fs::path& root)
{
    for (const std::string& path : pathsUnder(root)) {
        EXPECT_FALSE(isTemporary(root, path)) << "left behind: " << path;
    }
}

// Run through links: the files linked to keep what they let others do, and take the new content.
void expectLinkedOutputsKeep(const std::string& program, const std::vector<std::string>& args,
                             const Files& inputs, const Counted& c, const std::string& log,
                             const AttributeSetting& setting)
{
    SCOPED_TRACE("outputs that are symbolic links to files with an ACL");
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : inputs)
        dir.put(rel, content);
    const std::map<std::string, fs::path> kept = putLinkedEarlier(dir, c.targets, setting);
    std::map<std::string, Kept> before;
    for (const auto& [output, file] : kept)
        before[output] = keptOf(file, setting.acls());
    const fs::path root = fs::canonical(dir.path());
    const std::set<std::string> existing = pathsUnder(root);
    vmtest::ScratchDir traceDir;
    const std::string trace = traceDir.file("trace");
    const vmtest::RunResult r =
        vmtest::runTraced(program, args, root, trace, {}, quietThreads(), setting.userName());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> finals;
    for (const std::string& output : c.targets) {
        const auto linked = kept.find(output);
        finals.push_back(linked != kept.end() ? (root / "kept" / linked->second.filename()).string()
                                              : (root / output).string());
        if (linked == kept.end())
            continue;
        EXPECT_TRUE(fs::is_symlink(dir / output)) << output;
        if (output != log) {
            EXPECT_TRUE(vmtest::readWholeFile(linked->second) == c.written.at(output)) << output;
        }
        EXPECT_EQ(keptOf(linked->second, setting.acls()), before[output]) << output;
    }
    expectNoTemporaryLeft(root);
    expectSavedSafely(vmtest::readTrace(vmtest::readWholeFile(trace)), root, existing, finals, log);
}

// As root: the earlier files, where they stand, of a group the plain user is not in, one time
// with mode 0664, one time with an ACL that gives that group read and write and another user
// read. The plain user replaces them: the group is the user's own, and no one may do more than
// before (the earlier group's bits go down to the others' read, in the mode or in the ACL's
// group entry).
void expectNoOneMayDoMore(const SavePath& p, const Counted& c, const AttributeSetting& setting)
{
    const gid_t otherGroup = 4242;
    const std::vector<vmtest::Principal> principals = {
        {"a member of the earlier group", 4001, otherGroup},
        {"a member of the user's group", 4002, setting.user.gid},
        {"the user the ACL names", 4003, 4003},
        {"anyone else", 4004, 4004}};
    struct Fixture {
        const char* name;
        const char* acl;       // the earlier file's ACL, or its mode where null
        const char* expected;  // the new file's ACL, or its mode
    };
    std::vector<Fixture> fixtures = {{"mode 0664", nullptr, "0644"}};
    if (setting.acls())
        fixtures.push_back({"ACL", "u::rw-,u:4003:r--,g::rw-,m::rw-,o::r--",
                            "u::rw-,u:4003:r--,g::r--,m::rw-,o::r--"});
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(std::string("earlier files of another group, ") + fixture.name);
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : p.inputs)
            dir.put(rel, content);
        std::map<std::string, std::vector<std::string>> before;
        for (const std::string& output : c.targets) {
            if (!mayStandBefore(output))
                continue;
            dir.put(output, "earlier");
            const std::string file = dir.file(output);
            ASSERT_EQ(::chown(file.c_str(), setting.user.uid, otherGroup), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
            if (fixture.acl) {
                ASSERT_TRUE(vmtest::setfacl({"--set", fixture.acl}, file));
            }
        }
        vmtest::openFoldersToEveryone(dir.path());
        for (const std::string& output : c.targets)
            if (mayStandBefore(output))
                before[output] = vmtest::accessOf(principals, dir / output);
        vmtest::ScratchDir traceDir;
        const vmtest::RunResult r =
            vmtest::runTraced(p.program, p.args, dir.path(), traceDir.file("trace"), {},
                              quietThreads(), setting.userName());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        vmtest::ScratchDir reference;
        reference.put("expected", "");
        const fs::path expected = reference / "expected";
        if (fixture.acl) {
            ASSERT_TRUE(vmtest::setfacl({"--set", fixture.expected}, expected));
        }
        for (const auto& [output, access] : before) {
            SCOPED_TRACE(output);
            const Kept now = keptOf(dir / output, setting.acls());
            if (output == p.log) {
                continue;  // written where it is: the same file, with all it had
            }
            EXPECT_EQ(now.gid, setting.user.gid);
            if (fixture.acl) {
                EXPECT_EQ(now.acl, vmtest::aclOf(expected));
            } else
                EXPECT_EQ(now.mode, std::stoul(fixture.expected, nullptr, 8));
            const std::vector<std::string> after = vmtest::accessOf(principals, dir / output);
            EXPECT_TRUE(vmtest::noneMayDoMore(access, after))
                << testing::PrintToString(access) << " became " << testing::PrintToString(after);
        }
    }
}

// No earlier files, umask 027, and (where ACLs can be tried) a default ACL on every folder the
// outputs go into or are made in: each output, and each folder the run makes, has what a file or
// folder made there by open(2) or mkdir(2) has.
void expectNewOutputsAsPlainCreations(const SavePath& p, const Counted& c,
                                      const AttributeSetting& setting)
{
    SCOPED_TRACE("new outputs");
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : p.inputs)
        dir.put(rel, content);
    const fs::path root = fs::canonical(dir.path());
    std::set<fs::path> folders;  // the outputs' folders, and those the run makes
    for (const std::string& output : c.targets)
        for (fs::path f = (root / output).parent_path(); f != root.parent_path();
             f = f.parent_path())
            folders.insert(f);
    if (setting.acls())
        for (const fs::path& f : folders)
            if (fs::exists(f)) {
                ASSERT_TRUE(vmtest::setfacl({"-d", "-m", "u:4003:rw-,g::r-x,o::---"}, f));
            }
    const std::set<std::string> existing = pathsUnder(root);
    vmtest::ScratchDir traceDir;
    const std::string trace = traceDir.file("trace");
    const mode_t umaskBefore = ::umask(027);
    const vmtest::RunResult r =
        vmtest::runTraced(p.program, p.args, root, trace, {}, quietThreads());
    // What open(2) and mkdir(2) give in each folder, beside what the run made.
    for (const fs::path& f : folders)
        if (fs::exists(f)) {
            ::close(::open((f / ".plain-file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
            ::mkdir((f / ".plain-folder").c_str(), 0777);
        }
    ::umask(umaskBefore);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> finals;
    for (const std::string& output : c.targets) {
        const fs::path made = root / output;
        finals.push_back(made.string());
        EXPECT_EQ(keptOf(made, setting.acls()),
                  keptOf(made.parent_path() / ".plain-file", setting.acls()))
            << output;
    }
    for (const fs::path& f : folders)
        if (!existing.count(f.string()) && f != root) {
            EXPECT_EQ(keptOf(f, setting.acls()),
                      keptOf(f.parent_path() / ".plain-folder", setting.acls()))
                << f;
        }
    expectNoTemporaryLeft(root);
    expectSavedSafely(vmtest::readTrace(vmtest::readWholeFile(trace)), root, existing, finals,
                      p.log);
}

TEST_P(WriteFaults, EveryOutputLetsNoOneMoreInAndReachesTheDisk)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    ASSERT_FALSE(c.targets.empty());
    AttributeSetting setting;
    {
        vmtest::ScratchDir probe;
        setting.aclProblem = vmtest::aclProblem(probe.path());
    }
    if (!setting.acls())
        std::cout << "ACLs and user attributes are not tried: " << setting.aclProblem << "\n";
    expectLinkedOutputsKeep(p.program, p.args, p.inputs, c, p.log, setting);
    if (setting.user.switches)
        expectNoOneMayDoMore(p, c, setting);
    else
        std::cout << "the group of a file is not tried: only root can make a file of a group its "
                     "user is not in\n";
    expectNewOutputsAsPlainCreations(p, c, setting);
}

// What an fsync of a run was for: the output (relative) whose file, or whose new folder, it forced
// to the disk before the rename, or (afterRename) the output whose rename into the folder it
// forced came last before it.
struct Sync {
    std::string output;
    bool afterRename = false;
};

// The fsyncs of each thread of a traced run in root, in order.
std::map<long, std::vector<Sync>> syncsByThread(const std::vector<vmtest::TracedCall>& calls,
                                                const fs::path& root)
{
    std::map<long, std::vector<Sync>> syncs;
    for (const vmtest::TracedCall& sync : calls) {
        if (!isSync(sync))
            continue;
        const std::string forced = sync.path(0, root);
        Sync s;
        for (const vmtest::TracedCall& call : calls) {
            std::string from, to;
            if (!renaming(call, root, from, to))
                continue;
            if (call.start > sync.end && s.output.empty() &&
                (forced == from || forced.rfind(from + "/", 0) == 0))
                s.output = to + forced.substr(from.size());
            if (call.end < sync.start && fs::path(to).parent_path() == forced)
                s = {to, true};
        }
        s.output = fs::path(s.output).lexically_relative(root).string();
        syncs[sync.tid].push_back(s);
    }
    return syncs;
}

// Each fsync failing in turn (strace's injection, EIO, counted in each thread apart: the k-th of
// every thread that makes k fails at once). The save fails as a failed write does: the exit code
// of the file, a line naming it with the system's reason, no temporary file left. A file forced
// before its rename leaves the earlier one at its name; one whose folder failed after the rename
// stays whole under its name (the earlier file is gone by then), but in a set, whose names are
// all taken back. A set runs into an existing folder (earlier files at its outputs) too.
TEST_P(WriteFaults, EveryFsyncFailingInTurn)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    std::vector<Files> earliers = {p.earlier};
    if (p.allOrNothing) {
        Files earlier;
        for (const std::string& output : c.targets)
            if (mayStandBefore(output))
                earlier.emplace_back(output, "earlier " + output);
        earliers.push_back(earlier);
    }
    const std::string reason = std::strerror(EIO);
    for (const Files& earlier : earliers) {
        SCOPED_TRACE(earlier.empty() ? "no earlier files" : "earlier files at the outputs");
        Files files = p.inputs;
        files.insert(files.end(), earlier.begin(), earlier.end());
        const std::map<std::string, std::string> before(files.begin(), files.end());
        const auto run = [&](const vmtest::ScratchDir& dir, const std::string& trace,
                             const std::vector<std::string>& inject) {
            for (const auto& [rel, content] : files)
                dir.put(rel, content);
            return vmtest::runTraced(p.program, p.args, fs::canonical(dir.path()), trace, inject,
                                     quietThreads());
        };
        vmtest::ScratchDir whole, traceDir;
        const std::string trace = traceDir.file("trace");
        ASSERT_EQ(run(whole, trace, {}).exitCode, 0);
        const auto syncs = syncsByThread(vmtest::readTrace(vmtest::readWholeFile(trace)),
                                         fs::canonical(whole.path()));
        ASSERT_FALSE(syncs.empty()) << "no fsync at all";
        std::size_t most = 0;
        for (const auto& [tid, list] : syncs)
            most = std::max(most, list.size());
        for (std::size_t k = 1; k <= most; ++k) {
            std::map<std::string, bool> failing;  // output, whether after its rename
            int exitCode = 0;
            for (const auto& [tid, list] : syncs)
                if (k <= list.size()) {
                    failing[list[k - 1].output] = list[k - 1].afterRename;
                    exitCode = std::max(exitCode, p.exitCode(list[k - 1].output));
                }
            SCOPED_TRACE("fsync " + std::to_string(k) +
                         " of each thread failing: " + testing::PrintToString(failing));
            vmtest::ScratchDir dir;
            const vmtest::RunResult r =
                run(dir, trace, {"-e", "inject=fsync:error=EIO:when=" + std::to_string(k)});
            EXPECT_EQ(r.exitCode, exitCode) << r.err;
            const std::string console =
                r.out + r.err + (p.log.empty() ? std::string() : dir.read(p.log));
            if (p.allOrNothing) {
                EXPECT_EQ(linesWithBoth(console, reason, ""), 1u) << console;
            } else
                for (const auto& [output, afterRename] : failing) {
                    EXPECT_EQ(linesWithBoth(console, output, reason), 1u) << console;
                }
            const std::map<std::string, std::string> after = filesUnder(dir.path());
            for (const std::string& target : c.targets) {
                if (target == p.log)
                    continue;  // what the run says, read above
                const auto now = after.find(target);
                const auto earlierFile = before.find(target);
                const bool asBefore =
                    earlierFile == before.end()
                        ? now == after.end()
                        : now != after.end() && now->second == earlierFile->second;
                const std::string& faultless = c.written.at(target);
                const bool isWhole =
                    now != after.end() &&
                    (now->second == faultless ||
                     (p.otherWhole && p.otherWhole(target, now->second, faultless)));
                const auto failed = failing.find(target);
                if (p.allOrNothing || (failed != failing.end() && !failed->second)) {
                    EXPECT_TRUE(asBefore) << target;
                } else if (failed != failing.end())
                    EXPECT_TRUE(isWhole) << target;
                else
                    EXPECT_TRUE(asBefore || isWhole) << target;
            }
            expectNoTemporaryLeft(dir.path());
        }
    }
}

// The library's saves through symbolic links to files with an ACL, as the programs' outputs:
// written through, what the files let others do kept, temporaries made 0600, forced to the disk
// before their renames.
TEST(LibrarySaveFaults, EveryOutputKeepsWhatItLetsOthersDo)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const vmtest::ScratchDir listing;
    const vmtest::RunResult list =
        vmtest::runProgram(LIBRARY_SAVE_PROGRAM, {"--list"}, listing.path());
    ASSERT_EQ(list.exitCode, 0) << list.err;
    Files inputs = texturedTetrahedron();
    inputs.emplace_back("big.bin", std::string(200000, 'b'));
    AttributeSetting setting;
    {
        vmtest::ScratchDir probe;
        setting.aclProblem = vmtest::aclProblem(probe.path());
    }
    for (const std::string& kind : vmtest::textLines(list.out)) {
        SCOPED_TRACE(kind);
        const SavePath p = savePath(kind, LIBRARY_SAVE_PROGRAM, {kind}, inputs, {},
                                    [](const std::string&) { return 1; });
        const Counted c = countOutputs(p);
        ASSERT_FALSE(c.targets.empty());
        expectLinkedOutputsKeep(p.program, p.args, p.inputs, c, "", setting);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WriteFaults, testing::ValuesIn(savePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
