/*
 * File-system helpers that take UTF-8 paths and work through POSIX calls and std::filesystem:
 * opening C streams, stat-based questions about a name, creating, copying and listing files and
 * trees, temporary files, and reading whole files. Paths go through checked(), which throws on
 * malformed UTF-8 before the system sees them. Files opened for writing go through openForWriting
 * and streamOnDescriptor, and written streams end in closeWrittenStream, which leaves the first
 * error found in errno. copyTree depends on listTreeRecursive's sorted output, where each
 * directory, ending in a slash, comes before everything inside it.
 */
#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

namespace fs = std::filesystem;

namespace {

// Names reach the system as they are; a name that is not UTF-8 is refused the way every
// conversion refuses it (console text, then std::runtime_error).
const char* checked(const std::string& path)
{
    // The conversion is called only for its refusal: a valid path skips it, and for an invalid one
    // it throws, so its result is never needed.
    if (!isValidUtf8(path))
        utf8_to_utf16wstring(path);
    // The pointer points into the caller's string, so it is good only while that string lives;
    // callers use it within the same expression.
    return path.c_str();
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isDirectoryStat(const struct stat& st)
{
    return S_ISDIR(st.st_mode);
}

void consoleLine(const std::string& text)
{
    writeConsoleLine(ConsoleStream::err, text);
}

template <class Container>
bool readWholeFile(const std::string& path, Container& out, bool append)
{
    // Opening the stream may throw on a malformed path; an unopenable file gives false.
    Vorn::ifstream_utf8 in(path, std::ios_base::binary);
    if (!in.is_open())
        return false;
    // Chosen at compile time; any container other than std::string goes to the vector reader.
    if constexpr (std::is_same_v<Container, std::string>)
        readStreamToString(in, out, append);
    else
        readStreamToVector(in, out, append);
    // ioError() separates a failed read from the end of the file, which the stream state alone
    // would not.
    const bool readOk = !in.ioError();
    // Closed through the buffer to learn the result, which the destructor would hide; it runs even
    // after a read error, so the file is always closed here.
    const bool closeOk = in.rdbuf()->close() != nullptr;
    return readOk && closeOk;
}

// The temporary directory, or "." after a console text when it cannot be had.
std::string tempDirOrDot(const char* caller)
{
    try {
        // getTempPath throws when neither TMPDIR nor /tmp names a directory.
        return getTempPath();
    } catch (const std::exception&) {
        consoleLine(std::string(caller) + " - getTempPath() failed");
        return ".";
    }
}

// The open(2) flags of an fopen mode that writes ("w", "a", "r+", with "b", "x" and "e" in any
// place after the first letter); -1 for a mode that only reads or is not one.
int writingFlags(const std::string& mode)
{
    // Examples: "wb" gives O_WRONLY|O_CREAT|O_TRUNC, "r+b" gives O_RDWR, "ax" gives
    // O_WRONLY|O_CREAT|O_APPEND|O_EXCL, and "rb" gives -1.
    if (mode.empty())
        return -1;
    const bool update = mode.find('+') != std::string::npos;
    int flags = update ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r':
            if (!update)
                return -1;
            break;
        case 'w':
            flags |= O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags |= O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    if (mode.find('x') != std::string::npos)
        flags |= O_EXCL;
    return flags;
}

}  // namespace

std::FILE* fopen_utf8(const std::string& path, const std::string& mode)
{
    // Checked before the mode so that both paths below fail the same way.
    if (path.empty()) {
        errno = ENOENT;  // as the C library's fopen says of an empty name
        return nullptr;
    }
    // A file opened to be written is written through the calls of FileWrites.h, as every file the
    // system writes.
    const int flags = writingFlags(mode);
    if (flags >= 0) {
        const int fd = openForWriting(path, flags);
        if (fd < 0)
            return nullptr;
        // On failure the descriptor is closed here, with errno restored to the reason the wrapping
        // failed rather than whatever close left.
        std::FILE* f = streamOnDescriptor(fd, mode.c_str());
        if (!f) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        return f;
    }
    // Modes that only read reach fopen with the path unchecked.
    std::FILE* f = std::fopen(path.c_str(), mode.c_str());
    if (!f)
        return nullptr;
    // A directory opens for reading on this system, but it is never a file to read.
    struct stat st;
    // A failed fstat also gives null, with errno EISDIR.
    if (::fstat(fileno(f), &st) != 0 || isDirectoryStat(st)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

namespace {

// Cookie of a positioned read stream: the descriptor is borrowed from another stream, and at is
// this stream's own offset.
struct PositionedRead {
    int fd;
    off64_t at;
};

ssize_t readPositioned(void* cookie, char* data, std::size_t size)
{
    auto* r = static_cast<PositionedRead*>(cookie);
    ssize_t got;
    do {
        // pread leaves the shared descriptor's offset alone, so reading here never moves the other
        // stream; an interrupted call is retried.
        got = ::pread(r->fd, data, size, r->at);
    } while (got < 0 && errno == EINTR);
    // A result of 0 is the end of the file and -1 an error, and neither moves the offset.
    if (got > 0)
        r->at += got;
    return got;
}

int seekPositioned(void* cookie, off64_t* offset, int whence)
{
    auto* r = static_cast<PositionedRead*>(cookie);
    // SEEK_SET counts from 0, SEEK_CUR from the current offset and SEEK_END from the file's size
    // now.
    off64_t from = 0;
    if (whence == SEEK_CUR) {
        from = r->at;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(r->fd, &st) != 0)
            return -1;
        from = st.st_size;
    }
    // Refuses a position below 0 or past the largest off64_t: at 100 with SEEK_CUR and -150, 100 <
    // 150 gives EINVAL and the offset stays 100.
    if (*offset < 0 ? from < -*offset : from > std::numeric_limits<off64_t>::max() - *offset) {
        errno = EINVAL;
        return -1;
    }
    r->at = from + *offset;
    *offset = r->at;
    return 0;
}

int closePositioned(void* cookie)
{
    // Only the cookie is freed; the descriptor stays its own stream's.
    delete static_cast<PositionedRead*>(cookie);
    return 0;
}

}  // namespace

std::FILE* positionedReadStream(std::FILE* file, long long offset)
{
    const int fd = file ? ::fileno(file) : -1;
    // A negative offset is refused like a missing file, with EBADF.
    if (fd < 0 || offset < 0) {
        errno = EBADF;
        return nullptr;
    }
    auto* r = new (std::nothrow) PositionedRead{fd, off64_t(offset)};
    if (!r) {
        errno = ENOMEM;
        return nullptr;
    }
    // With no write function the stream only reads. The descriptor is not duplicated, so the file
    // must stay open as long as this stream is read.
    const cookie_io_functions_t io{readPositioned, nullptr, seekPositioned, closePositioned};
    std::FILE* f = ::fopencookie(r, "rb", io);
    // When fopencookie fails the close function never runs, so the cookie is freed here.
    if (!f)
        delete r;
    return f;
}

int closeFileIfOpen(std::FILE* f)
{
    return f ? std::fclose(f) : 0;
}

bool closeWrittenStream(std::FILE* f)
{
    // Cleared so that a value left from earlier calls is never taken for this close's error.
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    // The error kept by the write path comes first, then the flush's errno, then fclose's.
    int why = streamWriteError(f);
    if (why == 0 && !flushed)
        why = errno;
    // fclose runs even after a failed flush, so the stream is always released.
    const bool closed = std::fclose(f) == 0;
    if (why == 0 && !closed)
        why = errno;
    // 0 when nothing failed, else the first reason found, for the caller's message.
    errno = why;
    return flushed && closed;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a missing file counts as absent.
    return ::stat(checked(path), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(checked(path), &st) == 0 && isDirectoryStat(st);
}

bool dirExists(const std::string& path)
{
    // Only one trailing separator is removed before asking.
    const std::string p = withoutTrailingSlash(path);
    checked(p);
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(p), ec);
    return !ec && fs::is_directory(status);
}

bool isPlainFile(const std::string& path)
{
    std::error_code ec;
    // The path is not checked here; any error leaves the status without a file type, which gives
    // false.
    return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

std::string plainFileProblem(const std::string& path)
{
    struct stat st;
    if (path.empty())
        return systemErrorText(ENOENT);
    if (::stat(path.c_str(), &st) != 0)
        return systemErrorText(errno);
    if (S_ISREG(st.st_mode))
        return std::string();
    return S_ISDIR(st.st_mode) ? systemErrorText(EISDIR) : std::string("not a regular file");
}

NamedFile namedFile(const std::string& path, FileIdentity* identity)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return NamedFile::missing;
    if (!S_ISREG(st.st_mode))
        return NamedFile::other;
    // The device and inode pair is filled in only for a regular file, and lets two names be
    // compared as one file.
    if (identity)
        *identity = {static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino)};
    return NamedFile::plain;
}

std::string withTrailingSlash(const std::string& path)
{
    // Either separator counts, so "a\\" is returned as it is.
    if (path.empty() || isSeparator(path.back()))
        return path;
    return path + '/';
}

std::wstring withTrailingSlash(const std::wstring& path)
{
    if (path.empty() || path.back() == L'/' || path.back() == L'\\')
        return path;
    return path + L'/';
}

std::string withoutTrailingSlash(const std::string& path)
{
    // Removes one separator only: "a//" becomes "a/".
    if (!path.empty() && isSeparator(path.back()))
        return path.substr(0, path.size() - 1);
    return path;
}

bool makeDirectory(const std::string& path, bool createParents)
{
    // Parents first, by recursion: for "a/b/c" it makes "a", then "a/b", stopping at ".", which
    // always exists.
    if (createParents) {
        if (dirExists(path))
            return true;
        const std::string s = withoutTrailingSlash(path);
        const auto sep = s.find_last_of("/\\");
        const std::string parent = sep == std::string::npos ? "." : s.substr(0, sep);
        if (!dirExists(parent) && !makeDirectory(parent, true))
            return false;
    }
    // Without createParents an existing directory makes mkdir fail, so the result is false. Mode
    // 0777 less the umask.
    return ::mkdir(checked(path), 0777) == 0;
}

bool removeFile(const std::string& path)
{
    return ::unlink(checked(path)) == 0;
}

bool changeDirectory(const std::string& path)
{
    return ::chdir(checked(path)) == 0;
}

bool makeReadOnly(const std::string& path)
{
    struct stat st;
    const char* name = checked(path);
    // Keeps the special and permission bits and clears write for owner, group and others.
    return ::stat(name, &st) == 0 && ::chmod(name, (st.st_mode & 07777) & ~0222) == 0;
}

bool makeWritable(const std::string& path)
{
    struct stat st;
    const char* name = checked(path);
    // Adds owner read and write and keeps the other bits.
    return ::stat(name, &st) == 0 && ::chmod(name, (st.st_mode & 07777) | 0600) == 0;
}

bool createHardLink(const std::string& existingFile, const std::string& newName)
{
    return ::link(checked(existingFile), checked(newName)) == 0;
}

std::string absolutePath(const std::string& path)
{
    std::error_code ec;
    const fs::path result = fs::absolute(fs::path(checked(path)), ec);
    // On failure the input comes back unchanged.
    return ec ? path : result.string();
}

bool copyModificationTime(const std::string& source, const std::string& target)
{
    std::error_code ec;
    const auto time = fs::last_write_time(fs::path(checked(withoutTrailingSlash(source))), ec);
    if (ec)
        return false;
    fs::last_write_time(fs::path(checked(withoutTrailingSlash(target))), time, ec);
    return !ec;
}

bool copyFile(const std::string& source, const std::string& destination, bool keepTime)
{
    // Opening the destination truncates it: copying a file onto itself would destroy it.
    struct stat srcStat, dstStat;
    // When either stat fails (a destination not yet there) the copy goes ahead.
    if (::stat(checked(source), &srcStat) == 0 && ::stat(checked(destination), &dstStat) == 0 &&
        srcStat.st_dev == dstStat.st_dev && srcStat.st_ino == dstStat.st_ino)
        return false;

    std::FILE* in = fopen_utf8(source, "rb");
    if (!in)
        return false;
    std::FILE* out = fopen_utf8(destination, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    // Chunks of 256 KiB; fread returning 0 ends the loop on both end of file and error, told apart
    // below.
    std::vector<char> buffer(262144);
    bool ok = true;
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0)
            break;
        if (std::fwrite(buffer.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in))
        ok = false;
    if (std::fclose(in) != 0)
        ok = false;
    // Closing the destination can report a write the system kept back, so it counts toward the
    // result.
    if (!closeWrittenStream(out))
        ok = false;
    if (ok && keepTime)
        copyModificationTime(source, destination);
    return ok;
}

bool isReadableFile(const std::string& path)
{
    // Goes through fopen_utf8, so a directory is not readable.
    std::FILE* f = fopen_utf8(path, "r");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

std::string getTempPath()
{
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; the result always ends with a slash.
    std::string dir = withTrailingSlash(env && *env ? std::string(env) : std::string("/tmp"));
    if (!dirExists(dir))
        throw std::runtime_error("getTempPath failed, because path " + quotedBytes(dir, kAllBytes) +
                                 " didn't satisfy dirExists(...)");
    return dir;
}

std::string programDir()
{
    std::vector<char> buffer(10240);
    // readlink does not add a terminator, and a result filling the buffer may be cut short, so
    // both are refused.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        consoleLine("programDir(): readlink failed");
        return std::string();
    }
    const std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const auto sep = exe.find_last_of("/\\");
    // The directory comes back without a trailing separator, or empty after a failure.
    return sep == std::string::npos ? std::string(".") : exe.substr(0, sep);
}

std::string tempfilename()
{
    // Atomic so that calls from several threads get different numbers; the name is only made, not
    // created, so nothing reserves it.
    static std::atomic<std::uint32_t> counter{0};
    const std::string dir = withTrailingSlash(tempDirOrDot("tempfilename()"));
    const std::uint32_t n = counter.fetch_add(1);
    return dir + "tmp" + std::to_string(processId()) + "_" + std::to_string(n);
}

bool createTempFile(const std::string& suffix, std::string* path, std::FILE** file)
{
    // A suffix with a slash would put the file outside the temporary directory, so it is refused.
    if (!path || suffix.find('/') != std::string::npos)
        return false;
    std::string name = withTrailingSlash(tempDirOrDot("createTempFile()")) + "tmp" +
                       std::to_string(processId()) + "_XXXXXX" + suffix;
    std::vector<char> templ = toCharVector(name);
    // mkostemps replaces the six X characters before the suffix and creates the file exclusively;
    // the suffix length tells it where they end. templ is a writable copy for it.
    const int fd = ::mkostemps(templ.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return false;
    name.assign(templ.data());
    // Without a stream wanted, the file stays on disk for the caller to use and remove.
    if (!file) {
        ::close(fd);
        *path = name;
        return true;
    }
    std::FILE* f = streamOnDescriptor(fd, "w+b");
    // On failure the file is removed again, so nothing is left behind.
    if (!f) {
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    *path = name;
    *file = f;
    return true;
}

TempFile::TempFile(const std::string& suffix)
{
    // On failure the object holds no path and no stream, and the destructor does nothing.
    if (!createTempFile(suffix, &path_, &file_)) {
        path_.clear();
        file_ = nullptr;
    }
}

TempFile::~TempFile()
{
    closeFile();
    // Closed before the unlink.
    if (!path_.empty())
        ::unlink(path_.c_str());
}

bool TempFile::closeFile()
{
    // A second call finds no stream and returns true.
    if (!file_)
        return true;
    const bool ok = closeWrittenStream(file_);
    file_ = nullptr;
    return ok;
}

std::vector<std::string> listDirectory(const std::string& directory)
{
    std::vector<std::string> names;
    try {
        const fs::path dir(checked(directory));
        std::error_code ec;
        const fs::file_status status = fs::status(dir, ec);
        // A status error leaves the type none, so it reads as missing.
        if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
            throw std::runtime_error(printableBytes(directory) + " does not exist");
        if (!fs::is_directory(status))
            throw std::runtime_error(printableBytes(directory) + " is not a directory");
        // The iterator gives neither "." nor ".."; names are file names only, sorted by bytes
        // below.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
    } catch (const fs::filesystem_error& e) {
        // The library's text names the paths as they are.
        throw std::runtime_error(printableBytes(e.what()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> listTreeRecursive(const std::string& root)
{
    std::vector<std::string> result;
    try {
        std::error_code ec;
        const fs::file_type rootType = fs::status(fs::path(checked(root)), ec).type();
        // A missing root gives an empty list, not an error.
        if (rootType == fs::file_type::not_found || rootType == fs::file_type::none)
            return result;

        // Directories already entered, so that a link back up the tree is listed but not followed
        // again (which would never end).
        std::set<std::pair<dev_t, ino_t>> entered;
        std::vector<std::string> stack{root};
        while (!stack.empty()) {
            const std::string path = std::move(stack.back());
            stack.pop_back();
            struct stat st;
            // stat follows links, so a link to a directory is entered; entries that cannot be read
            // are listed as they are.
            if (::stat(path.c_str(), &st) != 0 || !isDirectoryStat(st)) {
                result.push_back(path);
                continue;
            }
            const std::string dir = withTrailingSlash(path);
            result.push_back(dir);
            // Only a directory's first visit lists its contents; a later one, by a link, is listed
            // only.
            if (!entered.insert({st.st_dev, st.st_ino}).second)
                continue;
            for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(path)))
                stack.push_back(dir + entry.path().filename().string());
        }
    } catch (const fs::filesystem_error& e) {
        // The library's text names the paths as they are.
        throw std::runtime_error(printableBytes(e.what()));
    }
    // Directories end with a slash, so each sorts before its contents: "src/" before "src/a".
    std::sort(result.begin(), result.end());
    return result;
}

bool copyTree(const std::string& source, const std::string& destination)
{
    const bool destExisted = dirExists(destination);
    // A missing source gives no entries and true, copying nothing.
    if (!destExisted && fileExists(destination)) {
        consoleLine("copyTree: dest exists, but is not a directory");
        return false;
    }
    const std::vector<std::string> entries = listTreeRecursive(source);
    const std::string sourceDir = withTrailingSlash(source);
    const std::string destDir = withTrailingSlash(destination);
    // Only a directory's entries all begin with the source plus a separator.
    if (!entries.empty() && entries.front() != sourceDir) {
        consoleLine("copyTree: source is not a directory");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> directories;  // entry, target
    for (const std::string& entry : entries) {
        // Cuts the source prefix: "src/a/b" with source "src/" and destination "dst/" becomes
        // "dst/a/b".
        const std::string target = destDir + entry.substr(sourceDir.size());
        if (isDirectory(withoutTrailingSlash(entry))) {
            if (!makeDirectory(withoutTrailingSlash(target), true)) {
                consoleLine("copyTree: failed to create " + target);
                return false;
            }
            directories.emplace_back(entry, target);
        } else if (!copyFile(entry, target, true)) {
            consoleLine("copyTree: failed to copy " + entry + " to " + target);
            return false;
        }
    }
    // Directory times last, deepest first, since creating their contents changed them; an
    // existing destination keeps its own time.
    const std::size_t stop = destExisted ? 1 : 0;
    for (std::size_t i = directories.size(); i > stop; --i) {
        const auto& [entry, target] = directories[i - 1];
        std::error_code ec;
        const auto time = fs::last_write_time(fs::path(withoutTrailingSlash(entry)), ec);
        if (ec)
            return false;
        fs::last_write_time(fs::path(withoutTrailingSlash(target)), time, ec);
        if (ec)
            return false;
    }
    return true;
}

bool readFileToString(const std::string& path, std::string& out, bool append)
{
    return readWholeFile(path, out, append);
}

bool readFileToVector(const std::string& path, std::vector<char>& out, bool append)
{
    return readWholeFile(path, out, append);
}

bool appendFileToString(const std::wstring& utf16Path, std::string& out)
{
    // The wide path goes through the UTF-8 conversion and the same checks as fopen_utf8.
    std::FILE* f = fopen_utf8(utf16wstring_to_utf8(utf16Path), "rb");
    if (!f)
        return false;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, got);
    // On a read error the data read so far stays appended to out, yet the result is false.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}
