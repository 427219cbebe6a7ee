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
#include <set>

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/TemporaryFiles.h"

#include "platform/TemporaryFile.h"

using namespace replacefile_detail;

bool replacefile_detail::fill(TemporaryFile& temp, const StreamWriter* write,
                              const NamedWriter* named, int& why, FailedStep& step)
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

namespace {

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

// Whether the file at path, where there is one, could be removed again under a second name beside
// it: in a folder with the sticky bit (mode 1777, as /tmp) only the file's owner, the folder's or
// root may remove it, and a second name made of another user's file would stay for ever. False
// with errno EPERM then (the rename that replaces it would be refused alike).
bool secondNameRemovable(const std::string& path)
{
    struct stat file, folder;
    const std::string dir = folderPart(path);
    if (::lstat(path.c_str(), &file) != 0 ||
        ::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t me = ::geteuid();
    if (me == 0 || file.st_uid == me || folder.st_uid == me)
        return true;
    errno = EPERM;
    return false;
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
    removeLeftoversWhereLinked(path, target);
    auto temp = std::make_unique<TemporaryFile>(target, ending);
    int why = 0;
    if (fill(*temp, write, named, why, step)) {
        // A folder at path, or a file this process may not write, is one an open would refuse.
        const bool replaceable = mayBeReplaced(target);
        step.kind = FailedStep::open;
        if (replaceable && temp->moveTo(target, step))
            return true;
        why = errno;
    }
    temp.reset();
    errno = why;
    return false;
}

// Gives the file at temp what the earlier file at target kept and forces it to the disk, through
// a descriptor of its own; false with errno.
bool prepareToReplace(const std::string& temp, const std::string& target)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(temp.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::open(temp.c_str(), O_WRONLY | flags);
    if (fd < 0)
        return false;
    const bool prepared = keepAttributes(fd, temp, target) && syncToDisk(fd) == 0;
    const int why = errno;
    ::close(fd);
    errno = why;
    return prepared;
}

}  // namespace

bool replaceFilesTogether(const std::vector<std::pair<std::string, std::string>>& moves,
                          std::size_t& failedAt, std::vector<SecondName>* left)
{
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        targets.push_back(linkTarget(moves[i].second));
        if (targets.back().empty() || !mayBeReplaced(targets.back()) ||
            !secondNameRemovable(targets.back())) {
            failedAt = i;
            return false;
        }
        removeLeftoversWhereLinked(moves[i].second, targets.back());
    }
    // Each file whole on the disk, with what it keeps, before any name is given: the renames
    // then take a moment only, and a name given is never that of a file the disk has not got.
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (!prepareToReplace(moves[i].first, targets[i])) {
            failedAt = i;
            return false;
        }
    // A signal from here on asks for the end; it comes once the names given are taken back.
    CommitTime commitTime;
    std::vector<Replaced> done;
    const auto takeBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            putBack(*it);
    };
    // A step that failed at file i: the names given are taken back, then a signal that came ends
    // the run, or the caller learns why.
    const auto failAt = [&](std::size_t i, int why) {
        takeBack();
        if (const int signal = commitTime.end())
            endBySignal(signal);
        failedAt = i;
        errno = why;
        return false;
    };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (const int signal = commitTime.asked()) {
            takeBack();
            endBySignal(signal);
        }
        const std::string& temp = moves[i].first;
        Replaced r{targets[i], std::string()};
        const bool aside = keepAside(r.finalPath, r);
        if (!aside || renameFile(temp, r.finalPath) != 0) {
            const int why = errno;
            // A file moved aside (no link) goes back first; a linked one is still in place.
            if (aside && !r.backup.empty() && ::access(r.finalPath.c_str(), F_OK) != 0)
                renameFile(r.backup, r.finalPath);
            else if (aside && !r.backup.empty())
                std::remove(r.backup.c_str());
            letGo(r);
            return failAt(i, why);
        }
        done.push_back(std::move(r));
    }
    // The names on the disk too; a folder that cannot take them there gets the earlier names
    // back, so that the set is kept whole or not at all.
    std::set<std::string> synced;
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (!synced.insert(folderPart(done[i].finalPath)).second ||
            syncFolderOf(done[i].finalPath) == 0)
            continue;
        return failAt(i, errno);
    }
    if (const int signal = commitTime.asked()) {
        takeBack();
        commitTime.end();
        endBySignal(signal);
    }
    // Every name is given: a signal from here on ends the process once the second names are gone,
    // so that it leaves the new files without a name of the earlier ones beside them.
    for (Replaced& r : done) {
        if (!r.backup.empty() && std::remove(r.backup.c_str()) != 0 && left)
            left->push_back({r.backup, r.finalPath, errno});
        letGo(r);
    }
    if (const int signal = commitTime.end())
        endBySignal(signal);
    return true;
}

std::string pathWrittenThrough(const std::string& path)
{
    return linkTarget(path);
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
    removeLeftoversWhereLinked(finalPath, target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = temporaryFileName(folderPart(target), ending);
        const int fd = openForWriting(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            noteTemporaryNotMade(folderPart(target), false);
            return -1;
        }
        if (holdNewFile(fd))
            return fd;
        const int why = errno;
        ::close(fd);
        if (why != EEXIST) {
            ::unlink(path.c_str());
            errno = why;
            noteTemporaryNotMade(folderPart(target), false);
            return -1;
        }
    }
    errno = EEXIST;
    noteTemporaryNotMade(folderPart(target), false);
    return -1;
}

void letGoOfTemporary(int hold)
{
    if (hold >= 0)
        ::close(hold);
}
