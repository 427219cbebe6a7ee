#include "platform/FileWrites.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/WholeLines.h"

using filewrites_detail::WholeLines;

namespace {

// ----- the faults of VIEWMINT_WRITE_FAULT ------------------------------------------------------

struct FaultPlan {
    unsigned long long failAt = 0;  // the operation that fails; 0 for none
    int error = 0;
    int reportFd = -1;  // "count:": the file each operation is reported to
};

const struct {
    const char* name;
    int error;
} kErrors[] = {
    {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}};

int errorNamed(std::string_view name)
{
    for (const auto& e : kErrors)
        if (name == e.name)
            return e.error;
    return 0;
}

// One line on standard error, straight to the descriptor: the plan is read before any stream
// or log is set up, and a setting that is not taken must not pass unseen.
void tellSetting(const std::string& text)
{
    const std::string line = "VIEWMINT_WRITE_FAULT: " + text + "\n";
    if (writeAllToDescriptor(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nowhere left to say it; the setting stays unset all the same.
    }
}

std::string notTaken(std::string_view text)
{
    std::string forms;
    for (const auto& e : kErrors)
        forms += std::string(forms.empty() ? "" : ", ") + e.name;
    return quotedBytes(text) + " is not a value it takes (\"<k>:<ERROR>\", ERROR one of " + forms +
           ", or \"count:<file>\"): no write fault is set";
}

// The report file of "count:": a regular file only, opened without following a symbolic link
// and without waiting for a reader (a FIFO would hang the run, a link would append wherever it
// points). -1 with the reason told when it is anything else.
int openReport(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    std::string why;
    if (fd < 0) {
        // O_NOFOLLOW fails a link as ELOOP, O_NONBLOCK a FIFO without a reader as ENXIO: what is
        // there says it better.
        const int error = errno;
        struct stat st;
        const bool there = ::lstat(path.c_str(), &st) == 0;
        why = there && S_ISLNK(st.st_mode)    ? std::string("it is a symbolic link")
              : there && !S_ISREG(st.st_mode) ? std::string("it is not a regular file")
                                              : systemErrorText(error);
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            why = systemErrorText(errno);
        else if (!S_ISREG(st.st_mode))
            why = "it is not a regular file";
        if (!why.empty()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        tellSetting("cannot report to " + quotedBytes(path) + ": " + why +
                    "; no operation is reported");
    return fd;
}

FaultPlan readPlan()
{
    FaultPlan plan;
    const char* setting = std::getenv("VIEWMINT_WRITE_FAULT");
    if (!setting || !*setting)  // set empty, as a shell unsets it for one command
        return plan;
    const std::string_view text(setting);
    if (text.starts_with("count:")) {
        plan.reportFd = openReport(std::string(text.substr(6)));
        return plan;
    }
    const std::size_t colon = text.find(':');
    unsigned long long k = 0;
    bool digits = colon != std::string_view::npos && colon > 0;
    for (std::size_t i = 0; digits && i < colon; ++i) {
        const char c = text[i];
        digits = c >= '0' && c <= '9' && k <= 1000000000ull;
        k = 10 * k + unsigned(c - '0');
    }
    const int error = digits ? errorNamed(text.substr(colon + 1)) : 0;
    if (k == 0 || error == 0) {
        tellSetting(notTaken(text));
        return plan;
    }
    plan.failAt = k;
    plan.error = error;
    return plan;
}

const FaultPlan& plan()
{
    static const FaultPlan p = readPlan();
    return p;
}

std::atomic<unsigned long long> operationCount{0};

// The error of the operation that failed by the plan, once it has; 0 before.
std::atomic<int> injected{0};

// Whether this operation fails by the plan; errno is then its error.
bool injectedFault()
{
    const FaultPlan& p = plan();
    if (p.failAt == 0 || operationCount.fetch_add(1) + 1 != p.failAt)
        return false;
    injected.store(p.error);
    errno = p.error;
    return true;
}

// ----- the report of "count:" ------------------------------------------------------------------

std::mutex namesMutex;

// The paths descriptors were opened by, kept only while operations are reported.
std::unordered_map<int, std::string>& openedNames()
{
    static auto* names = new std::unordered_map<int, std::string>;
    return *names;
}

bool reporting()
{
    return plan().reportFd >= 0;
}

std::string nameOf(int fd)
{
    std::lock_guard<std::mutex> lock(namesMutex);
    const auto found = openedNames().find(fd);
    return found != openedNames().end() ? found->second : "fd " + std::to_string(fd);
}

void report(const std::string& line)
{
    const int saved = errno;
    const std::string text = line + "\n";
    if (::write(plan().reportFd, text.data(), text.size()) < 0) {
        // A report that cannot be written leaves the run as it is; the test finds it short.
    }
    errno = saved;
}

thread_local WriteFailureWatch* innermostWatch = nullptr;

// A failed operation: errno stays its error.
void failed()
{
    const int error = errno;
    filewrites_detail::noteWriteFailure(error);
    errno = error;
}

// ----- C streams over a descriptor -------------------------------------------------------------

constexpr std::size_t kStreamBuffer = 65536;

struct StreamCookie {
    int fd = -1;
    bool closes = true;
    int error = 0;  // of the first failed write or close
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<WholeLines> lines;  // standard output's: written in whole lines
};

std::mutex streamsMutex;

std::unordered_map<const std::FILE*, StreamCookie*>& streams()
{
    static auto* map = new std::unordered_map<const std::FILE*, StreamCookie*>;
    return *map;
}

ssize_t streamRead(void* cookie, char* data, std::size_t size)
{
    const int fd = static_cast<StreamCookie*>(cookie)->fd;
    ssize_t r;
    do {
        r = ::read(fd, data, size);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The C library takes a count short of size as a failed write (its error indicator) and keeps
// errno as the write left it.
ssize_t streamWrite(void* cookie, const char* data, std::size_t size)
{
    auto* s = static_cast<StreamCookie*>(cookie);
    if (s->lines) {
        if (s->lines->take(data, size, [s](const char* block, std::size_t count) {
                return writeAllToFile(s->fd, block, count);
            }) == 0)
            return ssize_t(size);
        if (s->error == 0)
            s->error = errno;
        return 0;
    }
    const ssize_t written = writeAllToFile(s->fd, data, size);
    if (written < 0) {
        if (s->error == 0)
            s->error = errno;
        return 0;
    }
    if (std::size_t(written) < size && s->error == 0) {
        s->error = ENOSPC;  // the system took no more bytes without saying why
        errno = ENOSPC;
    }
    return written;
}

int streamSeek(void* cookie, off64_t* offset, int whence)
{
    const off_t at = ::lseek(static_cast<StreamCookie*>(cookie)->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int streamClose(void* cookie)
{
    std::unique_ptr<StreamCookie> s(static_cast<StreamCookie*>(cookie));
    {
        std::lock_guard<std::mutex> lock(streamsMutex);
        streams().erase(s->file);
    }
    if (s->closes && closeWrittenFile(s->fd) != 0)
        return -1;
    return 0;
}

}  // namespace

namespace filewrites_detail {

void noteWriteFailure(int error)
{
    for (WriteFailureWatch* w = innermostWatch; w; w = w->outer_)
        if (w->error_ == 0)
            w->error_ = error;
}

}  // namespace filewrites_detail

void readWriteFaultSetting()
{
    plan();
}

bool injectedWriteFault(int error)
{
    return error != 0 && injected.load() == error;
}

WriteFailureWatch::WriteFailureWatch() : outer_(innermostWatch)
{
    innermostWatch = this;
}

WriteFailureWatch::~WriteFailureWatch()
{
    innermostWatch = outer_;
}

int openForWriting(const std::string& path, int flags, mode_t mode)
{
    return openForWritingAt(AT_FDCWD, path, path, flags, mode);
}

int openForWritingAt(int folder, const std::string& name, const std::string& shown, int flags,
                     mode_t mode)
{
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // A writer that opens its file by name and fails says so in its own words, if at all: the
    // system's reason is kept for the caller, as a failed write's is.
    if (fd < 0)
        failed();
    if (fd >= 0 && reporting()) {
        std::lock_guard<std::mutex> lock(namesMutex);
        openedNames()[fd] = shown;
    }
    return fd;
}

ssize_t writeToFile(int fd, const void* data, std::size_t size)
{
    if (injectedFault()) {
        failed();
        return -1;
    }
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            failed();
        return -1;
    }
    if (reporting())
        report("write\t" + std::to_string(::lseek(fd, 0, SEEK_CUR)) + "\t" + nameOf(fd));
    return written;
}

namespace {

// Waits until fd takes more (or tells why not at its next write). False with errno when the wait
// itself failed.
bool waitUntilWritable(int fd)
{
    pollfd wanted{fd, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&wanted, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// All size bytes by writes of writeOnce, as writeAllToFile gives them. A descriptor the parent
// left non-blocking (a shared pipe) is waited for where it is full: its flags are the parent's
// too, and stay as they are.
template <class WriteOnce>
ssize_t writeAllBy(WriteOnce writeOnce, int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = writeOnce(fd, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(fd))
                continue;
            return -1;
        }
        if (w == 0)
            break;
        done += std::size_t(w);
    }
    return ssize_t(done);
}

}  // namespace

ssize_t writeAllToFile(int fd, const void* data, std::size_t size)
{
    return writeAllBy(writeToFile, fd, data, size);
}

ssize_t writeAllToDescriptor(int fd, const void* data, std::size_t size)
{
    return writeAllBy(::write, fd, data, size);
}

int closeWrittenFile(int fd)
{
    const bool fault = injectedFault();
    const int error = errno;
    if (reporting()) {
        report("close\t" + nameOf(fd));
        std::lock_guard<std::mutex> lock(namesMutex);
        openedNames().erase(fd);
    }
    const int closed = ::close(fd);
    if (fault) {
        errno = error;
        failed();
        return -1;
    }
    // After EINTR the descriptor is closed all the same on this system.
    if (closed != 0 && errno != EINTR) {
        failed();
        return -1;
    }
    return 0;
}

int renameFile(const std::string& from, const std::string& to)
{
    return renameFileAt(AT_FDCWD, from, AT_FDCWD, to, from, to);
}

int renameFileAt(int fromFolder, const std::string& fromName, int toFolder,
                 const std::string& toName, const std::string& shownFrom,
                 const std::string& shownTo)
{
    if (injectedFault()) {
        failed();
        return -1;
    }
    if (::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str()) != 0) {
        failed();
        return -1;
    }
    if (reporting())
        report("rename\t" + shownFrom + "\t" + shownTo);
    return 0;
}

int syncToDisk(int fd)
{
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced != 0 && errno == EINTR);
    if (synced == 0 || errno == EINVAL)
        return 0;
    failed();
    return -1;
}

namespace {

// syncToDisk of a folder this call has just opened at fd (-1, with errno, where that open
// failed), which it closes again.
int syncOpenedFolder(int fd)
{
    if (fd < 0) {
        failed();
        return -1;
    }
    const int synced = syncToDisk(fd);
    const int why = errno;
    ::close(fd);
    errno = why;
    return synced;
}

}  // namespace

int syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return syncOpenedFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int syncFolder(int folder)
{
    const int flags = ::fcntl(folder, F_GETFL);
    if (flags < 0 || (flags & O_PATH) == 0)
        return syncToDisk(folder);
    return syncOpenedFolder(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::FILE* streamOnDescriptor(int fd, const char* mode, bool closes)
{
    auto s = std::make_unique<StreamCookie>();
    s->fd = fd;
    s->closes = closes;
    s->buffer.reset(new char[kStreamBuffer]);
    const cookie_io_functions_t io{streamRead, streamWrite, streamSeek, streamClose};
    std::FILE* file = ::fopencookie(s.get(), mode, io);
    if (!file)
        return nullptr;
    s->file = file;
    // Whole blocks to the file; lines to a terminal, where they are read as they come.
    std::setvbuf(file, s->buffer.get(), ::isatty(fd) ? _IOLBF : _IOFBF, kStreamBuffer);
    std::lock_guard<std::mutex> lock(streamsMutex);
    streams()[file] = s.release();
    return file;
}

int streamWriteError(std::FILE* file)
{
    std::lock_guard<std::mutex> lock(streamsMutex);
    const auto found = streams().find(file);
    return found != streams().end() ? found->second->error : 0;
}

namespace {

// The room each standard stream holds for the start of a line before allocating more.
constexpr std::size_t kLineRoom = 4096;

// Standard output's stream once standardOutputThroughFileWrites made it; null before.
std::atomic<StreamCookie*> standardOutputCookie{nullptr};

// Writes what standard output still holds of its last line, under the stream's lock: 0, or the
// reason the write failed. With ending, later text is held no more.
int writeHeldStandardOutput(bool ending)
{
    StreamCookie* const s = standardOutputCookie.load();
    if (!s)
        return 0;
    ::flockfile(s->file);
    const ssize_t finished = s->lines->writeHeld(
        [s](const char* data, std::size_t size) { return writeAllToFile(s->fd, data, size); },
        ending);
    const int error = finished < 0 ? errno : 0;
    if (error != 0 && s->error == 0)
        s->error = error;
    ::funlockfile(s->file);
    return error;
}

WholeLines& standardErrorLines()
{
    // Never destroyed: messages may come until the process ends.
    static auto* lines = new WholeLines(kLineRoom);
    return *lines;
}

// Standard error has no one left to tell of its own failed write: the text is given up and the
// stream stays good, so that the next line is tried.
ssize_t standardErrorWrite(void* /*cookie*/, const char* data, std::size_t size)
{
    if (standardErrorLines().take(data, size, [](const char* block, std::size_t count) {
            return writeAllToDescriptor(STDERR_FILENO, block, count);
        }) < 0) {
        // Lost: nowhere else to say it.
    }
    return ssize_t(size);
}

// As the process ends: the last line of each standard stream that has no line end yet goes out,
// and whatever comes later goes as it comes (standard output after the exit's own flush).
void finishStandardStreams()
{
    std::cout.flush();
    std::cerr.flush();
    if (standardOutputCookie.load())
        std::fflush(stdout);
    writeHeldStandardOutput(true);
    ::flockfile(stderr);
    if (standardErrorLines().writeHeld(
            [](const char* data, std::size_t size) {
                return writeAllToDescriptor(STDERR_FILENO, data, size);
            },
            true) < 0) {
        // Lost: nowhere else to say it.
    }
    ::funlockfile(stderr);
}

void finishStandardStreamsAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(finishStandardStreams); });
}

}  // namespace

void standardOutputThroughFileWrites()
{
    std::cout.flush();
    std::fflush(stdout);
    std::FILE* out = streamOnDescriptor(STDOUT_FILENO, "w", false);
    if (!out)
        return;
    StreamCookie* cookie;
    {
        std::lock_guard<std::mutex> lock(streamsMutex);
        cookie = streams().at(out);
    }
    cookie->lines = std::make_unique<WholeLines>(kLineRoom);
    standardOutputCookie.store(cookie);
    stdout = out;
    // Never destroyed: std::cout is flushed at exit, after every static object of this file.
    static auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(out);
    std::cout.rdbuf(buffer);
    finishStandardStreamsAtExit();
}

void standardErrorThroughDescriptor()
{
    std::cerr.flush();
    std::fflush(stderr);
    const cookie_io_functions_t io{nullptr, standardErrorWrite, nullptr, nullptr};
    std::FILE* err = ::fopencookie(nullptr, "w", io);
    if (!err)
        return;
    std::setvbuf(err, nullptr, _IONBF, 0);
    stderr = err;
    // Never destroyed, as standard output's: messages may come until the process ends.
    static auto* buffer = new __gnu_cxx::stdio_sync_filebuf<char>(err);
    std::cerr.rdbuf(buffer);
    std::clog.rdbuf(buffer);
    std::cerr.clear();
    std::clog.clear();
    finishStandardStreamsAtExit();
}

int standardOutputError()
{
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    // The last line may have no line end: it is written now, to know whether it was taken.
    const int last = writeHeldStandardOutput(false);
    if (flushed && !std::ferror(stdout) && last == 0)
        return 0;
    // The stream keeps the reason of its first failed write, whatever came after it.
    const int own = streamWriteError(stdout);
    return own != 0 ? own : last != 0 ? last : errno != 0 ? errno : EIO;
}
