// The body of viewmint's image loop: one raw image from decoding to its JPEG.
//
// Each image is owned by the thread that handles it from start to end. Beyond the decoded image
// a thread holds only small buffers: the image is sharpened in place and turned into 8-bit sRGB
// inside its own memory, from which the JPEG is encoded. The outputs are those of the plain
// sequence (a sharpened copy pasted back, a separate 8-bit image), which would cost two more
// allocations of the whole image size.

#include "app/ProcessImage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/Contrast.h"
#include "app/MemoryAdmission.h"
#include "app/RunState.h"
#include "camera/TextForms.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "image/GaussianBlur.h"
#include "imagefile/ImageLoader.h"
#include "platform/Console.h"
#include "platform/ConsoleHold.h"
#include "platform/LargeMemory.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "view/SurfaceMask.h"
#include "view/zBuffer.h"

namespace {

constexpr int jpegQuality = 95;

// The reason the raw decoder gives when memory ran out (its refusal at admission included).
const std::string kOutOfMemory = "Out of memory";

void reportError(const std::string& text)
{
    writeConsoleLine(ConsoleStream::err, text);
}

// ---- With a surface ----

bool hasSurface(const RunState& s)
{
    return s.cameras.appSurface != nullptr;
}

// Quarter turns and mirroring that bring image i upright: the world's up direction is the
// middle row of the surface's rotation.
Vorn::ImageOrientation orientationOf(const RunState& s, std::size_t i)
{
    const auto& m = s.surface.transform();
    Vorn::ImageOrientation o;
    Vorn::rotationToUp(o, s.cameras.cameras[i], Vorn::SVector<3, double>(m[3], m[4], m[5]));
    return o;
}

// Reports a condition that ends the run and raises the stop request: the loop hands out no
// further image, and the main thread ends the run once the images in progress are done.
void stopRun(RunState& s, int exitCode, const std::string& message)
{
    reportError(message);
    s.stop.request(exitCode);
}

// Why no depth buffer can view the surface from camera i: its image domain, which only a
// camera model file can have given, or left unset where the file has no imDomain line.
std::string domainRefusal(const RunState& s, std::size_t i)
{
    const Vorn::IntRect& domain = s.cameras.cameras[i].imageDomain();
    const std::string model =
        i < s.cameras.cameraPaths.size() ? s.cameras.cameraPaths[i] : std::string();
    if (domain == Vorn::kUnsetImageDomain)
        return "the camera model " + printableBytes(model) +
               " has no imDomain line: the size of the image the camera was calibrated for is "
               "missing";
    std::ostringstream text;
    text << "the image domain " << domain.x << 'x' << domain.y << " of the camera model "
         << printableBytes(model) << " is more than " << Vorn::zBuffer<double>::kMaxDomainSide
         << " pixels wide or high, or holds more pixels than an image can";
    return text.str();
}

// ---- The image ----

// The subject mask of an image (with a surface only) and whether it could be made.
struct Subject {
    std::vector<Vorn::Image<unsigned char>> masks;
    bool made = true;
    bool pending = true;  // not made yet

    // The mask of image i for a picture with the given window. A camera that belongs to another
    // picture gets none: it stays pending, and the image fails by the mismatch.
    void make(const RunState& s, std::size_t i, const Vorn::IntRect& picture)
    {
        if (!hasSurface(s)) {
            pending = false;
            return;
        }
        if (!maskIsMadeFor(s.cameras.cameras[i], picture))
            return;
        pending = false;
        masks.emplace_back();
        made = subjectMask(s, i, masks.back());
    }
};

// What the step holds beside its decode and its mask for a picture of the given width: the
// tables, the JPEG encoder, and the input rows the sharpening's bands share (a few dozen).
std::size_t stepBytes(int width)
{
    return (std::size_t(1) << 20) + 64 * std::size_t(std::max(width, 0)) * 6;
}

// Once the raw file is identified, before the decoder takes its buffers: under an address-space
// limit the image's admission (alone: its second try, with no other image beside it), then
// (unless the image decodes before the run is known to go on) the subject mask, made first so
// that its working arrays are gone before the decoder's buffers come. The picture's size is
// compared with the camera's before either.
std::string beforeDecode(RunState& s, std::size_t i, const RawDecoder::Plan& plan, bool early,
                         bool alone, Subject& subject, MemoryAdmission::Ticket& admitted)
{
    const Vorn::IntRect picture = Vorn::makeRect(0, plan.width, 0, plan.height);
    if (s.admission.limited()) {
        // Blocks this thread keeps for reuse hold address space that the room must not count.
        dropKeptLarge();
        std::size_t need = plan.peakBytes + stepBytes(plan.width);
        if (!early && hasSurface(s) && maskIsMadeFor(s.cameras.cameras[i], picture))
            need += subjectMaskBytes(s, picture);
        std::string refusal;
        admitted = alone ? s.admission.admitAlone(need) : s.admission.admit(need, &refusal);
        if (!admitted)
            return refusal;
    }
    if (!early) {
        try {
            subject.make(s, i, picture);
        } catch (const std::bad_alloc&) {
            return "the subject mask";
        }
    }
    return std::string();
}

// The image from its decode on: decoded is null when the raw file did not decode, for reason.
// A buffer that cannot view the surface is reported where the mask is used, after sharpening.
void processDecoded(RunState& s, std::size_t i, std::unique_ptr<Rgb16Image> decoded,
                    const std::string& reason, Subject& subject)
{
    const std::string& name = s.commandLine.name;
    const std::string rawPath = printableBytes(s.rawPaths[i]);
    const std::string& baseName = s.baseNames[i];

    if (!decoded) {
        reportError(name + ": failed to load image from file " + rawPath + "; reason given was \"" +
                    reason + "\"");
        return;
    }
    if (subject.pending)
        subject.make(s, i, decoded->window());
    std::vector<Vorn::Image<unsigned char>>& masks = subject.masks;

    const SharpenSettings usm = sharpenSettings(s.viewProfile, s.variant, baseName);
    if (s.verbose) {
        writeConsoleLine(ConsoleStream::out, consoleText(sharpenLine(baseName, usm)));
    }
    sharpenInPlace(*decoded, usm);

    if (!subject.made) {
        stopRun(s, 1,
                name + ": zBuffer.setView failed for image " + rawPath + "; reason given was \"" +
                    domainRefusal(s, i) + "\"");
        return;
    }
    // A camera of another capture or resolution would mask the wrong pixels and wash the
    // image out: such an image fails like one that does not decode.
    if (hasSurface(s)) {
        const std::string mismatch = cameraMismatch(s.cameras.cameras[i], *decoded);
        if (!mismatch.empty()) {
            reportError(name + ": failed to process image from file " + rawPath +
                        "; reason given was \"" + mismatch + "\"");
            return;
        }
    }
    // Without counted pixels the image is converted as it is. The stretch's table and the sRGB
    // table are applied in one pass.
    ContrastTable contrast;
    const bool stretched = contrastTable({decoded.get()}, masks, ChannelLevels{0, 0, 0},
                                         ChannelLevels{1000, 1000, 1000}, contrast);
    masks.clear();

    const unsigned char* rgb8 = stretched ? convertToSrgb8InPlace(*decoded, contrast, srgbTable())
                                          : convertToSrgb8InPlace(*decoded, srgbTable());

    const std::string jpegName = baseName + ".jpg";
    const std::string jpegPath = s.captureFolder + jpegName;
    std::string whyNotSaved;
    if (saveJpegReplacing(rgb8, decoded->width(), decoded->height(), jpegPath, jpegQuality,
                          &whyNotSaved))
        s.results[i] = jpegName;
    else
        reportError(name + ": failed to save " + printableBytes(jpegPath) +
                    "; reason given was \"" + whyNotSaved + "\"");
    decoded.reset();

    // The orientation file is written whether or not the JPEG was.
    if (hasSurface(s)) {
        const Vorn::ImageOrientation o = orientationOf(s, i);
        const std::string infoPath = jpegPath + ".info";
        std::string why;
        std::string failed;
        if (!writeOrientationFile(infoPath, s.captureDate, o.nRotToUp, o.isMirrored, &why, &failed))
            stopRun(s, 2, name + ": " + failed + "; reason given was \"" + why + "\"");
    }
}

// The message of an image whose processing threw. Never throws itself: when not even the
// message can be made, the empty result slot still tells the driver.
void reportImageFailure(const RunState& s, std::size_t i, const char* reason) noexcept
{
    try {
        reportError(s.commandLine.name + ": failed to process image from file " +
                    printableBytes(s.rawPaths[i]) + "; reason given was \"" + reason + "\"");
    } catch (const std::exception&) {
    }
}

// How one try at an image ended.
enum class Attempt {
    ended,       // made, failed or dropped: nothing more to do
    aloneAgain,  // failed for memory beside other images: to be tried once more alone
};

// One try at image i: its decode and everything after it. alone: the second try of an image
// that failed for memory beside others, admitted with no other image beside it.
Attempt attemptImage(RunState& s, std::size_t i, bool early, bool alone)
{
    const bool limited = s.admission.limited();
    // Released last, once the image's memory is given back.
    MemoryAdmission::Ticket admitted;
    // Under a limit the blocks this thread would keep for its next image go before its ticket:
    // the next image's admission would count them as held.
    struct DropKeptUnderLimit {
        bool limited;
        ~DropKeptUnderLimit()
        {
            if (limited)
                dropKeptLarge();
        }
    } const dropKept{limited};
    // An image started before the run is known to go on (the surface still loading) decodes
    // first and prints nothing meanwhile: its messages are held, then written in their order or
    // dropped with the image; its mask follows the decode. Any later image makes its mask once
    // its file is identified, before the decoder's buffers are made. Under a limit the whole try
    // is held: a try that is made again alone leaves no message.
    ConsoleHold hold(early || limited);
    Subject subject;
    std::unique_ptr<Rgb16Image> decoded;
    std::string reason;
    std::exception_ptr failure;
    try {
        decoded = loadRawLinear16(s.rawPaths[i], reason, [&](const RawDecoder::Plan& plan) {
            return beforeDecode(s, i, plan, early, alone, subject, admitted);
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!s.start.wait()) {
        hold.discard();
        return Attempt::ended;
    }
    // Memory that ran out while other images held theirs may be there for this one alone. A
    // refusal at admission is no such failure: it leaves the ticket empty.
    const auto triesAgain = [&] {
        if (alone || !admitted.hadCompany())
            return false;
        hold.discard();
        return true;
    };
    if (!decoded && !failure && reason == kOutOfMemory && triesAgain())
        return Attempt::aloneAgain;
    // An exception must not leave the worker: it would end the whole process, with other images
    // half written.
    try {
        if (!limited)
            hold.release();
        if (failure)
            std::rethrow_exception(failure);
        processDecoded(s, i, std::move(decoded), reason, subject);
    } catch (const std::bad_alloc&) {
        s.results[i].clear();
        if (triesAgain())
            return Attempt::aloneAgain;
        reportImageFailure(s, i, "out of memory");
    } catch (const std::exception& e) {
        s.results[i].clear();
        reportImageFailure(s, i, e.what());
    } catch (...) {
        s.results[i].clear();
        reportImageFailure(s, i, "unknown exception");
    }
    return Attempt::ended;
}

}  // namespace

void processImage(RunState& s, std::size_t i)
{
    // The image's pixels and the mask's arrays are large blocks that this thread keeps for its
    // next image. Once every image has been handed out it starts no other, so it gives them back
    // as the step ends instead of holding them to the run's end.
    struct DropKeptWhenLast {
        const RunState& s;
        ~DropKeptWhenLast()
        {
            if (s.imagesStarted.load() >= s.rawPaths.size())
                dropKeptLarge();
        }
    } const dropKept{s};
    s.imagesStarted.fetch_add(1);
    // Under an address-space limit no image starts before the run is known to go on: what the
    // surface's load will take cannot be known beforehand.
    if (s.admission.limited() && !s.start.wait())
        return;
    const bool early = !s.start.decided();
    if (attemptImage(s, i, early, false) == Attempt::aloneAgain)
        attemptImage(s, i, early, true);
}

std::unique_ptr<Rgb16Image> loadRawLinear16(
    const std::string& path, std::string& reason,
    std::function<std::string(const RawDecoder::Plan&)> beforeUnpack)
{
    ImageLoader loader;
    parseRaw2Cooking(loader.raw2cooking_, "linear16");
    loader.beforeRawUnpack_ = std::move(beforeUnpack);
    std::unique_ptr<Vorn::ImageA> image(loadImage(loader, path, false));
    if (!image) {
        reason = loader.error_;
        return nullptr;
    }
    if (!Vorn::imageCast<Vorn::RGB<unsigned short>>(image.get())) {
        // The decoder delivers one channel for a raw image of one colour only.
        reason = Vorn::imageCast<unsigned short>(image.get())
                     ? path + ": a monochrome raw image (one colour per pixel) is not supported"
                     : "the raw decoder did not deliver a 16-bit RGB image";
        return nullptr;
    }
    reason.clear();
    return std::unique_ptr<Rgb16Image>(static_cast<Rgb16Image*>(image.release()));
}

SharpenSettings sharpenSettings(const std::string& viewProfile, const std::string& variant,
                                const std::string& baseName)
{
    if (viewProfile == "torso-fine")
        return {!baseName.empty() && baseName[0] == 'T' ? 3.0 : 2.0, 1.25};
    if (viewProfile == "helix-view")
        return variant == "XP" ? SharpenSettings{2.75, 1.5} : SharpenSettings{2.5, 1.25};
    return {3.0, 1.25};
}

std::string sharpenLine(const std::string& baseName, const SharpenSettings& settings)
{
    std::ostringstream line;
    line << printableBytes(baseName) << " - usm " << settings.sigma << ' ' << 1.0 << ' '
         << settings.amount;
    return line.str();
}

void sharpenInPlace(Rgb16Image& image, const SharpenSettings& settings)
{
    Vorn::unsharpMaskInPlace(image, settings.sigma, 1.0, settings.amount);
}

void fillSrgbTable(SrgbTable& table)
{
    const double exponent = 1.0 / 2.4;
    for (std::size_t j = 0; j < table.size(); ++j) {
        const double v = double(j) / 65535.0;
        const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, exponent) - 0.055;
        table[j] = static_cast<unsigned char>(static_cast<int>(s * 255.01 + 0.49));
    }
}

const SrgbTable& srgbTable()
{
    static const SrgbTable table = [] {
        SrgbTable t;
        fillSrgbTable(t);
        return t;
    }();
    return table;
}

namespace {

// Maps channel c of every pixel through tables[c] into the image's own block, 3 bytes a pixel.
const unsigned char* mapTo8InPlace(Rgb16Image& image, const unsigned char* const (&tables)[3])
{
    const std::size_t n = image.pixelCount();
    if (n == 0 || n != std::size_t(image.width()) * std::size_t(image.height()))
        return nullptr;
    const Vorn::RGB<unsigned short>* in = image.pixels();
    // Pixel k's three bytes land at 3k, never beyond the 6k where its own samples are, so every
    // pixel is read before anything overwrites it.
    unsigned char* out = reinterpret_cast<unsigned char*>(image.pixels());
    const unsigned char *red = tables[0], *green = tables[1], *blue = tables[2];
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned short r = in[k][0], g = in[k][1], b = in[k][2];
        out[3 * k] = red[r];
        out[3 * k + 1] = green[g];
        out[3 * k + 2] = blue[b];
    }
    return out;
}

}  // namespace

const unsigned char* convertToSrgb8InPlace(Rgb16Image& image, const SrgbTable& table)
{
    const unsigned char* const tables[3] = {table.data(), table.data(), table.data()};
    return mapTo8InPlace(image, tables);
}

const unsigned char* convertToSrgb8InPlace(Rgb16Image& image, const ContrastTable& contrast,
                                           const SrgbTable& table)
{
    // The two tables in one, per channel: one pass over the pixels instead of two.
    std::vector<unsigned char> folded(3 * table.size());
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t j = 0; j < table.size(); ++j)
            folded[c * table.size() + j] = table[contrast[c][j]];
    const unsigned char* const tables[3] = {folded.data(), folded.data() + table.size(),
                                            folded.data() + 2 * table.size()};
    return mapTo8InPlace(image, tables);
}

bool saveJpegReplacing(const unsigned char* rgb, int width, int height, const std::string& path,
                       int quality, std::string* reason)
{
    if (!rgb || width <= 0 || height <= 0) {
        if (reason)
            *reason = "no pixels to save";
        return false;
    }
    std::string encoderError;
    errno = 0;
    if (writeFileReplacing(path, [&](std::FILE* file) {
            return writeJpegStdio(file, rgb, unsigned(width), unsigned(height), kCodeRGB8, quality,
                                  &encoderError);
        }))
        return true;
    if (reason)
        *reason = encoderError.empty() ? systemReason(errno) : encoderError;
    return false;
}

std::string systemReason(int error)
{
    return error != 0 ? systemErrorText(error) : "it could not be written";
}

bool subjectMask(const RunState& s, std::size_t i, Vorn::Image<unsigned char>& mask)
{
    return Vorn::surfaceMask(*s.maskGeometry, s.cameras.cameras[i], false, mask);
}

bool maskIsMadeFor(const Vorn::CameraModel<double>& camera, const Vorn::IntRect& picture)
{
    const Vorn::IntRect& domain = camera.imageDomain();
    if (domain == picture)
        return true;
    const long long w = static_cast<long long>(domain.x.hi) - domain.x.lo;
    const long long h = static_cast<long long>(domain.y.hi) - domain.y.lo;
    constexpr long long side = Vorn::zBuffer<double>::kMaxDomainSide;
    return w > side || h > side || !Vorn::imageSizeFits(w, h);
}

std::size_t subjectMaskBytes(const RunState& s, const Vorn::IntRect& picture)
{
    const std::size_t w = std::size_t(std::max(picture.width(), 0));
    const std::size_t h = std::size_t(std::max(picture.height(), 0));
    const std::size_t vertices = s.maskGeometry ? s.maskGeometry->numVertices() : 0;
    const std::size_t triangles = s.maskGeometry ? s.maskGeometry->numTriangles() : 0;
    // The mask, a band of depth rows, per vertex its projection and per triangle its pixel box
    // and its entries in the bands (large blocks, rounded up to whole large pages).
    return w * h + Vorn::kSurfaceMaskBandRows * w * sizeof(double) + vertices * 24 +
           triangles * 32 + 4 * kLargePage;
}

std::string cameraMismatch(const Vorn::CameraModel<double>& camera, const Rgb16Image& image)
{
    const Vorn::IntRect& domain = camera.imageDomain();
    const Vorn::IntRect& window = image.window();
    if (domain == window)
        return std::string();
    std::ostringstream text;
    text << "the camera model's image domain " << domain.x << 'x' << domain.y
         << " is not the raw image's size " << window.width() << " x " << window.height();
    return text.str();
}

bool writeOrientationFile(const std::string& path, const std::string& date, int nRotToUp,
                          bool isMirrored, std::string* reason, std::string* failed)
{
    const std::string text = "date=" + date + "\nnRotToUp=" + std::to_string(nRotToUp) +
                             "\nisMirrored=" + (isMirrored ? "1" : "0") + "\n";
    errno = 0;
    FailedStep step;
    if (writeTextReplacing(path, text, &step))
        return true;
    if (reason)
        *reason = systemReason(errno);
    if (failed)
        *failed = step.what(path);
    return false;
}
