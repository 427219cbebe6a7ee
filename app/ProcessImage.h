#pragma once
// The per-image step the driver runs for each raw image inside its parallel loop, and its
// stages (load, sharpen, contrast, sRGB conversion, JPEG save), which the benchmarks time one
// by one.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/Contrast.h"
#include "camera/CameraModel.h"
#include "image/Image.h"
#include "imagefile/RawDecoder.h"

struct RunState;

// Turns raw image i of the state into its JPEG (and, with a surface, its orientation file).
// Called once per index from the threads of one OpenMP team; reads the state and writes only
// state.results[i] (the JPEG name when it was written, left empty otherwise). Every failure
// of the image, running out of memory included, is reported on standard error and leaves the
// slot empty; nothing escapes to the loop. The two conditions that end the whole run raise
// state.stop (exit code 1: the depth buffer cannot view the surface; 2: the orientation file
// cannot be written) after their message.
// While state.start is deferred, the raw image is decoded first and the step then waits for
// the run's start: when it is cancelled, the image is dropped with nothing printed or written.
// Under an address-space limit the step waits for the start before anything, and once its raw
// file is identified for its admission (state.admission) by the most it will hold; refused, the
// image fails as out of memory before it is decoded.
void processImage(RunState& state, std::size_t i);

using Rgb16Image = Vorn::Image<Vorn::RGB<unsigned short>>;

// Decodes a raw file into 16-bit linear sRGB ("linear16": full size, interpolated, camera
// white balance). Null with the reason in reason when the file cannot be decoded or does not
// give 16-bit RGB. beforeUnpack, when given, runs once the file is identified, before the
// decoder takes its buffers (RawDecoder::beforeUnpack: a text refuses the decode as out of
// memory).
std::unique_ptr<Rgb16Image> loadRawLinear16(
    const std::string& path, std::string& reason,
    std::function<std::string(const RawDecoder::Plan&)> beforeUnpack = {});

// Radius and amount of the unsharp mask for a view profile, its variant and an image's base
// name (the threshold is always 1).
struct SharpenSettings {
    double sigma;
    double amount;
};
SharpenSettings sharpenSettings(const std::string& viewProfile, const std::string& variant,
                                const std::string& baseName);

// The verbose line of the sharpening: base name, " - usm ", then sigma, 1 and amount.
std::string sharpenLine(const std::string& baseName, const SharpenSettings& settings);

// Unsharp mask in place: the pixels of the window the filter can compute become those of
// unsharpMask over the whole image; the border band keeps its values. No sharpened copy of the
// whole image is made.
void sharpenInPlace(Rgb16Image& image, const SharpenSettings& settings);

// 16-bit linear value to 8-bit sRGB value.
using SrgbTable = std::array<unsigned char, 65536>;
void fillSrgbTable(SrgbTable& table);
// The table, computed once per process and then only read.
const SrgbTable& srgbTable();

// Maps every channel through the table into 8-bit RGB inside the image's own pixel block, which
// spares a second image of the whole size: afterwards the first width * height * 3 bytes of
// the block hold the 8-bit pixels in memory order (top row first) and the 16-bit values are
// gone (only releasing the image is left to do with it). Returns those bytes; null when the
// image does not hold the pixels of its window.
const unsigned char* convertToSrgb8InPlace(Rgb16Image& image, const SrgbTable& table);
// The same after the contrast stretch's table: what stretchContrast's rewrite followed by the
// conversion gives, in one pass over the pixels.
const unsigned char* convertToSrgb8InPlace(Rgb16Image& image, const ContrastTable& contrast,
                                           const SrgbTable& table);

// Writes 8-bit RGB pixels (width x height, top row first), as Rgb8Image::saveJPEG writes them,
// as a JPEG of the given quality through a temporary file beside path, so that path holds
// either its earlier content or the whole new file. False when it could not be written, with
// the reason in *reason when given: the system's ("Is a directory", "No space left on device",
// ...) or the encoder's.
bool saveJpegReplacing(const unsigned char* rgb, int width, int height, const std::string& path,
                       int quality, std::string* reason = nullptr);

// The system's reason for a failed file operation that left error (errno) behind, as messages
// quote it after "reason given was"; a general one when error is 0.
std::string systemReason(int error);

// ---- With a surface only ----

// The subject as camera i sees it: 255 where a depth buffer of the surface (back faces not
// accepted) holds a triangle, else 0, made band by band by surfaceMask without the buffer's
// whole images. False when the buffer cannot view the surface from camera i (its
// image domain is too large). The surface's geometry is taken once, by the first call; the
// surface must not change after it.
bool subjectMask(const RunState& state, std::size_t i, Vorn::Image<unsigned char>& mask);

// Whether the subject mask of camera is made for a picture with the given window: when the
// camera's image domain is that window, or when no depth buffer can lay the domain out (the mask
// then fails at once without taking memory, as zBuffer::setView does). A camera whose domain is
// another one a buffer could lay out belongs to another picture: no mask of its size is made.
bool maskIsMadeFor(const Vorn::CameraModel<double>& camera, const Vorn::IntRect& picture);

// The most memory the subject mask of a picture with the given window takes while it is made
// and held: the mask itself and its drawing's working arrays over the surface of the state.
std::size_t subjectMaskBytes(const RunState& state, const Vorn::IntRect& picture);

// Why camera cannot belong to the decoded raw image: its image domain is not the image's window
// (another capture's camera, or one calibrated at another resolution). Empty when it can.
std::string cameraMismatch(const Vorn::CameraModel<double>& camera, const Rgb16Image& image);

// Writes the orientation file of an image: "date=", "nRotToUp=" and "isMirrored=" lines, each
// ending in a line feed. False when it could not be created or written (no partial file stays),
// with the system's reason in *reason when given ("Permission denied", "Is a directory", ...)
// and what failed in *failed ("failed to open <path>", "failed to write <path>", ...).
bool writeOrientationFile(const std::string& path, const std::string& date, int nRotToUp,
                          bool isMirrored, std::string* reason = nullptr,
                          std::string* failed = nullptr);
