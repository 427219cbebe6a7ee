// viewmint's driver: from the command line to the record file "derived-2d-images".

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/ProcessImage.h"
#include "app/RunState.h"
#include "camera/CaptureFolder.h"
#include "camera/CaptureInfo.h"
#include "imagefile/RawDecoder.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/LargeMemory.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/StringUtil.h"
#include "surfacefile/loader/SurfaceLoader.h"

const char* const programName = "viewmint";
const char* const programVersion = "0.6.1 (2017-04-10) (w.x64.gcc)";
const char* const programUsage = "[-verbose]\n[-3d capture-tom]\n[-cf capture-folder]\n";

namespace {

// Kept out of the room an address-space limit leaves the admitted images: per other thread of
// the team, the decoder of an image that opens its file meanwhile (LibRaw's processor, about
// 0.8 MB), and for the run the small allocations beside the images.
std::size_t admissionReserve()
{
    constexpr std::size_t mib = std::size_t(1) << 20;
    return (std::size_t(std::max(numLogicalProcessors(), 1u)) - 1) * mib + 2 * mib;
}

}  // namespace

RunState::RunState(int argc, const char* const* argv)
    : commandLine(programName, programVersion, programUsage, argc, argv),
      admission(admissionReserve())
{}

namespace {

// The driver's messages take the lock too: the images that decode while the surface loads hold
// their messages back, but a stream of theirs that fails may still report.
void report(const std::string& text)
{
    writeConsoleLine(ConsoleStream::err, text);
}

void parseOptions(RunState& s)
{
    CommandLine& cl = s.commandLine;
    while (static_cast<std::size_t>(cl.index) < cl.current->size()) {
        if (!cl.processStandardOption()) {
            const std::string word = cl.arg(0);
            if (word == "-verbose") {
                s.verbose = true;
            } else if (word == "-3d") {
                s.surfacePath = cl.expandedOptionValue();
            } else if (word == "-cf") {
                s.captureFolder = cl.expandedOptionValue();
            } else {
                cl.unrecognisedOption();
            }
        }
        cl.advance(1);
    }
}

// The folder of a surface file: the text before its last separator, "." without one (empty when
// the only separator is the first character).
std::string folderOf(const std::string& path)
{
    const std::size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? "." : path.substr(0, pos);
}

// The length in bytes of the control character that starts at name[at] (C0, DEL, C1 in UTF-8,
// and the line and paragraph separators U+2028 and U+2029); 0 when none starts there.
std::size_t controlLengthAt(const std::string& name, std::size_t at)
{
    const auto byte = [&](std::size_t k) {
        return k < name.size() ? static_cast<unsigned char>(name[k]) : 0u;
    };
    const unsigned c = byte(at);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F)
        return 2;
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))
        return 3;
    return 0;
}

// The record lists the JPEG names on one line, separated by blanks: a name holding a line break
// would split it, and other control characters do not belong in it either. False after a
// message naming the first such raw image.
bool rawNamesPrintable(const RunState& s)
{
    for (std::size_t i = 0; i < s.rawPaths.size(); ++i) {
        const std::string& base = s.baseNames[i];
        for (std::size_t at = 0; at < base.size(); ++at)
            if (controlLengthAt(base, at) != 0) {
                report(s.commandLine.name + ": raw image " + quotedBytes(s.rawPaths[i], kAllBytes) +
                       " has a control character in its name, which the record cannot hold");
                return false;
            }
    }
    return true;
}

// Two raw images whose names differ only in the case of their extension (a.CR2, a.cr2) would
// both be saved as the same JPEG, one replacing the other. False after a message naming both.
bool rawNamesDistinct(const RunState& s)
{
    std::map<std::string, std::size_t> firstWithBase;
    for (std::size_t i = 0; i < s.baseNames.size(); ++i) {
        const auto [it, isNew] = firstWithBase.emplace(s.baseNames[i], i);
        if (!isNew) {
            report(s.commandLine.name + ": raw images " +
                   quotedBytes(s.rawPaths[it->second], kAllBytes) + " and " +
                   quotedBytes(s.rawPaths[i], kAllBytes) + " would both be saved as " +
                   quotedBytes(s.captureFolder + s.baseNames[i] + ".jpg", kAllBytes));
            return false;
        }
    }
    return true;
}

// One line naming the files that are named like raw images but hold AppleDouble data, which
// the run leaves out (the first few by name: a copied capture has one beside every image).
void reportAppleDouble(const RunState& s, const std::vector<std::string>& names)
{
    constexpr std::size_t kNamed = 5;
    std::string text = s.commandLine.name + ": left out " + toString(names.size()) +
                       (names.size() == 1 ? " file" : " files") +
                       " named like raw images that hold AppleDouble data (what macOS writes "
                       "beside a file it copies), not raw images:";
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
        text += ' ' + quotedBytes(names[i]);
    if (names.size() > kNamed)
        text += " and " + toString(names.size() - kNamed) + " more";
    report(text);
}

// load(), with running out of memory as a failure whose reason says so.
template <class Load>
bool loadReportingMemory(std::string& reason, Load load)
{
    try {
        return load();
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
}

void reportSurfaceFailure(const RunState& s, const std::string& reason)
{
    report(s.commandLine.name + ": failed to load surface from file " +
           printableBytes(s.surfacePath) + "; reason given was \"" + reason + "\"");
}

// The surface of -3d (textures yes, thumbnail no) and one camera per raw image from its
// folder. False after a message.
bool loadSurfaceAndCameras(RunState& s)
{
    const std::string& name = s.commandLine.name;
    const std::string& path = s.surfacePath;
    Vorn::SurfaceLoader<double> loader;
    loader.surface = &s.surface;
    loader.loadTextures = true;
    loader.loadThumbnail = false;
    loader.applyStoredTransform = true;
    loader.haveStoredTransform = false;
    // A FIFO would block the loader for ever: only a plain file is read.
    const bool plain = isPlainFile(path);
    if (!plain)
        loader.message = "not a regular file";
    if (!plain || !loadReportingMemory(loader.message, [&] { return loader.load(path); })) {
        reportSurfaceFailure(s, loader.message);
        return false;
    }
    // The capture folder is found from the surface's path.
    s.surface.setPath(path);
    s.cameras.imageExtension = ".CR2";
    if (!loadReportingMemory(s.cameras.error, [&] { return s.cameras.load(&s.surface); })) {
        report(name + ": failed to load camera models for " + printableBytes(path) +
               "; reason given was \"" + s.cameras.error + "\"");
        return false;
    }
    // Image i is processed with camera i: the two lists must name the same images in the same
    // order.
    std::string mismatch;
    if (s.cameras.cameras.size() != s.rawPaths.size())
        mismatch = toString(s.cameras.cameras.size()) + " camera models for " +
                   toString(s.rawPaths.size()) + " raw images";
    for (std::size_t i = 0; mismatch.empty() && i < s.baseNames.size(); ++i)
        if (s.cameras.imageStems[i] != s.baseNames[i])
            mismatch = "camera model " + toString(i) + " is for image " +
                       shownBytes(s.cameras.imageStems[i]) + ", not " + shownBytes(s.baseNames[i]);
    if (!mismatch.empty()) {
        report(name + ": failed to load camera models for " + printableBytes(path) +
               "; reason given was \"" + mismatch + "\"");
        return false;
    }
    return true;
}

// The view profile from the surface's metadata, or without a surface from the
// folder's "context" file. False after a message when that file cannot be read.
bool chooseViewProfile(RunState& s)
{
    s.viewProfile.clear();
    s.variant.clear();
    if (!s.surfacePath.empty()) {
        const std::string& system = s.surface.metadata.getCaptureSystem();
        if (equalsIgnoreCase(system, "helix-a") || equalsIgnoreCase(system, "helix-b")) {
            s.viewProfile = "helix-view";
            if (equalsIgnoreCase(s.surface.metadata.getValue("capture context"), "XP"))
                s.variant = "XP";
        } else if (equalsIgnoreCase(system, "torso-fine")) {
            s.viewProfile = "torso-fine";
        }
        return true;
    }
    const std::string path = s.captureFolder + "context";
    std::string text;
    // A FIFO of that name would block the run; it cannot be read like a file.
    std::string why = plainFileProblem(path);
    errno = 0;
    if (why.empty() && !falseOnMalformedName([&] { return readFileToString(path, text, false); }))
        why = systemErrorText(errno != 0 ? errno : EIO);
    if (!why.empty()) {
        report(s.commandLine.name + ": failed to read " + quotedBytes(path, kAllBytes) +
               "; reason given was \"" + why + "\"");
        return false;
    }
    // UTF-16 text would choose another profile without a word: "XP" is no UTF-8 "XP".
    if (const std::string utf16 = utf16Text(text); !utf16.empty()) {
        report(s.commandLine.name + ": failed to read " + quotedBytes(path, kAllBytes) +
               ": it is " + utf16 + ", and only UTF-8 is read");
        return false;
    }
    dropByteOrderMark(text);
    text = trim(text);
    if (equalsIgnoreCase(text, "XP")) {
        s.viewProfile = "helix-view";
        s.variant = "XP";
    } else if (equalsIgnoreCase(text, "White")) {
        s.viewProfile = "helix-view";
    } else {
        s.viewProfile = "torso-fine";
    }
    return true;
}

// The record of the run, written like the images through a temporary file in the capture
// folder: a failed write leaves the previous record as it was. False when it could not be
// created or written, with errno saying why and failed what failed.
bool writeRecord(const RunState& s, const std::string& path, FailedStep& failed)
{
    std::string text = "version " + std::string(programVersion) + '\n';
    text += "expandedCmdLine " + s.commandLine.currentLine() + '\n';
    if (!s.surfacePath.empty() && !s.captureSystem.empty())
        text += "captureSystem " + s.captureSystem + '\n';
    text += "imagesGenerated";
    for (const std::string& jpeg : s.results)
        if (!jpeg.empty())
            text += ' ' + jpeg;
    text += '\n';
    errno = 0;
    return writeTextReplacing(path, text, &failed);
}

}  // namespace

int prepareListing(RunState& s)
{
    CommandLine& cl = s.commandLine;
    const std::string& name = cl.name;

    omp_set_num_threads(static_cast<int>(numLogicalProcessors()));

    if (cl.args.empty())
        cl.usage(1);
    parseOptions(s);

    if (!s.surfacePath.empty()) {
        const std::string& p = s.surfacePath;
        if (p.size() < 4 || p.compare(p.size() - 4, 4, ".tom") != 0) {
            report("the argument to -3d must be a .tom file");
            return 1;
        }
        if (!falseOnMalformedName([&] { return fileExists(p); })) {
            report("can't find 3d file " + quotedBytes(p, kAllBytes));
            return 1;
        }
        s.captureFolder = folderOf(p);
    }
    if (s.captureFolder.empty()) {
        report("must specify -ct or -cf");
        return 1;
    }
    if (!falseOnMalformedName([&] { return dirExists(s.captureFolder); })) {
        report("capture folder " + quotedBytes(s.captureFolder, kAllBytes) +
               " doesn't seem to exist");
        return 1;
    }
    s.captureFolder = withTrailingSlash(s.captureFolder);

    std::vector<std::string> entries;
    try {
        entries = listDirectory(s.captureFolder);
    } catch (const std::exception& e) {
        report(std::string("failed to get list of .CR2 files - ") + e.what());
        return 1;
    }
    // The resource data macOS writes beside each file it copies ("._IMG_0001.CR2"), left out.
    std::vector<std::string> appleDouble;
    for (const std::string& entry : entries) {
        if (entry.find_first_of("/\\") != std::string::npos)
            continue;  // not at the top level
        if (!endsWithIgnoreCase(entry, ".CR2"))
            continue;
        // Only plain files are images: a folder named like a raw file is none, and a FIFO or a
        // device would block the decoder for ever. The camera list leaves out the same entries,
        // so the two lists still line up.
        if (!isPlainFile(s.captureFolder + entry))
            continue;
        if (Vorn::isAppleDoubleFile(s.captureFolder + entry)) {
            appleDouble.push_back(entry);
            continue;
        }
        s.rawPaths.push_back(s.captureFolder + entry);
        s.baseNames.push_back(removeExtension(entry));
    }
    if (!appleDouble.empty())
        reportAppleDouble(s, appleDouble);
    if (s.rawPaths.empty()) {
        report(name + ": no CR2 files found in " + quotedBytes(s.captureFolder, kAllBytes));
        return 1;
    }
    if (!rawNamesPrintable(s) || !rawNamesDistinct(s))
        return 1;

    CaptureInfo info;
    if (!readCaptureInfo(info, s.captureFolder)) {
        report("failed to get capturedate-time, because " + info.error);
        return 0;
    }
    s.captureDate = info.dateTaken;
    // Temporary files that earlier runs ended by a signal left behind; those of a run still
    // going on this folder stay.
    removeLeftoverTemporaries(s.captureFolder);
    s.results.assign(s.rawPaths.size(), std::string());
    return continueRun;
}

int prepareProfile(RunState& s)
{
    if (!s.surfacePath.empty()) {
        if (!loadSurfaceAndCameras(s))
            return 1;
        s.captureSystem = s.surface.metadata.getCaptureSystem();
        // The surface's maps are walked once for the whole run, not once per image.
        try {
            s.maskGeometry = std::make_unique<const Vorn::SurfaceMaskGeometry<double>>(s.surface);
        } catch (const std::bad_alloc&) {
            reportSurfaceFailure(s, "out of memory");
            return 1;
        }
    }
    if (!chooseViewProfile(s))
        return 1;
    return continueRun;
}

int prepareRun(RunState& s)
{
    const int status = prepareListing(s);
    return status != continueRun ? status : prepareProfile(s);
}

// The raw decoder fixes the pixels of a dead-pixel list found above the working directory: under
// -verbose the run says which.
void noteDeadPixelList(const RunState& s)
{
    if (!s.verbose)
        return;
    const std::string list = RawDecoder::findDeadPixelList();
    if (!list.empty())
        writeConsoleLine(ConsoleStream::out,
                         consoleText(s.commandLine.name, ": dead pixels fixed as listed in ",
                                     printableBytes(list)));
}

void processAllImages(RunState& s, ImageStep step)
{
    const long n = static_cast<long>(s.rawPaths.size());
    // One image per thread at a time: images differ widely in decoding time.
#pragma omp parallel
    {
        // While the surface loads beside the first decodes, one thread of a team of several
        // leaves its processor to the load and joins once the run has started: sharing the
        // processors with every decode, the load took several times as long as alone, and the
        // images that had decoded waited for it.
        if (omp_get_num_threads() > 1 && omp_get_thread_num() == omp_get_num_threads() - 1 &&
            !s.start.decided())
            s.start.wait();
#pragma omp for schedule(dynamic, 1)
        for (long i = 0; i < n; ++i)
            // Once a worker has asked to end the run, no further image is started; those in
            // progress finish.
            if (!s.stop.requested() && !s.start.cancelled())
                step(s, static_cast<std::size_t>(i));
    }
}

int finishRun(RunState& s)
{
    const std::string recordPath = s.captureFolder + "derived-2d-images";
    FailedStep failed;
    if (!writeRecord(s, recordPath, failed)) {
        const std::string why = systemReason(errno);
        report(s.commandLine.name + ": " + failed.what(recordPath) + "; reason given was \"" + why +
               "\"");
        return 2;
    }
    std::size_t written = 0;
    for (const std::string& jpeg : s.results)
        if (!jpeg.empty())
            ++written;
    return written < s.rawPaths.size() ? 1 : 0;
}

namespace {

// After the start: the masks draw from the mask geometry and the orientations read only the
// transform, which clearing keeps.
void releaseSurfaceElements(RunState& s)
{
    s.surface.clear();
    // The cleared maps' blocks would otherwise stay with this thread for a later block of its own.
    dropKeptLarge();
}

// The image loop on a thread of its own, started before the surface loads so that the first raw
// images decode meanwhile; their steps wait for state.start after decoding. Leaving the scope
// without open (an early end, an exception) cancels the start and waits for the loop, whose
// images then drop their decodes: nothing of them is printed or written.
class EarlyImageLoop {
public:
    explicit EarlyImageLoop(RunState& s) : s_(s)
    {
        s_.start.defer();
        try {
            thread_ = std::thread([&s] {
                // The team size is an OpenMP setting of each starting thread.
                omp_set_num_threads(static_cast<int>(numLogicalProcessors()));
                processAllImages(s, processImage);
            });
        } catch (const std::system_error&) {
            // No thread to spare: the images start after the preparation, as without a surface.
            s_.start.open();
        }
    }
    ~EarlyImageLoop()
    {
        if (!s_.start.decided())
            s_.start.cancel();
        if (thread_.joinable())
            thread_.join();
    }
    EarlyImageLoop(const EarlyImageLoop&) = delete;
    EarlyImageLoop& operator=(const EarlyImageLoop&) = delete;

    // Lets the images go on, gives the surface's elements back while they do, and waits until
    // the loop has handled all of them. Under an address-space limit the elements go first: the
    // images are admitted by the room that is left once they have gone.
    void finish()
    {
        if (s_.admission.limited())
            releaseSurfaceElements(s_);
        s_.start.open();
        if (!s_.admission.limited())
            releaseSurfaceElements(s_);
        if (thread_.joinable())
            thread_.join();
        else
            processAllImages(s_, processImage);
    }

private:
    RunState& s_;
    std::thread thread_;
};

}  // namespace

int runViewmint(int argc, const char* const* argv)
{
    RunState state(argc, argv);
    try {
        int status = prepareListing(state);
        if (status != continueRun)
            return status;
        noteDeadPixelList(state);
        if (state.surfacePath.empty()) {
            status = prepareProfile(state);
            if (status != continueRun)
                return status;
            processAllImages(state, processImage);
        } else {
            EarlyImageLoop loop(state);
            status = prepareProfile(state);
            if (status != continueRun)
                return status;
            loop.finish();
        }
        // A run ended by a worker writes no record; its exit code is the worker's.
        if (state.stop.requested())
            return state.stop.exitCode();
        return finishRun(state);
    } catch (const std::bad_alloc&) {
        report(state.commandLine.name + ": out of memory");
        return 1;
    } catch (const std::exception& e) {
        report(state.commandLine.name + ": " + e.what());
        return 1;
    }
}
