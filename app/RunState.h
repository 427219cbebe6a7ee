#pragma once
// What the driver gathers once and the per-image step then only reads (apart from its own slot
// of `results`).

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MemoryAdmission.h"
#include "app/RunStart.h"
#include "app/StopRequest.h"
#include "camera/AppSurface.h"
#include "camera/CaptureFolder.h"
#include "cmdline/CommandLine.h"
#include "view/SurfaceMask.h"

// Fixed texts of the program.
extern const char* const programName;     // "viewmint"
extern const char* const programVersion;  // printed by -version and written to the record
extern const char* const programUsage;

struct RunState {
    RunState(int argc, const char* const* argv);

    CommandLine commandLine;             // its name prefixes the messages
    std::string surfacePath;             // -3d after "<>" expansion; empty without a surface
    std::string captureFolder;           // ends with a separator once validated
    std::vector<std::string> rawPaths;   // captureFolder + entry name, sorted listing order
    std::vector<std::string> baseNames;  // entry names without extension, same order
    std::string captureDate;             // from capture.cptr
    // The loaded surface; empty without -3d. Its elements go once the run has started: the masks
    // draw from maskGeometry, and only its transform is read after that.
    Vorn::AppSurface<double> surface;
    std::string captureSystem;         // of the surface's metadata
    Vorn::CaptureFolder cameras;       // camera i belongs to raw image i; loaded only with -3d
    std::string viewProfile;           // "helix-view", "torso-fine" or empty
    std::string variant;               // "XP" or empty
    std::vector<std::string> results;  // slot i: JPEG name of image i once written, else empty
    bool verbose = false;
    StopRequest stop;  // raised by a worker to end the run after the images in progress
    RunStart start;    // deferred while the surface loads beside the first decodes
    // Steps begun: once every image has one, no thread starts another.
    std::atomic<std::size_t> imagesStarted{0};
    // Under an address-space limit, which images may decode beside the others (without one it
    // admits every image at once).
    MemoryAdmission admission;
    // The loaded surface as the subject masks draw them (its positions and corners), made with
    // the surface and shared by all. The handles it also holds are not used: they outlive the
    // surface's elements.
    std::unique_ptr<const Vorn::SurfaceMaskGeometry<double>> maskGeometry;
};

// The whole run of viewmint; returns the exit code (errors of the command line end the process
// directly). It is prepareRun, processAllImages with processImage, then finishRun; with a
// surface the image loop starts on a thread of its own before the surface is loaded, its images
// decoding while the main thread loads it (state.start deferred until the preparation ends).
int runViewmint(int argc, const char* const* argv);

// prepareRun's result when the images are to be processed; any other value is the exit code.
constexpr int continueRun = -1;

// From the command line to the chosen view profile: sets the OpenMP team size, reads the
// options, checks the folder, lists the raw images, reads the capture date, loads the surface
// (with -3d), chooses the profile and gives results one empty slot per image. It is
// prepareListing, then prepareProfile.
int prepareRun(RunState& state);

// prepareRun's first steps, up to the capture date: everything an image's decode needs; gives
// results one empty slot per image.
int prepareListing(RunState& state);

// The rest of prepareRun: the surface and its cameras (with -3d) and the view profile.
int prepareProfile(RunState& state);

using ImageStep = void (*)(RunState& state, std::size_t i);

// Runs step once for every image index in one OpenMP team (dynamic schedule, chunk 1); once
// state.stop is raised or state.start cancelled, the indexes not yet handed out are skipped.
// While state.start is deferred, one thread of a team of several takes no image (it leaves its
// processor to the preparation) until the start is decided.
void processAllImages(RunState& state, ImageStep step);

// Writes captureFolder + "derived-2d-images" and gives the exit code: 2 when the record could
// not be written, 1 when some image has no result, else 0.
int finishRun(RunState& state);
