#include "platform/TemporaryFiles.h"

#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
#include <set>
#include <tuple>

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"

namespace replacefile_detail {

// The folder part of path, up to and including its last '/' (empty for a bare name): where the
// system puts the file, so that the final rename stays within one folder.
std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string shownFolder(const std::string& folder)
{
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/')
        --end;
    return end == 0 ? std::string(".") : folder.substr(0, end);
}

std::string namePart(const std::string& path)
{
    return path.substr(folderPart(path).size());
}

int openFolder(const std::string& folder)
{
    const char* name = folder.empty() ? "." : folder.c_str();
    int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

bool keepsEveryName(int folder, const std::string& shown)
{
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
        (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0)
        return false;
    noteErrorDetail(EPERM, "folder " + printableBytes(shownFolder(shown)) +
                               " is append-only or immutable: nothing made in it could be "
                               "renamed or removed again");
    errno = EPERM;
    return true;
}

bool stillNamed(int folder, const std::string& name, dev_t device, ino_t inode)
{
    struct stat named;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == device && named.st_ino == inode)
        return true;
    errno = kMadeFileReplaced;
    return false;
}

bool stillNamed(int folder, const std::string& name, int fd)
{
    struct stat own;
    if (::fstat(fd, &own) != 0)
        return false;
    return stillNamed(folder, name, own.st_dev, own.st_ino);
}

int openMadeFolder(int folder, const std::string& name)
{
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) {
        // A umask that took this user's own permissions (0777): they come back through the
        // folder's own descriptor (its link in /proc), never through its name, which another
        // user could have pointed elsewhere meanwhile.
        const int path = ::openat(folder, name.c_str(), O_PATH | flags);
        struct stat st;
        if (path >= 0 && (::fstat(path, &st) != 0 || !S_ISDIR(st.st_mode) ||
                          st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)) {
            errno = kMadeFileReplaced;
        } else if (path >= 0) {
            const std::string own = "/proc/self/fd/" + std::to_string(path);
            if (::chmod(own.c_str(), 0700 | (st.st_mode & S_ISGID)) == 0)
                fd = ::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            else
                errno = EACCES;  // no /proc: as the open of its name said
        }
        const int why = errno;
        if (path >= 0)
            ::close(path);
        errno = why;
    }
    if (fd < 0) {
        // Gone, or a link or a file in its place: not the folder made.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            errno = kMadeFileReplaced;
        return -1;
    }
    // Another user's folder, or one others may enter, is not the one made (mode 0700 less the
    // umask).
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        errno = kMadeFileReplaced;
        return -1;
    }
    // 0700 whatever the umask, keeping the set-group-id bit that a folder made in a folder with
    // it has (its files take their group from it).
    if ((st.st_mode & 0700) != 0700 && ::fchmod(fd, 0700 | (st.st_mode & S_ISGID)) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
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

bool locksUnavailable(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

// Takes the lock that marks a temporary file or folder as being written, on fd: flock, which
// other pid namespaces on this kernel see too. Blocking: only a removeLeftoverTemporaries that
// found the file unheld can have it, and it lets go as soon as it has removed the file. False
// (errno EEXIST, to try another name) when that removal came first and the name is gone. Where
// the file system takes no locks (NFS without its lock service) the file is written unheld: the
// hold only keeps that removal away, which takes nothing it cannot lock.
bool holdNewFile(int fd)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (locksUnavailable(errno))
            break;
        if (errno != EINTR)
            return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_nlink == 0) {
        errno = EEXIST;
        return false;
    }
    return true;
}

void noteTemporaryNotMade(const std::string& folder, bool isFolder)
{
    const int error = errno;
    // Only where the folder itself refused: a folder that is not there is as true of the file as
    // of its temporary, and a process out of descriptors or memory is true of neither.
    if (error != EACCES && error != EPERM && error != EROFS)
        return;
    noteErrorDetail(error, std::string("creating a temporary ") + (isFolder ? "folder" : "file") +
                               " in folder " + printableBytes(shownFolder(folder)));
    errno = error;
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
struct SlotBlock {
    SignalSlot slots[64];
    std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock firstSlots;

// The slot now naming path, or null when no memory is left for it (the file is then left to
// removeLeftoverTemporaries).
SignalSlot* registerTemporary(const std::string& path, SlotState kind)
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

// ----- where a write goes -----------------------------------------------------------------------

namespace {

// Whether the symbolic link at path (link: its lstat) may be followed, by the rule the system
// applies where fs.protected_symlinks is set: in a folder with the sticky bit that everyone may
// write into (/tmp), only a link of this user or of the folder's owner, so that no one else's link
// there leads a save into a file of this user's. False, with errno and a detail noted, when not.
bool mayFollowLink(const std::string& path, const struct stat& link)
{
    if (link.st_uid == ::geteuid())
        return true;
    const std::string folderPath = folderPart(path);
    struct stat folder;
    if (::stat(folderPath.empty() ? "." : folderPath.c_str(), &folder) != 0)
        return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
        folder.st_uid == link.st_uid)
        return true;
    noteErrorDetail(EACCES, "not following " + printableBytes(path) +
                                ", a symbolic link of another user in a sticky folder that "
                                "others may write into");
    errno = EACCES;
    return false;
}

}  // namespace

// The file a write to path writes: path, or where path is a symbolic link the file it leads to
// (which may not exist yet), so that the link stays and its target gets the new content. A link
// to something other than a file or folder (a device, a FIFO) is itself replaced, as a rename
// would: no rename ever takes the place of a device. Empty, with errno ELOOP, for a chain of
// links that does not end, and EACCES for a link at any hop that mayFollowLink refuses: no open
// ever meets these links, so the system's own rule must be applied here, whatever its setting.
std::string linkTarget(const std::string& path)
{
    noteErrorDetail(0, std::string());
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0)
            return at;
        if (!S_ISLNK(st.st_mode))
            return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? at : path;
        if (!mayFollowLink(at, st))
            return std::string();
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

}  // namespace replacefile_detail

using namespace replacefile_detail;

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
// here without waiting. What cannot be opened to be asked stays, and so does what cannot be locked
// for any reason (a file system without locks, where writers write unheld).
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

namespace replacefile_detail {

void removeLeftoversWhereLinked(const std::string& path, const std::string& target)
{
    const std::string folder = folderPart(target);
    struct stat own, linked;
    if (::stat(folder.empty() ? "." : folder.c_str(), &linked) != 0)
        return;
    const std::string ownFolder = folderPart(path);
    if (::stat(ownFolder.empty() ? "." : ownFolder.c_str(), &own) == 0 &&
        own.st_dev == linked.st_dev && own.st_ino == linked.st_ino)
        return;
    // By name and identity: a folder removed and another made under its name is cleaned again.
    static std::mutex mutex;
    static std::set<std::tuple<std::string, dev_t, ino_t>> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.emplace(folder, linked.st_dev, linked.st_ino).second)
            return;
    }
    removeLeftoverTemporaries(folder);
}

}  // namespace replacefile_detail
