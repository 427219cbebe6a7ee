// make-sample-capture: writes a capture folder viewmint can process: raw images of a synthetic
// scene (CFA DNG files, 16-bit RGGB, named IMG_0001.CR2 ...) with one camera model each
// (IMG_0001.sfcm ...), the subject's textured surface subject.tom, the capture description
// capture.cptr with its "Taken" line, the "camerainfo" entry and the "context" file. With
// --write-coverage also the pixels where each raw shows the subject (IMG_0001.coverage.pgm ...,
// 255 covered, 0 not, rows from the top as in the raw).
//
//   make-sample-capture [--out DIR] [--count N] [--width W] [--height H] [--seed S]
//                       [--context TEXT] [--taken ISO-DATE-TIME] [--triangles N]
//                       [--write-coverage]
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "DngWriter.h"
#include "SampleScene.h"
#include "ToolMain.h"
#include "ToolUsage.h"
#include "camera/CameraModel.h"
#include "camera/CaptureFolder.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "codec/PnmFile.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/ReplaceFile.h"
#include "platform/StringUtil.h"
#include "surfacefile/tom/Writer.h"

namespace {

struct Options {
    std::string out = "sample-capture";
    unsigned count = 4;
    unsigned width = 600;
    unsigned height = 400;
    std::uint64_t seed = 1;
    std::string context = "White";
    std::string taken = "2017-05-01T10:00:00Z";
    std::size_t triangles = samplescene::kDefaultTriangles;
    bool writeCoverage = false;
};

const char* const usageText =
    "usage: make-sample-capture [--out DIR] [--count N] [--width W] [--height H] [--seed S]\n"
    "                           [--context TEXT] [--taken ISO-DATE-TIME] [--triangles N]\n"
    "                           [--write-coverage]\n"
    "Writes a capture folder viewmint can process: raw images of a synthetic scene\n"
    "(IMG_0001.CR2 ..., DNG data under the name viewmint reads), one camera model each\n"
    "(IMG_0001.sfcm ...), the subject's surface subject.tom, capture.cptr, camerainfo and\n"
    "context.\n"
    "  --out DIR            the folder, made when missing (default sample-capture); one that\n"
    "                       holds raw images already is refused, as the captures would mix\n"
    "  --count N            raw images, 1 to 9999 (default 4)\n"
    "  --width W, --height H\n"
    "                       their size in pixels, 22 to 20000 (viewmint decodes no smaller\n"
    "                       raw image), made even (default 600 x 400)\n"
    "  --seed S             the seed of the sensor noise (default 1)\n"
    "  --context TEXT       the text of the context file (default White)\n"
    "  --taken ISO-DATE-TIME\n"
    "                       the capture's date and time, YYYY-MM-DDThh:mm:ss with Z, a UTC\n"
    "                       offset such as +02:00, or neither for local time (default\n"
    "                       2017-05-01T10:00:00Z)\n"
    "  --triangles N        about how many triangles the surface has, 8 to 4000000 (default\n"
    "                       about 20000)\n"
    "  --write-coverage     also IMG_0001.coverage.pgm ...: 255 where the raw shows the subject\n"
    "Each raw image written is named on standard error as it is done; at the end one line on\n"
    "standard output sums up what was written:\n"
    "  make-sample-capture: wrote N raw images of W x H pixels and a surface of T triangles to "
    "DIR\n"
    "(T is the surface's own count, near the --triangles asked for). Options take one dash or\n"
    "two. Exit code 0, or 1 with the reason on standard error.\n";

// The raw decoder takes no image narrower or lower than this: a smaller capture would not decode.
constexpr unsigned kLeastSize = 22;

[[noreturn]] void usageError(const std::string& message)
{
    std::exit(vmtools::usageError("make-sample-capture", message, usageText));
}

// A whole decimal number within [low, high].
unsigned long long parseNumber(const std::string& option, const std::string& text,
                               unsigned long long low, unsigned long long high)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || v < low || v > high)
        usageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not " + quotedBytes(text));
    return v;
}

// Whether text is digits from first, count of them, with a value from low to high.
bool digitsWithin(const std::string& text, std::size_t first, std::size_t count, int low, int high)
{
    int value = 0;
    for (std::size_t k = first; k < first + count; ++k) {
        if (k >= text.size() || text[k] < '0' || text[k] > '9')
            return false;
        value = value * 10 + (text[k] - '0');
    }
    return value >= low && value <= high;
}

// The value of --taken when it is an ISO 8601 date and time as the capture description keeps it:
// "YYYY-MM-DDThh:mm:ss" (local time), with "Z" or a UTC offset "+hh:mm" / "-hh:mm" after it, a
// day that the month has; else the option is refused.
std::string checkedDateTime(const std::string& text)
{
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto layout = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    bool ok =
        (text.size() == 19 || text.size() == 20 || text.size() == 25) &&
        digitsWithin(text, 0, 4, 1, 9999) && layout(4, '-') && digitsWithin(text, 5, 2, 1, 12) &&
        layout(7, '-') && layout(10, 'T') && digitsWithin(text, 11, 2, 0, 23) && layout(13, ':') &&
        digitsWithin(text, 14, 2, 0, 59) && layout(16, ':') && digitsWithin(text, 17, 2, 0, 59);
    if (ok) {
        const int year = std::stoi(text.substr(0, 4));
        const int month = std::stoi(text.substr(5, 2));
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        ok = digitsWithin(text, 8, 2, 1, month == 2 && !leap ? 28 : kDays[month - 1]);
    }
    if (ok && text.size() == 20)
        ok = layout(19, 'Z');
    if (ok && text.size() == 25)
        ok = (layout(19, '+') || layout(19, '-')) && digitsWithin(text, 20, 2, 0, 23) &&
             layout(22, ':') && digitsWithin(text, 23, 2, 0, 59);
    if (!ok)
        usageError(
            "--taken needs an ISO 8601 date and time such as 2017-05-01T10:00:00Z (with Z, "
            "a UTC offset such as +02:00, or neither for the local time), not " +
            quotedBytes(text));
    return text;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    if (vmtools::asksForHelp(argc, argv))
        std::exit(vmtools::showUsage(usageText));
    // The options as the usage spells them: the one list of their names.
    static constexpr vmtools::Option kOptions[] = {
        {"--out", true},    {"--count", true},     {"--width", true},
        {"--height", true}, {"--seed", true},      {"--context", true},
        {"--taken", true},  {"--triangles", true}, {"--write-coverage"},
    };
    const std::vector<std::string> words = vmtools::spelledArguments(argc, argv, kOptions);
    if (const std::string twice = vmtools::givenTwice(words, kOptions); !twice.empty())
        usageError(twice);
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string& option = words[k];
        if (option == "--write-coverage") {
            o.writeCoverage = true;
            continue;
        }
        const vmtools::Option* listed = vmtools::findOption(kOptions, option);
        if (!listed || !listed->takesValue)
            usageError("unknown option " + quotedBytes(option));
        if (k + 1 >= words.size())
            usageError(option + " needs a value");
        const std::string& value = words[++k];
        if (option == "--out")
            o.out = value;
        else if (option == "--count")
            o.count = unsigned(parseNumber(option, value, 1, 9999));
        // The mosaic is a whole number of 2 x 2 filter cells; sizes stay within what the raw
        // decoder and the images accept.
        else if (option == "--width")
            o.width = unsigned(parseNumber(option, value, kLeastSize, 20000)) & ~1u;
        else if (option == "--height")
            o.height = unsigned(parseNumber(option, value, kLeastSize, 20000)) & ~1u;
        else if (option == "--seed")
            o.seed = parseNumber(option, value, 0, ~0ull);
        else if (option == "--context")
            o.context = value;
        else if (option == "--taken")
            o.taken = checkedDateTime(value);
        else
            o.triangles = std::size_t(parseNumber(option, value, 8, 4000000));
    }
    if (o.out.empty())
        usageError("--out needs a folder name");
    return o;
}

void writeFailed(const std::string& path, const std::string& reason)
{
    vmtools::reportFileFailure("make-sample-capture", "write", path, reason);
}

// The reason a file of the capture could not be written: the system's when a write failed (errno,
// as ReplacingFiles leaves it), else the writer's own.
std::string failureReason(const std::string& own)
{
    const int why = errno;
    return why != 0 || own.empty() ? vmtools::systemReason(why) : own;
}

bool writeText(ReplacingFiles& capture, const std::filesystem::path& path, const std::string& text)
{
    if (capture.write(path.string(), [&](std::FILE* f) {
            return std::fwrite(text.data(), 1, text.size(), f) == text.size();
        }))
        return true;
    writeFailed(path.string(), failureReason(""));
    return false;
}

// The raw images already in folder (as viewmint would list them), by name: a capture written
// beside them would be mixed with theirs.
std::vector<std::string> rawImagesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (endsWithIgnoreCase(name, ".CR2") && isPlainFile(entry.path().string()) &&
            !Vorn::isAppleDoubleFile(entry.path().string()))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The DNG date form "YYYY:MM:DD HH:MM:SS" of an ISO date-time; empty when it has another form.
std::string dngDateTime(const std::string& iso)
{
    if (iso.size() < 19 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T')
        return std::string();
    std::string d = iso.substr(0, 19);
    d[4] = d[7] = ':';
    d[10] = ' ';
    return d;
}

std::string imageStem(unsigned k)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04u", k + 1);
    return name;
}

// The camera model of camera c as the capture folder reads it: the decoded image as its domain,
// the viewing direction opposite row 2 of the rotation (a negative focal length).
bool writeCameraModel(ReplacingFiles& capture, const std::string& path,
                      const samplescene::Camera& c)
{
    Vorn::CameraModel<double> m;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m.R[3 * r + k] = c.rotation[r][k];
    m.rotSet = true;
    m.pos = {c.position.x, c.position.y, c.position.z};
    m.posSet = true;
    m.f = -c.focal;
    m.fSet = true;
    m.pixSize = {1, 1};
    m.pp = {c.cx, c.cy};
    m.units = "pixels";
    m.comments = "synthetic sample capture\n";
    m.setImageDomain({{0, int(c.width)}, {0, int(c.height)}});
    if (capture.write(path, [&](std::FILE* f) { return m.save(f); }))
        return true;
    writeFailed(path, failureReason(m.lastError()));
    return false;
}

// The subject's texture: its colour over longitude (x) and latitude (y, north at the top), as
// 8-bit RGB.
std::vector<unsigned char> subjectTexture(const samplescene::Scene& scene, unsigned width,
                                          unsigned height)
{
    const double pi = 3.14159265358979323846;
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (unsigned row = 0; row < height; ++row) {
        const double lat = pi / 2 - pi * (row + 0.5) / height;
        for (unsigned col = 0; col < width; ++col) {
            const double lon = -pi + 2 * pi * (col + 0.5) / width;
            const samplescene::Vec3 n{std::cos(lat) * std::sin(lon), std::sin(lat),
                                      std::cos(lat) * std::cos(lon)};
            const std::array<double, 3> colour = samplescene::subjectColour(scene, n);
            for (int ch = 0; ch < 3; ++ch) {
                const double v = std::pow(std::clamp(colour[ch] / 0.7, 0.0, 1.0), 1 / 2.2);
                rgb[(std::size_t(row) * width + col) * 3 + ch] =
                    static_cast<unsigned char>(std::lround(v * 255));
            }
        }
    }
    return rgb;
}

// A turn of 30 degrees about the world's up axis and a small shift: the up direction (the
// rotation's middle row) stays world y.
TOM::Transform subjectTransform()
{
    const float c = float(std::cos(30.0 * 3.14159265358979323846 / 180.0));
    const float s = 0.5f;
    return {c, 0, s, 0, 1, 0, -s, 0, c, 0.1f, -0.2f, 0.3f};
}

// The records of subject.tom: the mesh with vertex normals, one PNG texture (png, the file's
// bytes) and its atlas, the capture system and the transform.
bool writeSubjectRecords(std::FILE* f, const samplescene::SubjectMesh& mesh,
                         const std::vector<unsigned char>& png)
{
    TOM::Writer w(f, true);
    TOM::Metadata metadata;
    metadata["capture system"] = "helix-a";
    w.writeMetadata(metadata);
    for (const samplescene::Vec3& v : mesh.vertices)
        w.writeVertices({float(v.x), float(v.y), float(v.z)});
    for (const samplescene::Vec3& v : mesh.vertices) {
        const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        w.writeNormals({float(v.x / length), float(v.y / length), float(v.z / length)});
    }
    for (const auto& t : mesh.triangles)
        w.writeTris(
            {t[0], TOM::kNoIndex, t[0], t[1], TOM::kNoIndex, t[1], t[2], TOM::kNoIndex, t[2]});
    const bool texture = w.beginStreamedChunk("TxtrPNG_", TOM::kNoFlags) &&
                         std::fwrite(png.data(), png.size(), 1, f) == 1 && w.endStreamedChunk();
    w.writeTexAtlas("subject");
    w.writeAtlasIms(0);
    for (const auto& uv : mesh.texCoords)
        w.writeTexVertA({uv[0], uv[1], 0});
    for (std::size_t t = 0; t < mesh.cornerTexCoords.size(); ++t)
        for (std::uint32_t c = 0; c < 3; ++c)
            w.writeCnrTexVs({std::uint32_t(t), c, mesh.cornerTexCoords[t][c]});
    w.writeTrnsform(subjectTransform());
    return w.close() && texture;
}

// subject.tom, with its texture encoded here.
bool writeSubject(ReplacingFiles& capture, const std::string& path, const samplescene::Scene& scene)
{
    std::vector<unsigned char> png;
    std::string error;
    const unsigned texWidth = 512, texHeight = 256;
    const std::vector<unsigned char> texture = subjectTexture(scene, texWidth, texHeight);
    if (!encodePngMemory(&png, texture.data(), texWidth, texHeight, kCodeRGB8, &error, 6)) {
        std::cerr << "make-sample-capture: " << error << "\n";
        return false;
    }
    if (capture.write(path, [&](std::FILE* f) { return writeSubjectRecords(f, scene.mesh, png); }))
        return true;
    writeFailed(path, failureReason(""));
    return false;
}

// The subject's pixels of camera k, as the raw's rows are stored (top row first).
bool writeCoverage(ReplacingFiles& capture, const std::string& path,
                   const samplescene::Scene& scene, unsigned k)
{
    std::vector<std::uint8_t> mask = samplescene::coverageMask(scene, k);
    for (std::uint8_t& m : mask)
        m = m ? 255 : 0;
    const samplescene::Camera& c = scene.cameras[k];
    std::string error;
    if (capture.write(path, [&](std::FILE* f) {
            return writePgmStdio(f, mask.data(), c.width, c.height, kCodeGrey8, &error);
        }))
        return true;
    writeFailed(path, failureReason(error));
    return false;
}

// Every file of the capture is written into a folder of temporaries and all of them take their
// names together at the end: a run that fails (a full disk, a file-size limit) or is ended by a
// signal leaves none of them, so that a second run into the folder is not refused for holding
// the raws of a capture cut short. Into a new folder that is one rename, which even SIGKILL
// cannot cut.
int writeCapture(const Options& o, const std::filesystem::path& folder, ReplacingFiles& capture)
{
    vmtools::setStep("making the scene");
    const samplescene::Scene scene =
        samplescene::turntableScene(o.count, o.width, o.height, o.triangles);
    const samplescene::Sensor sensor;
    Vorn::DngInfo info;
    info.make = "Vorn";
    info.model = "Sample Camera";
    info.dateTime = dngDateTime(o.taken);
    info.blackLevel = sensor.blackLevel;
    info.whiteLevel = sensor.whiteLevel;
    for (int c = 0; c < 3; ++c)
        info.asShotNeutral[c] = sensor.neutral[c];

    for (unsigned k = 0; k < o.count; ++k) {
        vmtools::setStep("making " + imageStem(k) + ".CR2");
        const std::vector<float> radiance = samplescene::renderView(scene, k);
        const std::vector<std::uint16_t> mosaic =
            samplescene::exposeMosaic(radiance, o.width, o.height, sensor, o.seed, k);
        const std::string stem = (folder / imageStem(k)).string();
        std::string error;
        std::vector<unsigned char> dng;
        if (!Vorn::cfaDngBytes(stem + ".CR2", mosaic.data(), o.width, o.height, info, dng,
                               &error)) {
            std::cerr << "make-sample-capture: " << error << "\n";
            return 1;
        }
        if (!capture.write(stem + ".CR2", [&](std::FILE* f) {
                return std::fwrite(dng.data(), 1, dng.size(), f) == dng.size();
            })) {
            writeFailed(stem + ".CR2", failureReason(""));
            return 1;
        }
        if (!writeCameraModel(capture, stem + ".sfcm", scene.cameras[k]) ||
            (o.writeCoverage && !writeCoverage(capture, stem + ".coverage.pgm", scene, k)))
            return 1;
        // A large capture takes minutes: each image says when it is done.
        std::cerr << "make-sample-capture: wrote " << imageStem(k) << ".CR2 (" << k + 1 << " of "
                  << o.count << ")" << std::endl;
    }
    vmtools::setStep("writing subject.tom");
    if (!writeSubject(capture, (folder / "subject.tom").string(), scene))
        return 1;
    const bool written =
        writeText(capture, folder / "capture.cptr",
                  "# capture description of a synthetic sample capture\nTaken " + o.taken + "\n") &&
        writeText(capture, folder / "camerainfo",
                  "camera Vorn Sample Camera\nimages " + std::to_string(o.count) + "\nsize " +
                      std::to_string(o.width) + " " + std::to_string(o.height) + "\n") &&
        writeText(capture, folder / "context", o.context + "\n");
    if (!written)
        return 1;
    // A new folder's working folder that another process moved or replaced meanwhile would fail
    // the commit: the closing line would not be true.
    if (!capture.inPlace()) {
        writeFailed(capture.folder(), failureReason(""));
        return 1;
    }
    // The closing line goes out before the files take their names: a run whose line standard
    // output cannot take fails (exit code 1) and so, like every failed run, leaves no file.
    std::cout << "make-sample-capture: wrote " << o.count << " raw images of " << o.width << " x "
              << o.height << " pixels and a surface of " << scene.mesh.triangles.size()
              << " triangles to " << o.out << "\n";
    if (vmtools::outputWritten("make-sample-capture", 0) != 0)
        return 1;
    vmtools::setStep("giving the files of " + printableBytes(o.out) + " their names");
    std::string failed;
    if (!capture.commit(&failed)) {
        writeFailed(failed, failureReason(""));
        return 1;
    }
    // The capture is whole, but a name an earlier file was kept under stays beside it, or the
    // emptied working folder inside it.
    for (const SecondName& left : capture.secondNamesLeft())
        std::cerr << "make-sample-capture: failed to remove " << printableBytes(left.name)
                  << ", a second name of the earlier " << printableBytes(left.finalPath)
                  << "; reason given was \"" << vmtools::systemReason(left.error) << "\"\n";
    const ReplacingFiles::FolderLeft& working = capture.folderLeft();
    if (!working.path.empty())
        std::cerr << "make-sample-capture: failed to remove " << printableBytes(working.path)
                  << ", the emptied working folder of " << printableBytes(o.out)
                  << "; reason given was \"" << vmtools::systemReason(working.error) << "\"\n";
    return capture.secondNamesLeft().empty() && working.path.empty() ? 0 : 1;
}

int run(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);
    // "c/" names the folder c, whose own folder is the one it is made in.
    std::string name = o.out;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::filesystem::path folder(name);
    // A symbolic link is written through, as every file is: the folder it leads to takes the
    // capture, and is made where it does not exist. Decided here, before any work.
    const std::filesystem::path target(pathWrittenThrough(name));
    if (target.empty()) {
        vmtools::reportFileFailure("make-sample-capture", "create folder", o.out,
                                   vmtools::systemReason(errno));
        return 1;
    }
    std::error_code ec;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
    if (exists && !std::filesystem::is_directory(target)) {
        vmtools::reportFileFailure("make-sample-capture", "create folder", o.out,
                                   "a file of that name is in the way");
        return 1;
    }
    if (!exists) {
        // The folder is made whole at the end, beside what runs killed outright left.
        const std::filesystem::path parent = target.parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        if (!parent.empty() && !std::filesystem::is_directory(parent)) {
            vmtools::reportFileFailure("make-sample-capture", "create folder", o.out,
                                       ec ? ec.message() : "a file of that name is in the way");
            return 1;
        }
        removeLeftoverTemporaries(parent.string());
    }
    // An existing folder is held from here to the end: a second run into it at once is refused
    // rather than mixed with this one, and this one looks for raw images only once it holds it.
    ReplacingFiles capture;
    if (!capture.begin(o.out)) {
        // Any process that may read the folder can hold it: who does is not known.
        const int why = errno;
        if (why == EWOULDBLOCK) {
            std::cerr << "make-sample-capture: " << printableBytes(o.out)
                      << " is locked by another process (another make-sample-capture writing into "
                         "it, or any process that may read it): write the capture into a new or "
                         "empty folder\n";
            return 1;
        }
        // Of a folder that is there, what failed is its lock or the working folder made inside
        // it, which the reason names.
        vmtools::reportFileFailure("make-sample-capture",
                                   capture.failedInsideFolder() ? "make a working folder in"
                                   : exists                     ? "write into folder"
                                                                : "create folder",
                                   o.out, vmtools::systemReason(why));
        return 1;
    }
    if (capture.makesFolder())
        return writeCapture(o, folder, capture);
    // What runs ended by a signal left behind them.
    removeLeftoverTemporaries(capture.folder());
    const std::vector<std::string> earlier = rawImagesIn(folder);
    if (!earlier.empty()) {
        std::cerr << "make-sample-capture: " << printableBytes(o.out)
                  << " already holds a capture's raw images (" << shownBytes(earlier.front())
                  << (earlier.size() > 1 ? " and " + std::to_string(earlier.size() - 1) + " more"
                                         : std::string())
                  << "), which the new one would be mixed with: write it into a new or empty "
                     "folder\n";
        return 1;
    }
    return writeCapture(o, folder, capture);
}

}  // namespace

int main(int argc, char** argv)
{
    return vmtools::runTool("make-sample-capture", argc, argv, run);
}
