// The side files of a decode: the dead-pixel list (-P, or ".badpixels" found upwards from the
// working directory), the dark frame (-K), and the companion JPEG of header-less raw files.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "imagefile/RawDecoderInternal.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

namespace {

// A line about a side file, written once in the process however many decodes meet the file.
void noteOnce(const std::string& line)
{
    static std::mutex guard;
    static std::set<std::string> written;
    {
        const std::lock_guard<std::mutex> lock(guard);
        if (!written.insert(line).second)
            return;
    }
    writeConsoleLine(ConsoleStream::err, line);
}

}  // namespace

std::string RawDecoder::deadPixelListRefusal(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return std::string();
    // Opened whatever it is, a FIFO would hold the decode until someone writes to it, and a
    // device such as /dev/zero would be read until memory runs out.
    if (!std::filesystem::is_regular_file(st))
        return printableBytes(path) + ": not a regular file; no dead pixels are fixed from it";
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes > kMostDeadPixelListBytes)
        return printableBytes(path) + ": more than " +
               std::to_string(kMostDeadPixelListBytes >> 20) +
               " MiB, too large for a dead-pixel list; no dead pixels are fixed from it";
    return std::string();
}

std::string RawDecoder::findDeadPixelList()
{
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    if (ec)
        return std::string();
    if (dir.size() >= 2 && dir[1] == ':')
        dir.erase(0, 2);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (dir.empty() || dir[0] != '/')
        return std::string();
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    // The working directory, then each parent up to the root: the first list that can be read.
    for (;;) {
        const std::string candidate = dir + "/.badpixels";
        const std::string refusal = deadPixelListRefusal(candidate);
        if (!refusal.empty()) {
            noteOnce(refusal);
        } else if (std::FILE* f = fopen_utf8(candidate, "r")) {
            std::fclose(f);
            return candidate;
        }
        if (dir.empty())
            return std::string();
        dir.erase(dir.rfind('/'));
    }
}

void RawDecoder::readDeadPixelList(const char* name)
{
    badPixelsPath_.clear();
    badPixelsCopy_.reset();
    if (!engine_)
        return;
    engine_->imgdata.params.bad_pixels = nullptr;
    // Dead pixels are fixed only on colour-filter sensors.
    if (!engine_->imgdata.idata.filters)
        return;
    if (name) {
        const std::string refusal = deadPixelListRefusal(name);
        if (!refusal.empty()) {
            noteOnce(refusal);
            return;
        }
        badPixelsPath_ = name;
    } else {
        badPixelsPath_ = findDeadPixelList();
    }
    if (badPixelsPath_.empty())
        return;
    engine_->imgdata.params.bad_pixels = badPixelsPath_.data();
    // The processor reads the list itself, line by line: a byte-order mark that an editor put
    // at its start would spoil the first entry, so it is given a copy without the mark.
    std::string text;
    if (!readFileToString(badPixelsPath_, text) || !dropByteOrderMark(text))
        return;
    auto copy = std::make_unique<TempFile>(".badpixels");
    if (!copy->ok() || std::fwrite(text.data(), 1, text.size(), copy->file()) != text.size() ||
        !copy->closeFile())
        return;
    badPixelsCopy_ = std::move(copy);
    engine_->imgdata.params.bad_pixels = const_cast<char*>(badPixelsCopy_->path().c_str());
}

void RawDecoder::subtract(const char* name)
{
    darkFramePath_.clear();
    if (!engine_)
        return;
    engine_->imgdata.params.dark_frame = nullptr;
    if (!name)
        return;
    std::FILE* f = fopen_utf8(name, "rb");
    if (!f) {
        const int code = errno;
        writeConsoleLine(ConsoleStream::err,
                         consoleText(printableBytes(name), ": ", systemErrorText(code)),
                         ConsoleEnd::plain);
        return;
    }
    // Header: "P5", width, height and maxval in decimal; '#' starts a comment to the line end.
    long long dim[3] = {0, 0, 0};
    bool error = std::fgetc(f) != 'P' || std::fgetc(f) != '5';
    bool comment = false, number = false;
    int nd = 0, c;
    while (!error && nd < 3 && (c = std::fgetc(f)) != EOF) {
        if (c == '#')
            comment = true;
        if (c == '\n')
            comment = false;
        if (comment)
            continue;
        if (std::isdigit(c))
            number = true;
        if (number) {
            if (std::isdigit(c))
                dim[nd] = std::min(dim[nd] * 10 + (c - '0'), 1LL << 40);
            else if (std::isspace(c)) {
                number = false;
                ++nd;
            } else
                error = true;
        }
    }
    std::fclose(f);
    const libraw_image_sizes_t& sz = engine_->imgdata.sizes;
    if (error || nd < 3) {
        writeConsoleLine(ConsoleStream::err,
                         consoleText(printableBytes(name), " is not a valid PGM file!"),
                         ConsoleEnd::plain);
        return;
    }
    if (dim[0] != sz.width || dim[1] != sz.height || dim[2] != 65535) {
        writeConsoleLine(ConsoleStream::err,
                         consoleText(printableBytes(name), " has the wrong dimensions!"),
                         ConsoleEnd::plain);
        return;
    }
    darkFramePath_ = name;
    engine_->imgdata.params.dark_frame = darkFramePath_.data();
}

std::string RawDecoder::companionJpegName(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t sep = path.find_last_of("/\\");
    const std::size_t file = sep == std::string::npos ? 0 : sep + 1;
    if (dot == std::string::npos || dot < file || path.size() - dot != 4 || dot - file != 8)
        return std::string();
    std::string name = path;
    if (!equalsIgnoreCase(path.substr(dot), ".jpg")) {
        name.replace(dot, 4, std::isupper((unsigned char)path[dot + 1]) ? ".JPG" : ".jpg");
        if (std::isdigit((unsigned char)path[file])) {
            name.replace(file, 4, path, file + 4, 4);
            name.replace(file + 4, 4, path, file, 4);
        }
    } else {
        for (std::size_t i = dot; i > file && std::isdigit((unsigned char)name[i - 1]); --i) {
            if (name[i - 1] != '9') {
                ++name[i - 1];
                break;
            }
            name[i - 1] = '0';
        }
    }
    return name;
}

void RawDecoder::parse_external_jpeg()
{
    const std::string companion = companionJpegName(path_);
    if (companion.empty() || companion == path_)
        return;
    if (settings.verbose)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Reading metadata from ", printableBytes(companion), " ..."),
                         ConsoleEnd::plain);
    if (!engine_ || !engine_->imgdata.other.timestamp)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Failed to read metadata from ", printableBytes(companion)),
                         ConsoleEnd::plain);
}
