#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/Process.h"

namespace {

// The folder part of path, up to and including its last '/' (empty for a bare name): where the
// system puts the file, so that the final rename stays within one folder.
std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// When the process with this id started, in clock ticks after boot (field 22 of
// /proc/<pid>/stat); 0 when that cannot be read (no such process, or no /proc).
std::uint64_t processStartTime(std::uint32_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    buffer[got] = '\0';
    // The command name in parentheses may hold blanks and parentheses: count from the last ')'.
    const char* p = std::strrchr(buffer, ')');
    if (!p)
        return 0;
    ++p;
    for (int field = 2; field < 22 && *p; ++p)
        if (*p == ' ')
            ++field;
    char* end = nullptr;
    const unsigned long long start = std::strtoull(p, &end, 10);
    return end != p ? std::uint64_t(start) : 0;
}

// This process's id and start time, which every temporary name carries: a later run removes a
// leftover only when no process of that id and start time runs any more. Asked again after a
// fork, where the child is another process.
std::string ownerTag()
{
    static std::mutex mutex;
    static std::uint32_t taggedPid = 0;
    static std::string tag;
    std::lock_guard<std::mutex> lock(mutex);
    const std::uint32_t pid = processId();
    if (pid != taggedPid) {
        tag = std::to_string(pid) + "-" + std::to_string(processStartTime(pid));
        taggedPid = pid;
    }
    return tag;
}

const char kTempPrefix[] = ".vm-";
const char kTempMark[] = ".part";

// Whether name is a temporary file of a run that has ended: ".vm-<pid>-<start>-<x>.part..." where
// no process of that id runs, or one that started at another time. Names of unknown form, of
// this process, or of a process that runs but whose start cannot be read are never taken.
bool isLeftoverOfEndedRun(const std::string& name)
{
    const std::size_t prefix = sizeof kTempPrefix - 1;
    if (name.compare(0, prefix, kTempPrefix) != 0)
        return false;
    const char* p = name.c_str() + prefix;
    char* end = nullptr;
    errno = 0;
    const unsigned long long pid = std::strtoull(p, &end, 10);
    if (end == p || *end != '-' || errno != 0 || pid == 0 || pid > 0xFFFFFFFFull)
        return false;
    p = end + 1;
    const unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p || *end != '-' || errno != 0 || start == 0)
        return false;
    if (name.find(kTempMark, std::size_t(end - name.c_str())) == std::string::npos)
        return false;
    if (pid == processId())
        return false;
    const std::uint64_t running = processStartTime(std::uint32_t(pid));
    if (running == start)
        return false;
    if (running != 0)
        return true;  // the id now belongs to a later process
    // Not seen in /proc: gone only when the system knows no process of that id either (a /proc
    // that hides other users' processes must not make their runs look ended).
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The temporary files being written, which a signal handler removes: slots the handler reads
// without allocating or locking, in blocks of 64 that are added as more files are written at
// once (a capture written whole before it takes its names) and never freed. A slot is free (0),
// being filled or emptied (1), or names a file (2).
struct SignalSlot {
    std::atomic<int> state{0};
    std::atomic<char*> path{nullptr};
};
struct SlotBlock {
    SignalSlot slots[64];
    std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock firstSlots;

// The slot now naming path, or null when no memory is left for it (the file is then left to
// removeLeftoverTemporaries).
SignalSlot* registerTemporary(const std::string& path)
{
    char* copy = new (std::nothrow) char[path.size() + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (SlotBlock* block = &firstSlots;;) {
        for (SignalSlot& slot : block->slots) {
            int expected = 0;
            if (!slot.state.compare_exchange_strong(expected, 1))
                continue;
            slot.path.store(copy);
            slot.state.store(2);
            return &slot;
        }
        SlotBlock* next = block->next.load();
        if (!next) {
            auto* fresh = new (std::nothrow) SlotBlock;
            if (!fresh) {
                delete[] copy;
                return nullptr;
            }
            if (block->next.compare_exchange_strong(next, fresh))
                next = fresh;
            else
                delete fresh;  // another thread added one: next is that
        }
        block = next;
    }
}

void unregisterTemporary(SignalSlot* slot)
{
    if (!slot)
        return;
    slot->state.store(1);
    delete[] slot->path.exchange(nullptr);
    slot->state.store(0);
}

// Async-signal-safe: unlink and raise only. The handler was installed with SA_RESETHAND, so the
// signal raised again here is delivered with its default action once the handler returns.
extern "C" void removeTemporariesAndEnd(int signal)
{
    for (SlotBlock* block = &firstSlots; block; block = block->next.load())
        for (SignalSlot& slot : block->slots)
            if (slot.state.load() == 2)
                if (const char* path = slot.path.load())
                    ::unlink(path);
    ::raise(signal);
}

// Removes the temporary file unless it was handed over to its final name.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& finalPath, const std::string& ending = "")
    {
        // Exclusive creation: never take over a file someone else is writing. Several tries in case
        // a name is taken already.
        const std::string folder = folderPart(finalPath);
        // The name is in its signal slot before the file exists: a signal can find a name
        // without a file, never a file without its name.
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            path_ = temporaryFileName(folder, ending);
            slot_ = registerTemporary(path_);
            file_ = fopen_utf8(path_, "wbx");
            if (file_)
                break;
            const int why = errno;
            unregisterTemporary(slot_);
            slot_ = nullptr;
            errno = why;
            if (why != EEXIST)
                break;
        }
        if (!file_)
            path_.clear();
    }
    ~TemporaryFile()
    {
        const int error = errno;
        if (file_)
            std::fclose(file_);
        // Removed before it leaves its slot: a signal in between finds no file, never a file
        // left behind.
        if (!path_.empty())
            std::remove(path_.c_str());
        unregisterTemporary(slot_);
        errno = error;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* file() const { return file_; }
    // The system's reason for the first write of the stream that failed, 0 when none did.
    int writeError() const { return file_ ? streamWriteError(file_) : 0; }
    // Closes the stream; false when its last writes or the close failed, with why the system's
    // reason.
    bool close(int& why)
    {
        std::FILE* f = file_;
        const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
        why = streamWriteError(f);
        file_ = nullptr;
        const bool closed = std::fclose(f) == 0;
        if (!closed && why == 0)
            why = errno;
        return flushed && closed;
    }
    const std::string& path() const { return path_; }
    // Gives the file its final name; afterwards it is no longer removed here. False with errno.
    bool moveTo(const std::string& finalPath)
    {
        if (renameFile(path_, finalPath) != 0)
            return false;
        handedOver();
        return true;
    }
    // The file has its final name (moved by someone else): no longer removed here.
    void handedOver()
    {
        unregisterTemporary(slot_);
        slot_ = nullptr;
        path_.clear();
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    SignalSlot* slot_ = nullptr;
};

// A file at path that this process may not write stays as it is, as a plain save would have
// failed to open it (a rename would replace it regardless of its own permissions). Asked of the
// effective ids, so that a file nobody may write still counts as writable for root, who may.
bool mayReplace(const std::string& path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0)
        return true;         // writable, or a writable directory (the rename fails)
    return errno == ENOENT;  // nothing there (a dangling link is replaced as the rename would)
}

// The earlier file under a final name, kept under a temporary name until every file of the set
// has moved. A second link leaves the final name in place, so the replacing rename stays atomic;
// where links are not available the file itself moves aside.
struct Replaced {
    std::string finalPath;
    std::string backup;  // empty: nothing was there
};

bool keepAside(const std::string& finalPath, std::string& backup)
{
    backup.clear();
    struct stat st;
    if (::lstat(finalPath.c_str(), &st) != 0)
        return errno == ENOENT;
    const std::string folder = folderPart(finalPath);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryFileName(folder);
        if (::link(finalPath.c_str(), name.c_str()) == 0) {
            backup = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (::lstat(name.c_str(), &st) == 0 || renameFile(finalPath, name) != 0)
            return false;
        backup = name;
        return true;
    }
    return false;
}

// Puts the earlier file back under its final name, or removes the new one where there was none.
void putBack(const Replaced& r)
{
    if (r.backup.empty())
        std::remove(r.finalPath.c_str());
    else
        renameFile(r.backup, r.finalPath);
}

// Whether a file at path may be replaced by a rename; false with errno when not.
bool mayBeReplaced(const std::string& path)
{
    if (isDirectory(path)) {
        errno = EISDIR;
        return false;
    }
    return mayReplace(path);
}

using StreamWriter = std::function<bool(std::FILE*)>;
using NamedWriter = std::function<bool(const std::string& temporary)>;

// A new temporary file beside path, filled by write through its stream and closed, or, where write
// is null, made empty (ending in ending) and filled by named through its name. Null when it could
// not be filled whole, with why the system's reason: that of the first write into the file that
// failed (into the stream, or, for a writer that opened the file by name, the first failed write
// of this thread meanwhile), of the close, or of the call that failed; 0 when the writer returned
// false without a write having failed.
std::unique_ptr<TemporaryFile> filledTemporary(const std::string& path, const std::string& ending,
                                               const StreamWriter* write, const NamedWriter* named,
                                               int& why)
{
    const WriteFailureWatch watch;
    why = 0;
    auto temp = std::make_unique<TemporaryFile>(path, ending);
    if (!temp->file()) {
        why = errno;
        return nullptr;
    }
    if (write && !(*write)(temp->file())) {
        const int own = temp->writeError();
        why = own != 0 ? own : watch.error();
        return nullptr;
    }
    if (!temp->close(why))
        return nullptr;
    // A writer that says it wrote the file while one of its writes failed has left it short:
    // the failed write decides.
    if (named && (!(*named)(temp->path()) || watch.error() != 0)) {
        why = watch.error();
        return nullptr;
    }
    return temp;
}

// Gives a filled temporary file the name path; false with errno as filledTemporary's why.
bool replaceWith(std::unique_ptr<TemporaryFile> temp, const std::string& path, int why)
{
    if (temp && mayReplace(path) && temp->moveTo(path))
        return true;
    if (temp)
        why = errno;
    temp.reset();
    errno = why;
    return false;
}

}  // namespace

bool replaceFilesTogether(const std::vector<std::pair<std::string, std::string>>& moves,
                          std::size_t& failedAt)
{
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (!mayBeReplaced(moves[i].second)) {
            failedAt = i;
            return false;
        }
    }
    std::vector<Replaced> done;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [temp, finalPath] = moves[i];
        Replaced r{finalPath, std::string()};
        const bool aside = keepAside(finalPath, r.backup);
        if (!aside || renameFile(temp, finalPath) != 0) {
            const int why = errno;
            // A file moved aside (no link) goes back first; a linked one is still in place.
            if (aside && !r.backup.empty() && ::access(finalPath.c_str(), F_OK) != 0)
                renameFile(r.backup, finalPath);
            else if (aside && !r.backup.empty())
                std::remove(r.backup.c_str());
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                putBack(*it);
            failedAt = i;
            errno = why;
            return false;
        }
        done.push_back(std::move(r));
    }
    for (const Replaced& r : done)
        if (!r.backup.empty())
            std::remove(r.backup.c_str());
    return true;
}

bool writeFileReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    int why = 0;
    auto temp = filledTemporary(path, std::string(), &write, nullptr, why);
    return replaceWith(std::move(temp), path, why);
}

bool writeNamedReplacing(const std::string& path, const std::string& ending,
                         const std::function<bool(const std::string& temporary)>& write)
{
    int why = 0;
    auto temp = filledTemporary(path, ending, nullptr, &write, why);
    return replaceWith(std::move(temp), path, why);
}

bool writeTextReplacing(const std::string& path, const std::string& text)
{
    return writeFileReplacing(path, [&](std::FILE* file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
}

// ----- ReplacingFiles --------------------------------------------------------------------------

struct ReplacingFiles::Pending {
    std::unique_ptr<TemporaryFile> temp;
    std::string finalPath;
};

ReplacingFiles::ReplacingFiles() = default;
ReplacingFiles::~ReplacingFiles() = default;

bool ReplacingFiles::write(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    return add(path, std::string(), &write, nullptr);
}

bool ReplacingFiles::writeNamed(const std::string& path, const std::string& ending,
                                const std::function<bool(const std::string& temporary)>& write)
{
    return add(path, ending, nullptr, &write);
}

bool ReplacingFiles::add(const std::string& path, const std::string& ending,
                         const std::function<bool(std::FILE*)>* write,
                         const std::function<bool(const std::string& temporary)>* named)
{
    int why = 0;
    auto temp = filledTemporary(path, ending, write, named, why);
    if (!temp) {
        errno = why;
        return false;
    }
    pending_.push_back({std::move(temp), path});
    return true;
}

bool ReplacingFiles::commit(std::string* failedPath)
{
    std::vector<std::pair<std::string, std::string>> moves;
    for (const Pending& p : pending_)
        moves.emplace_back(p.temp->path(), p.finalPath);
    std::size_t failedAt = 0;
    if (!replaceFilesTogether(moves, failedAt)) {
        const int why = errno;
        if (failedPath)
            *failedPath = moves[failedAt].second;
        pending_.clear();  // the temporary files are removed
        errno = why;
        return false;
    }
    for (Pending& p : pending_)
        p.temp->handedOver();
    pending_.clear();
    return true;
}

std::string temporaryFileName(const std::string& folder, const std::string& ending)
{
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random(std::random_device{}());
    const std::uint64_t mixed = random() ^ counter.fetch_add(1);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (std::uint64_t v = mixed; suffix.size() < 8; v /= 36)
        suffix += digits[v % 36];
    return folder + kTempPrefix + ownerTag() + "-" + suffix + kTempMark + ending;
}

std::size_t removeLeftoverTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (isLeftoverOfEndedRun(name))
            leftovers.push_back(name);
    }
    ::closedir(dir);
    const std::string prefix = folder.empty() ? std::string() : withTrailingSlash(folder);
    std::size_t removed = 0;
    for (const std::string& name : leftovers)
        if (::unlink((prefix + name).c_str()) == 0)
            ++removed;
    return removed;
}

std::size_t removeLeftoverTemporariesBeside(const std::string& path)
{
    return removeLeftoverTemporaries(folderPart(path));
}

void removeTemporariesOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}
