#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "platform/PrintableBytes.h"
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

// ----- holds ----------------------------------------------------------------------------------

// Takes the lock that marks a temporary file or folder as being written, on fd: flock, which
// other pid namespaces on this kernel see too. Blocking: only a removeLeftoverTemporaries that
// found the file unheld can have it, and it lets go as soon as it has removed the file. False
// (errno EEXIST, to try another name) when that removal came first and the name is gone.
bool holdNewFile(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_nlink == 0) {
        errno = EEXIST;
        return false;
    }
    return true;
}

// Removes what the folder open at fd holds, by system calls only (a signal handler calls it):
// its files; a folder inside it stays (and so the folder itself, whose removal then fails).
void removeFolderEntries(int fd)
{
    struct Entry {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    // A folder changed while it is read may skip entries: read it again until a pass removes
    // nothing (a few passes at most).
    for (int pass = 0; pass < 8; ++pass) {
        bool removed = false;
        ::lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (long at = 0; at < got;) {
                const auto* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->length;
                const char* name = e->name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (::unlinkat(fd, name, 0) == 0)
                    removed = true;
            }
        }
        if (!removed)
            break;
    }
}

// The temporary files and folders being written, which a signal handler removes: slots the
// handler reads without allocating or locking, in blocks of 64 that are added as more files are
// written at once and never freed. A slot is free (0), being filled or emptied (1), names a file
// (2) or a folder of temporaries (3).
enum SlotState { kSlotFree = 0, kSlotBusy = 1, kSlotFile = 2, kSlotFolder = 3 };
struct SignalSlot {
    std::atomic<int> state{kSlotFree};
    std::atomic<char*> path{nullptr};
};
struct SlotBlock {
    SignalSlot slots[64];
    std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock firstSlots;

// The slot now naming path, or null when no memory is left for it (the file is then left to
// removeLeftoverTemporaries).
SignalSlot* registerTemporary(const std::string& path, SlotState kind = kSlotFile)
{
    char* copy = new (std::nothrow) char[path.size() + 1];
    if (!copy)
        return nullptr;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    for (SlotBlock* block = &firstSlots;;) {
        for (SignalSlot& slot : block->slots) {
            int expected = kSlotFree;
            if (!slot.state.compare_exchange_strong(expected, kSlotBusy))
                continue;
            slot.path.store(copy);
            slot.state.store(kind);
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
    slot->state.store(kSlotBusy);
    delete[] slot->path.exchange(nullptr);
    slot->state.store(kSlotFree);
}

// Async-signal-safe: system calls only.
void removeRegisteredTemporaries()
{
    for (SlotBlock* block = &firstSlots; block; block = block->next.load())
        for (SignalSlot& slot : block->slots) {
            const int state = slot.state.load();
            const char* path = slot.path.load();
            if (!path)
                continue;
            if (state == kSlotFile) {
                ::unlink(path);
            } else if (state == kSlotFolder) {
                const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    removeFolderEntries(fd);
                    ::close(fd);
                }
                ::rmdir(path);
            }
        }
}

// Files taking their final names together (replaceFilesTogether): a signal then only asks for
// the end, and the names given so far are taken back before it comes. kNoCommit while none goes
// on, kCommitting while one does, else the signal that asked.
constexpr int kNoCommit = 0;
constexpr int kCommitting = -1;
std::atomic<int> commitState{kNoCommit};

extern "C" void removeTemporariesAndEnd(int signal);

void catchSignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
}

// Async-signal-safe: unlink, rmdir, sigaction and raise only. The handler was installed with
// SA_RESETHAND, so the signal raised again here is delivered with its default action once the
// handler returns.
extern "C" void removeTemporariesAndEnd(int signal)
{
    int expected = kCommitting;
    if (commitState.compare_exchange_strong(expected, signal) || expected > 0) {
        catchSignal(signal);  // a second one during the commit asks the same
        return;
    }
    removeRegisteredTemporaries();
    ::raise(signal);
}

// The end a signal asked for during a commit, once its names are taken back.
[[noreturn]] void endBySignal(int signal)
{
    removeRegisteredTemporaries();
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// A commit's time, during which a caught signal only asks for the end (the first commit of the
// process owns it; one going on at the same time in another thread does not wait).
class CommitTime {
public:
    CommitTime()
    {
        int idle = kNoCommit;
        owner_ = commitState.compare_exchange_strong(idle, kCommitting);
    }
    ~CommitTime() { end(); }
    CommitTime(const CommitTime&) = delete;
    CommitTime& operator=(const CommitTime&) = delete;

    // The signal that asked for the end so far; 0 while none did.
    int asked() const
    {
        const int state = owner_ ? commitState.load() : kNoCommit;
        return state > 0 ? state : 0;
    }
    // Ends the commit's time: the signal that asked for the end meanwhile, 0 when none did (a
    // signal from now on comes as before).
    int end()
    {
        if (!owner_)
            return 0;
        owner_ = false;
        int state = kCommitting;
        if (commitState.compare_exchange_strong(state, kNoCommit))
            return 0;
        commitState.store(kNoCommit);
        return state;
    }

private:
    bool owner_ = false;
};

// ----- what a replaced file keeps ---------------------------------------------------------------

// The file a write to path writes: path, or where path is a symbolic link the file it leads to
// (which may not exist yet), so that the link stays and its target gets the new content. A link
// to something other than a file or folder (a device, a FIFO) is itself replaced, as a rename
// would: no rename ever takes the place of a device. Empty, with errno ELOOP, for a chain of
// links that does not end.
std::string linkTarget(const std::string& path)
{
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            return at;
        if (!S_ISLNK(st.st_mode))
            return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? at : path;
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t got = ::readlink(at.c_str(), target.data(), target.size());
        if (got < 0 || std::size_t(got) >= target.size())
            return at;  // changed meanwhile: the write finds what is there
        target.resize(std::size_t(got));
        at = target.starts_with('/') ? target : folderPart(at) + target;
    }
    errno = ELOOP;
    return std::string();
}

// Gives the new file of a replaced one what the user set on the earlier: its mode (the
// permission bits with set-id and sticky), its group where this process may give it (a member
// of it, or root), and as root its owner. Through fd when it is open, else by path. A new file
// keeps what the umask gave it. False with errno when the mode could not be set.
bool keepAttributes(int fd, const std::string& path, const std::string& finalPath)
{
    struct stat earlier;
    if (::stat(finalPath.c_str(), &earlier) != 0 || !S_ISREG(earlier.st_mode))
        return true;
    struct stat now;
    if ((fd >= 0 ? ::fstat(fd, &now) : ::lstat(path.c_str(), &now)) != 0)
        return false;
    const auto chownTo = [&](uid_t uid, gid_t gid) {
        return fd >= 0 ? ::fchown(fd, uid, gid) : ::lchown(path.c_str(), uid, gid);
    };
    if (now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid)
        if (chownTo(earlier.st_uid, earlier.st_gid) != 0 && now.st_gid != earlier.st_gid)
            chownTo(uid_t(-1), earlier.st_gid);
    // After a change of owner, which clears the set-id bits.
    const mode_t mode = earlier.st_mode & 07777;
    return (fd >= 0 ? ::fchmod(fd, mode) : ::chmod(path.c_str(), mode)) == 0;
}

// ----- temporary files -------------------------------------------------------------------------

// A new file, removed unless it was handed over to its final name: a temporary file beside a
// final path, held for its life and named in a signal slot; or a file of a folder of
// temporaries (which holds them all and is in a slot of its own).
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
            if (create(true))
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
    struct InFolderOfTemporaries {};
    TemporaryFile(InFolderOfTemporaries, const std::string& path) : path_(path)
    {
        if (!create(false))
            path_.clear();
    }
    ~TemporaryFile()
    {
        const int error = errno;
        if (file_)
            std::fclose(file_);
        // Removed before it leaves its slot and its hold: a signal in between finds no file,
        // never a file left behind, and no one else removes it first.
        if (!path_.empty())
            std::remove(path_.c_str());
        letGo();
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
    // Gives the file its final name, with what the earlier file there kept; afterwards it is no
    // longer removed here. False with errno.
    bool moveTo(const std::string& finalPath)
    {
        if (!keepAttributes(hold_, path_, finalPath) || renameFile(path_, finalPath) != 0)
            return false;
        handedOver();
        return true;
    }
    // The file has its final name (moved by someone else): no longer removed here.
    void handedOver()
    {
        letGo();
        path_.clear();
    }

private:
    // Creates the file at path_ for the stream; held: its hold taken before anything is written.
    bool create(bool held)
    {
        const int fd = openForWriting(path_, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0)
            return false;
        if (held) {
            // The hold is a descriptor of its own on the same open file, kept after the stream
            // closes and until the file has its final name.
            if (!holdNewFile(fd) || (hold_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
                const int why = errno;
                ::close(fd);
                if (why != EEXIST)  // a name another's removal took is not ours to remove
                    ::unlink(path_.c_str());
                errno = why;
                return false;
            }
        }
        file_ = streamOnDescriptor(fd, "wb");
        if (!file_) {
            const int why = errno;
            ::close(fd);
            ::unlink(path_.c_str());
            errno = why;
        }
        return file_ != nullptr;
    }
    void letGo()
    {
        unregisterTemporary(slot_);
        slot_ = nullptr;
        if (hold_ >= 0)
            ::close(hold_);
        hold_ = -1;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    SignalSlot* slot_ = nullptr;
    int hold_ = -1;
};

// A file at path that this process may not write stays as it is, as a plain save would have
// failed to open it (a rename would replace it regardless of its own permissions). Asked of the
// effective ids, so that a file nobody may write still counts as writable for root, who may.
bool mayReplace(const std::string& path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0)
        return true;         // writable, or a writable directory (the rename fails)
    return errno == ENOENT;  // nothing there
}

// The earlier file under a final name, kept under a temporary name until every file of the set
// has moved. A second link leaves the final name in place, so the replacing rename stays atomic;
// where links are not available the file itself moves aside.
struct Replaced {
    std::string finalPath;
    std::string backup;  // empty: nothing was there
    int hold = -1;       // on the backup, while it may still go back
};

// Holds the earlier file under its second name as a temporary file is held, so that another
// process's removal of leftovers leaves it while it may still go back; -1 where it cannot be
// opened (it stays unheld). Held by someone else already is as good.
int holdBackup(const std::string& name)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.c_str(), O_WRONLY | flags);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

bool keepAside(const std::string& finalPath, Replaced& r)
{
    r.backup.clear();
    struct stat st;
    if (::lstat(finalPath.c_str(), &st) != 0)
        return errno == ENOENT;
    const std::string folder = folderPart(finalPath);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryFileName(folder);
        if (::link(finalPath.c_str(), name.c_str()) == 0) {
            r.backup = name;
            r.hold = holdBackup(name);
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (::lstat(name.c_str(), &st) == 0 || renameFile(finalPath, name) != 0)
            return false;
        r.backup = name;
        r.hold = holdBackup(name);
        return true;
    }
    return false;
}

void letGo(Replaced& r)
{
    if (r.hold >= 0)
        ::close(r.hold);
    r.hold = -1;
}

// Puts the earlier file back under its final name, or removes the new one where there was none.
void putBack(Replaced& r)
{
    if (r.backup.empty())
        std::remove(r.finalPath.c_str());
    else
        renameFile(r.backup, r.finalPath);
    letGo(r);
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

// Fills a new file by write through its stream and closes it, or, where write is null, closes it
// empty and lets named fill it through its name. False when it could not be filled whole, with
// why the system's reason: that of the first write into the file that failed (into the stream,
// or, for a writer that opened the file by name, the first failed write of this thread
// meanwhile), of the close, or of the call that failed; 0 when the writer returned false without
// a write having failed. step says which of these failed.
bool fill(TemporaryFile& temp, const StreamWriter* write, const NamedWriter* named, int& why,
          FailedStep& step)
{
    const WriteFailureWatch watch;
    why = 0;
    step.kind = FailedStep::open;
    if (!temp.file()) {
        why = errno;
        return false;
    }
    step.kind = FailedStep::write;
    if (write && !(*write)(temp.file())) {
        const int own = temp.writeError();
        why = own != 0 ? own : watch.error();
        return false;
    }
    if (!temp.close(why))
        return false;
    // A writer that says it wrote the file while one of its writes failed has left it short:
    // the failed write decides.
    if (named && (!(*named)(temp.path()) || watch.error() != 0)) {
        why = watch.error();
        return false;
    }
    return true;
}

// Writes path through a temporary file beside the file it names (through a symbolic link);
// false with errno as fill's why, or that of the rename, and step what failed.
bool writeReplacing(const std::string& path, const std::string& ending, const StreamWriter* write,
                    const NamedWriter* named, FailedStep& step)
{
    step.kind = FailedStep::open;
    const std::string target = linkTarget(path);
    if (target.empty())
        return false;
    auto temp = std::make_unique<TemporaryFile>(target, ending);
    int why = 0;
    if (fill(*temp, write, named, why, step)) {
        // A folder at path, or a file this process may not write, is one an open would refuse.
        const bool replaceable = mayBeReplaced(target);
        step.kind = replaceable ? FailedStep::rename : FailedStep::open;
        if (replaceable && temp->moveTo(target))
            return true;
        why = errno;
    }
    temp.reset();
    errno = why;
    return false;
}

}  // namespace

bool replaceFilesTogether(const std::vector<std::pair<std::string, std::string>>& moves,
                          std::size_t& failedAt)
{
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        targets.push_back(linkTarget(moves[i].second));
        if (targets.back().empty() || !mayBeReplaced(targets.back())) {
            failedAt = i;
            return false;
        }
    }
    // A signal from here on asks for the end; it comes once the names given are taken back.
    CommitTime commitTime;
    std::vector<Replaced> done;
    const auto takeBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            putBack(*it);
    };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (const int signal = commitTime.asked()) {
            takeBack();
            endBySignal(signal);
        }
        const std::string& temp = moves[i].first;
        Replaced r{targets[i], std::string()};
        // What the earlier file kept is read before it may move aside.
        const bool aside = keepAttributes(-1, temp, r.finalPath) && keepAside(r.finalPath, r);
        if (!aside || renameFile(temp, r.finalPath) != 0) {
            const int why = errno;
            // A file moved aside (no link) goes back first; a linked one is still in place.
            if (aside && !r.backup.empty() && ::access(r.finalPath.c_str(), F_OK) != 0)
                renameFile(r.backup, r.finalPath);
            else if (aside && !r.backup.empty())
                std::remove(r.backup.c_str());
            letGo(r);
            takeBack();
            if (const int signal = commitTime.end())
                endBySignal(signal);
            failedAt = i;
            errno = why;
            return false;
        }
        done.push_back(std::move(r));
    }
    if (const int signal = commitTime.end()) {
        takeBack();
        endBySignal(signal);
    }
    for (Replaced& r : done) {
        if (!r.backup.empty())
            std::remove(r.backup.c_str());
        letGo(r);
    }
    return true;
}

std::string FailedStep::what(const std::string& path) const
{
    const std::string shown = printableBytes(path);
    return kind == write    ? "failed to write " + shown
           : kind == rename ? "failed to rename a temporary file to " + shown
                            : "failed to open " + shown;
}

bool writeFileReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write,
                        FailedStep* failed)
{
    FailedStep step;
    const bool replaced = writeReplacing(path, std::string(), &write, nullptr, step);
    if (!replaced && failed)
        *failed = step;
    return replaced;
}

bool writeNamedReplacing(const std::string& path, const std::string& ending,
                         const std::function<bool(const std::string& temporary)>& write)
{
    FailedStep step;
    return writeReplacing(path, ending, nullptr, &write, step);
}

bool writeTextReplacing(const std::string& path, const std::string& text, FailedStep* failed)
{
    return writeFileReplacing(
        path,
        [&](std::FILE* file) {
            return std::fwrite(text.data(), 1, text.size(), file) == text.size();
        },
        failed);
}

int createHeldTemporary(const std::string& finalPath, const std::string& ending, std::string& path)
{
    const std::string target = linkTarget(finalPath);
    if (target.empty())
        return -1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = temporaryFileName(folderPart(target), ending);
        const int fd = openForWriting(path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (holdNewFile(fd))
            return fd;
        const int why = errno;
        ::close(fd);
        if (why != EEXIST) {
            ::unlink(path.c_str());
            errno = why;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void letGoOfTemporary(int hold)
{
    if (hold >= 0)
        ::close(hold);
}

// ----- ReplacingFiles --------------------------------------------------------------------------

// The folder the set's files are written into, held and in a signal slot for its life, and the
// files written: (name in it, final path).
struct ReplacingFiles::Folder {
    std::string target;      // the folder the files are for
    bool newFolder = false;  // target did not exist: the folder of temporaries becomes it
    std::string path;        // the folder of temporaries
    int hold = -1;
    SignalSlot* slot = nullptr;
    std::vector<std::pair<std::string, std::string>> files;

    ~Folder()
    {
        if (!path.empty()) {
            if (hold >= 0)
                removeFolderEntries(hold);
            ::rmdir(path.c_str());
        }
        letGo();
    }
    void letGo()
    {
        unregisterTemporary(slot);
        slot = nullptr;
        if (hold >= 0)
            ::close(hold);
        hold = -1;
    }
};

ReplacingFiles::ReplacingFiles() = default;
ReplacingFiles::~ReplacingFiles() = default;

bool ReplacingFiles::begin(const std::string& folder)
{
    auto f = std::make_unique<Folder>();
    f->target = folder;
    while (f->target.size() > 1 && f->target.back() == '/')
        f->target.pop_back();
    struct stat st;
    if (::stat(f->target.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    } else if (errno == ENOENT) {
        f->newFolder = true;
    } else {
        return false;
    }
    // Beside a new folder, so that one rename gives it its name; inside an existing one, so that
    // each file's rename stays within its file system.
    const std::string parent = f->newFolder ? folderPart(f->target) : f->target + "/";
    for (int attempt = 0; attempt < 16; ++attempt) {
        f->path = temporaryFileName(parent);
        f->slot = registerTemporary(f->path, kSlotFolder);
        if (::mkdir(f->path.c_str(), 0777) != 0) {
            const int why = errno;
            f->letGo();
            f->path.clear();
            if (why == EEXIST)
                continue;
            errno = why;
            return false;
        }
        f->hold = ::open(f->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f->hold >= 0 && holdNewFile(f->hold)) {
            folder_ = std::move(f);
            return true;
        }
        const int why = errno;
        if (why != EEXIST) {
            errno = why;
            return false;  // the folder goes with f
        }
        f->letGo();
        f->path.clear();
    }
    errno = EEXIST;
    return false;
}

bool ReplacingFiles::write(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    return add(path, &write, nullptr);
}

bool ReplacingFiles::writeNamed(const std::string& path, const std::string& /*ending*/,
                                const std::function<bool(const std::string& temporary)>& write)
{
    return add(path, nullptr, &write);
}

bool ReplacingFiles::add(const std::string& path, const std::function<bool(std::FILE*)>* write,
                         const std::function<bool(const std::string& temporary)>* named)
{
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    const std::string name = path.substr(folderPart(path).size());
    TemporaryFile temp(TemporaryFile::InFolderOfTemporaries{}, folder_->path + "/" + name);
    int why = 0;
    FailedStep step;
    if (!fill(temp, write, named, why, step)) {
        errno = why;
        return false;
    }
    temp.handedOver();  // kept in the folder, which goes as a whole
    folder_->files.emplace_back(name, path);
    return true;
}

bool ReplacingFiles::commit(std::string* failedPath)
{
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    Folder& f = *folder_;
    if (f.newFolder) {
        CommitTime commitTime;
        if (renameFile(f.path, f.target) != 0) {
            const int why = errno;
            if (const int signal = commitTime.end())
                endBySignal(signal);
            if (failedPath)
                *failedPath = f.target;
            errno = why;
            return false;
        }
        // A signal that came with the rename takes the name back, as for a set of renames.
        if (const int signal = commitTime.end()) {
            renameFile(f.target, f.path);
            endBySignal(signal);
        }
    } else {
        std::vector<std::pair<std::string, std::string>> moves;
        for (const auto& [name, finalPath] : f.files)
            moves.emplace_back(f.path + "/" + name, finalPath);
        std::size_t failedAt = 0;
        if (!replaceFilesTogether(moves, failedAt)) {
            if (failedPath)
                *failedPath = moves[failedAt].second;
            return false;
        }
        ::rmdir(f.path.c_str());
    }
    f.path.clear();
    f.letGo();
    folder_.reset();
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

namespace {

// Removes the temporary file or folder name of the folder open at dirFd when it is shown
// abandoned: no one holds it (its writer holds it for its life, in whatever pid namespace), taken
// here without waiting. What cannot be opened to be asked stays.
bool removeIfAbandoned(int dirFd, const char* name)
{
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(dirFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        if (S_ISREG(held.st_mode)) {
            removed = ::unlinkat(dirFd, name, 0) == 0;
        } else if (S_ISDIR(held.st_mode)) {
            removeFolderEntries(fd);
            removed = ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
        }
    }
    ::close(fd);  // lets go of the hold after the name is gone
    return removed;
}

}  // namespace

std::size_t removeLeftoverTemporaries(const std::string& folder)
{
    const int dirFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (isLeftoverOfEndedRun(name))
            leftovers.push_back(name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const std::string& name : leftovers)
        if (removeIfAbandoned(dirFd, name.c_str()))
            ++removed;
    ::close(dirFd);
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
        catchSignal(signal);
    }
}
