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

using namespace replacefile_detail;

namespace {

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
    // Gives the file what the earlier file at finalPath kept, forces it to the disk, gives it
    // finalPath's name and forces that name to the disk; afterwards it is no longer removed
    // here. False with errno, and step what failed: the rename (or the attributes), or a write
    // where the file or its folder could not be forced to the disk (after the rename the new
    // file keeps its name: the earlier one is gone).
    bool moveTo(const std::string& finalPath, FailedStep& step)
    {
        step.kind = FailedStep::rename;
        if (!keepAttributes(fd_, path_, finalPath))
            return false;
        step.kind = FailedStep::write;
        if (syncToDisk(fd_) != 0)
            return false;
        step.kind = FailedStep::rename;
        if (renameFile(path_, finalPath) != 0)
            return false;
        handedOver();
        step.kind = FailedStep::write;
        return syncFolderOf(finalPath) == 0;
    }
    // Gives a file of a new folder (which takes its name whole) the mode a plain creation gives
    // and forces it to the disk; false with errno.
    bool prepareInNewFolder()
    {
        return ::fchmod(fd_, plainCreationMode(folderPart(path_), false)) == 0 &&
               syncToDisk(fd_) == 0;
    }
    // The file has its final name (moved by someone else): no longer removed here.
    void handedOver()
    {
        letGo();
        path_.clear();
    }

private:
    // Creates the file at path_ for the stream, with no permission for anyone but this user
    // until it has what it is to keep; held: its hold taken before anything is written.
    bool create(bool held)
    {
        const int fd = openForWriting(path_, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return false;
        // A descriptor of its own on the same open file, kept after the stream closes and until
        // the file has its final name: the hold, and what the attributes and the sync go through.
        if ((fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0 || (held && !holdNewFile(fd_))) {
            const int why = errno;
            ::close(fd);
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = -1;
            if (why != EEXIST)  // a name another's removal took is not ours to remove
                ::unlink(path_.c_str());
            errno = why;
            return false;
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
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    SignalSlot* slot_ = nullptr;
    int fd_ = -1;  // held (flock) when the file is beside its final path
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
            takeBack();
            if (const int signal = commitTime.end())
                endBySignal(signal);
            failedAt = i;
            errno = why;
            return false;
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
        const int why = errno;
        takeBack();
        if (const int signal = commitTime.end())
            endBySignal(signal);
        failedAt = i;
        errno = why;
        return false;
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
// files written: (temporary file, final path).
struct ReplacingFiles::Folder {
    std::string target;      // the folder the files are for, links followed
    bool newFolder = false;  // target did not exist: the folder of temporaries becomes it
    std::string path;        // the folder of temporaries
    int hold = -1;
    int targetHold = -1;  // on an existing target, for the set's life
    SignalSlot* slot = nullptr;
    std::vector<std::pair<std::string, std::string>> files;
    // The temporaries of files that are symbolic links, each beside the file it leads to.
    std::vector<std::unique_ptr<TemporaryFile>> beside;

    ~Folder()
    {
        if (!path.empty()) {
            if (hold >= 0)
                removeFolderEntries(hold);
            ::rmdir(path.c_str());
        }
        letGo();
        beside.clear();
        if (targetHold >= 0)
            ::close(targetHold);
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
    std::string named = folder;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    f->target = linkTarget(named);
    if (f->target.empty())
        return false;
    struct stat st;
    if (::stat(f->target.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        // Held against a second set into it at once, which would mix the two (a folder this
        // process may write into but not read, a drop box, cannot be held).
        f->targetHold = ::open(f->target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f->targetHold < 0 && errno != EACCES)
            return false;
        while (f->targetHold >= 0 && ::flock(f->targetHold, LOCK_EX | LOCK_NB) != 0)
            if (errno != EINTR)
                return false;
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
        // Only this user may enter it until it has its name (a new folder's mode comes then).
        if (::mkdir(f->path.c_str(), 0700) != 0) {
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

const std::string& ReplacingFiles::folder() const
{
    static const std::string none;
    return folder_ ? folder_->target : none;
}

bool ReplacingFiles::makesFolder() const
{
    return folder_ && folder_->newFolder;
}

const std::vector<SecondName>& ReplacingFiles::secondNamesLeft() const
{
    return secondNamesLeft_;
}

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
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    int why = 0;
    FailedStep step;
    // A file of an existing folder that is a symbolic link is written beside the file it leads
    // to, which may be on another file system than the folder of temporaries.
    const std::string target = folder_->newFolder ? path : linkTarget(path);
    if (target.empty())
        return false;
    if (target != path) {
        auto temp = std::make_unique<TemporaryFile>(target, ending);
        if (!fill(*temp, write, named, why, step)) {
            errno = why;
            return false;
        }
        folder_->files.emplace_back(temp->path(), path);
        folder_->beside.push_back(std::move(temp));
        return true;
    }
    const std::string name = path.substr(folderPart(path).size());
    TemporaryFile temp(TemporaryFile::InFolderOfTemporaries{}, folder_->path + "/" + name);
    if (!fill(temp, write, named, why, step)) {
        errno = why;
        return false;
    }
    // A file of an existing folder gets what it keeps as it takes its name (replaceFilesTogether).
    if (folder_->newFolder && !temp.prepareInNewFolder())
        return false;
    temp.handedOver();  // kept in the folder, which goes as a whole
    folder_->files.emplace_back(folder_->path + "/" + name, path);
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
        // The mode a plain creation gives, and its entries on the disk, before it has its name.
        if (::fchmod(f.hold, plainCreationMode(folderPart(f.target), true)) != 0 ||
            syncToDisk(f.hold) != 0) {
            if (failedPath)
                *failedPath = f.target;
            return false;
        }
        CommitTime commitTime;
        // The name on the disk as well, or taken back: a folder whose name the disk may not
        // have is not written.
        const bool renamed = renameFile(f.path, f.target) == 0;
        if (!renamed || syncFolderOf(f.target) != 0) {
            const int why = errno;
            if (renamed)
                renameFile(f.target, f.path);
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
        std::size_t failedAt = 0;
        if (!replaceFilesTogether(f.files, failedAt, &secondNamesLeft_)) {
            if (failedPath)
                *failedPath = f.files[failedAt].second;
            return false;
        }
        for (const std::unique_ptr<TemporaryFile>& temp : f.beside)
            temp->handedOver();
        ::rmdir(f.path.c_str());
    }
    f.path.clear();
    f.letGo();
    folder_.reset();
    return true;
}
