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
#include <map>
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

bool replacefile_detail::fill(TemporaryFile& temp, const StreamWriter& write, int& why,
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
    if (!write(temp.file())) {
        const int own = temp.writeError();
        why = own != 0 ? own : watch.error();
        return false;
    }
    return temp.close(why);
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

// The folders the final paths are in, each opened once for the renames, the second names and
// the fsyncs of a set.
class Folders {
public:
    Folders() = default;
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    ~Folders()
    {
        for (const auto& [path, fd] : open_)
            ::close(fd);
    }
    // The descriptor of folder (a folder part: empty, or ending in a separator); -1 with errno.
    int of(const std::string& folder)
    {
        const auto found = open_.find(folder);
        if (found != open_.end())
            return found->second;
        const int fd = openFolder(folder);
        if (fd >= 0)
            open_.emplace(folder, fd);
        return fd;
    }

private:
    std::map<std::string, int> open_;
};

// The earlier file under a final name, kept under a temporary name until every file of the set
// has moved. A second link leaves the final name in place, so the replacing rename stays atomic;
// where links are not available the file itself moves aside. Names are in folder.
struct Replaced {
    std::string finalPath;
    int folder = -1;
    std::string name;               // the final name in folder
    TemporaryFile* temp = nullptr;  // the new file
    std::string backup;             // the second name in folder; empty: nothing was there
    int hold = -1;                  // on the backup, while it may still go back

    std::string backupPath() const { return folderPart(finalPath) + backup; }
};

// Holds the earlier file under its second name as a temporary file is held, so that another
// process's removal of leftovers leaves it while it may still go back; -1 where it cannot be
// opened (it stays unheld). Held by someone else already is as good.
int holdBackup(int folder, const std::string& name)
{
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, name.c_str(), O_WRONLY | flags);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != EWOULDBLOCK) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

bool keepAside(Replaced& r)
{
    r.backup.clear();
    struct stat st;
    if (::fstatat(r.folder, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryFileName(std::string());
        if (::linkat(r.folder, r.name.c_str(), r.folder, name.c_str(), 0) == 0) {
            r.backup = name;
            r.hold = holdBackup(r.folder, name);
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (::fstatat(r.folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            renameFileAt(r.folder, r.name, r.folder, name, r.finalPath,
                         folderPart(r.finalPath) + name) != 0)
            return false;
        r.backup = name;
        r.hold = holdBackup(r.folder, name);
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

// Puts the earlier file back under its final name, or removes the new one where there was none
// (where the name still leads to it).
void putBack(Replaced& r)
{
    if (r.backup.empty()) {
        if (r.temp->isAt(r.folder, r.name))
            ::unlinkat(r.folder, r.name.c_str(), 0);
    } else {
        renameFileAt(r.folder, r.backup, r.folder, r.name, r.backupPath(), r.finalPath);
    }
    letGo(r);
}

// Removes the earlier file's second name, where it still leads to the file held; false with
// errno.
bool removeBackup(const Replaced& r)
{
    if (r.hold >= 0 && !stillNamed(r.folder, r.backup, r.hold))
        return false;
    return ::unlinkat(r.folder, r.backup.c_str(), 0) == 0;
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
bool writeReplacing(const std::string& path, const StreamWriter& write, FailedStep& step)
{
    step.kind = FailedStep::open;
    const std::string target = linkTarget(path);
    if (target.empty())
        return false;
    removeLeftoversWhereLinked(path, target);
    auto temp = std::make_unique<TemporaryFile>(target);
    int why = 0;
    if (fill(*temp, write, why, step)) {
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

}  // namespace

bool replacefile_detail::replaceTogether(const std::vector<Move>& moves, std::size_t& failedAt,
                                         std::vector<SecondName>* left, std::string* failedFolder)
{
    if (failedFolder)
        failedFolder->clear();
    Folders folders;
    std::vector<std::string> targets;
    std::vector<int> into;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        targets.push_back(linkTarget(moves[i].finalPath));
        const std::string& target = targets.back();
        // A folder that could never lose a second name nor a name given back is refused before
        // anything moves, as the folders a file or a name is refused in.
        const int folder = target.empty() ? -1 : folders.of(folderPart(target));
        if (folder < 0 || !mayBeReplaced(target) || !secondNameRemovable(target) ||
            keepsEveryName(folder, folderPart(target))) {
            failedAt = i;
            return false;
        }
        into.push_back(folder);
        removeLeftoversWhereLinked(moves[i].finalPath, target);
    }
    // Each file whole on the disk, with what it keeps, before any name is given: the renames
    // then take a moment only, and a name given is never that of a file the disk has not got.
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (!moves[i].temp->prepare(targets[i])) {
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
        Replaced r;
        r.finalPath = targets[i];
        r.folder = into[i];
        r.name = namePart(targets[i]);
        r.temp = moves[i].temp;
        const bool aside = keepAside(r);
        if (!aside || !r.temp->renameInto(r.folder, r.name, r.finalPath)) {
            const int why = errno;
            // A file moved aside (no link) goes back first; a linked one is still in place.
            struct stat st;
            if (aside && !r.backup.empty() &&
                ::fstatat(r.folder, r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                renameFileAt(r.folder, r.backup, r.folder, r.name, r.backupPath(), r.finalPath);
            else if (aside && !r.backup.empty())
                ::unlinkat(r.folder, r.backup.c_str(), 0);
            letGo(r);
            return failAt(i, why);
        }
        done.push_back(std::move(r));
    }
    // The names on the disk too; a folder that cannot take them there gets the earlier names
    // back, so that the set is kept whole or not at all.
    std::set<int> synced;
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (!synced.insert(done[i].folder).second || syncFolder(done[i].folder) == 0)
            continue;
        if (failedFolder)
            *failedFolder = shownFolder(folderPart(done[i].finalPath));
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
        if (!r.backup.empty() && !removeBackup(r) && left)
            left->push_back({r.backupPath(), r.finalPath, errno});
        letGo(r);
    }
    if (const int signal = commitTime.end())
        endBySignal(signal);
    return true;
}

PendingFile::PendingFile(const std::string& finalPath) : finalPath_(finalPath)
{
    const std::string target = linkTarget(finalPath);
    if (target.empty())
        return;
    removeLeftoversWhereLinked(finalPath, target);
    file_ = std::make_unique<TemporaryFile>(target);
}

PendingFile::~PendingFile() = default;

std::FILE* PendingFile::stream() const
{
    return file_ ? file_->file() : nullptr;
}

bool PendingFile::close(int& why)
{
    if (!stream()) {
        why = EBADF;
        return false;
    }
    return file_->close(why);
}

const std::string& PendingFile::path() const
{
    static const std::string none;
    return file_ ? file_->path() : none;
}

bool replaceFilesTogether(const std::vector<PendingFile*>& files, std::size_t& failedAt,
                          std::vector<SecondName>* left)
{
    std::vector<Move> moves;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files[i]->file_ || files[i]->file_->path().empty()) {
            failedAt = i;
            errno = ENOENT;  // never made
            return false;
        }
        moves.push_back({files[i]->file_.get(), files[i]->finalPath_});
    }
    return replaceTogether(moves, failedAt, left, nullptr);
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
    const bool replaced = writeReplacing(path, write, step);
    if (!replaced && failed)
        *failed = step;
    return replaced;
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
