// make-sample-capture: writes a capture folder viewmint can process: raw images of a synthetic
// scene (CFA DNG files, 16-bit RGGB, named IMG_0001.CR2 ...), the capture description
// capture.cptr with its "Taken" line, the "camerainfo" entry and the "context" file.
//
//   make-sample-capture [--out DIR] [--count N] [--width W] [--height H] [--seed S]
//                       [--context TEXT] [--taken ISO-DATE-TIME]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "DngWriter.h"
#include "SampleScene.h"

namespace {

struct Options {
    std::string out = "sample-capture";
    unsigned count = 4;
    unsigned width = 600;
    unsigned height = 400;
    std::uint64_t seed = 1;
    std::string context = "White";
    std::string taken = "2017-05-01T10:00:00Z";
};

const char* const usageText =
    "usage: make-sample-capture [--out DIR] [--count N] [--width W] [--height H] [--seed S]\n"
    "                           [--context TEXT] [--taken ISO-DATE-TIME]\n"
    "Writes a capture folder of N raw images of a synthetic scene (default: sample-capture,\n"
    "4 images of 600 x 400 pixels, context White, taken 2017-05-01T10:00:00Z).\n";

[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "make-sample-capture: " << message << "\n" << usageText;
    std::exit(2);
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
                   std::to_string(high) + ", not \"" + text + "\"");
    return v;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (option == "--help" || option == "-h") {
            std::cout << usageText;
            std::exit(0);
        }
        if (k + 1 >= argc)
            usageError(option.rfind("--", 0) == 0 ? option + " needs a value"
                                                  : "unknown argument \"" + option + "\"");
        const std::string value = argv[++k];
        if (option == "--out")
            o.out = value;
        else if (option == "--count")
            o.count = unsigned(parseNumber(option, value, 1, 9999));
        // The mosaic is a whole number of 2 x 2 filter cells; sizes stay within what the raw
        // decoder and the images accept.
        else if (option == "--width")
            o.width = unsigned(parseNumber(option, value, 16, 20000)) & ~1u;
        else if (option == "--height")
            o.height = unsigned(parseNumber(option, value, 16, 20000)) & ~1u;
        else if (option == "--seed")
            o.seed = parseNumber(option, value, 0, ~0ull);
        else if (option == "--context")
            o.context = value;
        else if (option == "--taken")
            o.taken = value;
        else
            usageError("unknown option \"" + option + "\"");
    }
    if (o.out.empty())
        usageError("--out needs a folder name");
    return o;
}

bool writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "make-sample-capture: failed to write " << path.string() << "\n";
        return false;
    }
    return true;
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

std::string imageName(unsigned k)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04u.CR2", k + 1);
    return name;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);
    const std::filesystem::path folder(o.out);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
        std::cerr << "make-sample-capture: cannot create folder " << o.out << "\n";
        return 1;
    }

    const samplescene::Scene scene = samplescene::turntableScene(o.count, o.width, o.height);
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
        const std::vector<float> radiance = samplescene::renderView(scene, k);
        const std::vector<std::uint16_t> mosaic =
            samplescene::exposeMosaic(radiance, o.width, o.height, sensor, o.seed, k);
        const std::string path = (folder / imageName(k)).string();
        std::string error;
        if (!Vorn::writeCfaDng(path, mosaic.data(), o.width, o.height, info, &error)) {
            std::cerr << "make-sample-capture: " << error << "\n";
            return 1;
        }
    }

    const bool written =
        writeText(folder / "capture.cptr",
                  "# capture description of a synthetic sample capture\nTaken " + o.taken + "\n") &&
        writeText(folder / "camerainfo",
                  "camera Vorn Sample Camera\nimages " + std::to_string(o.count) + "\nsize " +
                      std::to_string(o.width) + " " + std::to_string(o.height) + "\n") &&
        writeText(folder / "context", o.context + "\n");
    if (!written)
        return 1;
    std::cout << "make-sample-capture: wrote " << o.count << " raw images of " << o.width << " x "
              << o.height << " pixels to " << o.out << "\n";
    return 0;
}
