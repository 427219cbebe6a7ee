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
#include "platform/TemporaryFile.h"
#include "platform/TemporaryFiles.h"

using namespace replacefile_detail;

// The folder the set's files are written into, held and in a signal slot for its life, and the
// files written with their final paths.
struct ReplacingFiles::Folder {
    std::string target;      // the folder the files are for, links followed
    bool newFolder = false;  // target did not exist: the folder of temporaries becomes it
    std::string parentPath;  // where the folder of temporaries is made (a folder part)
    int parent = -1;         // its descriptor
    std::string name;        // the folder of temporaries' name there
    std::string path;        // and its path
    int hold = -1;           // the folder of temporaries, as opened when it was made
    int targetHold = -1;     // on an existing target, for the set's life
    SignalSlot* slot = nullptr;
    // The files written (those of a symbolic link each beside the file it leads to), and the
    // final paths they are for.
    std::vector<std::unique_ptr<TemporaryFile>> files;
    std::vector<std::string> finalPaths;

    ~Folder()
    {
        // Emptied through its own descriptor; its name goes only where it still leads to it.
        // One made but never opened holds nothing, and goes only while empty.
        if (hold >= 0 && !name.empty()) {
            removeFolderEntries(hold);
            if (stillNamed(parent, name, hold))
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        } else if (!name.empty()) {
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        }
        letGo();
        files.clear();
        if (targetHold >= 0)
            ::close(targetHold);
        if (parent >= 0)
            ::close(parent);
    }
    void letGo()
    {
        unregisterTemporary(slot);
        slot = nullptr;
        if (hold >= 0)
            ::close(hold);
        hold = -1;
    }
    // Nothing of this name is the set's to remove.
    void forget()
    {
        letGo();
        name.clear();
        path.clear();
    }
};

ReplacingFiles::ReplacingFiles() = default;
ReplacingFiles::~ReplacingFiles() = default;

bool ReplacingFiles::begin(const std::string& folder)
{
    failedInsideFolder_ = false;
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
        // process may write into but not read, a drop box, cannot be held; nor one on a file
        // system that takes no locks). Anyone who may read the folder can hold it as well: a
        // folder held is one "locked by another process", no more is known.
        f->targetHold = ::open(f->target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f->targetHold < 0 && errno != EACCES) {
            noteErrorDetail(errno, "locking folder " + printableBytes(f->target));
            return false;
        }
        while (f->targetHold >= 0 && ::flock(f->targetHold, LOCK_EX | LOCK_NB) != 0) {
            if (locksUnavailable(errno)) {
                ::close(f->targetHold);
                f->targetHold = -1;
            } else if (errno != EINTR) {
                if (errno != EWOULDBLOCK)
                    noteErrorDetail(errno, "locking folder " + printableBytes(f->target));
                return false;
            }
        }
    } else if (errno == ENOENT) {
        f->newFolder = true;
    } else {
        return false;
    }
    // Beside a new folder, so that one rename gives it its name; inside an existing one, so that
    // each file's rename stays within its file system. The folder held is the one written into.
    f->parentPath = f->newFolder ? folderPart(f->target) : f->target + "/";
    f->parent =
        f->targetHold >= 0 ? ::fcntl(f->targetHold, F_DUPFD_CLOEXEC, 0) : openFolder(f->parentPath);
    if (f->parent < 0)
        return false;
    failedInsideFolder_ = !f->newFolder;
    // A folder that would keep the folder of temporaries for ever gets none.
    if (keepsEveryName(f->parent, f->parentPath))
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        f->name = temporaryFileName(std::string());
        f->path = f->parentPath + f->name;
        f->slot = registerTemporary(f->path, kSlotFolder);
        // Only this user may enter it until it has its name (a new folder's mode comes then).
        if (::mkdirat(f->parent, f->name.c_str(), 0700) != 0) {
            const int why = errno;
            f->forget();
            if (why == EEXIST)
                continue;
            errno = why;
            noteTemporaryNotMade(f->parentPath, true);
            return false;
        }
        f->hold = openMadeFolder(f->parent, f->name);
        if (f->hold >= 0 && holdNewFile(f->hold)) {
            failedInsideFolder_ = false;
            folder_ = std::move(f);
            return true;
        }
        const int why = errno;
        if (why == kMadeFileReplaced) {
            f->forget();  // what stands there is not the set's
            errno = why;
            return false;
        }
        if (why != EEXIST) {
            errno = why;
            return false;  // the folder goes with f
        }
        f->forget();
    }
    errno = EEXIST;
    return false;
}

bool ReplacingFiles::failedInsideFolder() const
{
    return failedInsideFolder_;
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

bool ReplacingFiles::inPlace() const
{
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    return !folder_->newFolder || stillNamed(folder_->parent, folder_->name, folder_->hold);
}

const std::vector<SecondName>& ReplacingFiles::secondNamesLeft() const
{
    return secondNamesLeft_;
}

const ReplacingFiles::FolderLeft& ReplacingFiles::folderLeft() const
{
    return folderLeft_;
}

bool ReplacingFiles::write(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    Folder& f = *folder_;
    int why = 0;
    FailedStep step;
    // A file of an existing folder that is a symbolic link is written beside the file it leads
    // to, which may be on another file system than the folder of temporaries.
    const std::string target = f.newFolder ? path : linkTarget(path);
    if (target.empty())
        return false;
    const bool beside = target != path;
    auto temp = beside ? std::make_unique<TemporaryFile>(target)
                       : std::make_unique<TemporaryFile>(TemporaryFile::InFolderOfTemporaries{},
                                                         f.hold, f.path, namePart(path));
    if (!fill(*temp, write, why, step)) {
        errno = why;
        return false;
    }
    if (!beside) {
        // A file of an existing folder gets what it keeps as it takes its name (replaceTogether).
        if (f.newFolder && !temp->prepareInNewFolder())
            return false;
        temp->keptInFolder();
    }
    f.files.push_back(std::move(temp));
    f.finalPaths.push_back(path);
    return true;
}

bool ReplacingFiles::commit(std::string* failedPath)
{
    if (!folder_) {
        errno = ENOENT;
        return false;
    }
    Folder& f = *folder_;
    const auto fail = [&](const std::string& path) {
        if (failedPath)
            *failedPath = path;
        return false;
    };
    if (f.newFolder) {
        // The mode a plain creation gives (and the set-group-id bit a plain mkdir keeps), its
        // entries on the disk, and its temporary name still its own, before it has its name.
        struct stat st;
        if (::fstat(f.hold, &st) != 0 ||
            ::fchmod(f.hold, plainCreationModeIn(f.parent, true) | (st.st_mode & S_ISGID)) != 0 ||
            syncToDisk(f.hold) != 0 || !stillNamed(f.parent, f.name, f.hold))
            return fail(f.target);
        CommitTime commitTime;
        // The name on the disk as well, or taken back: a folder whose name the disk may not
        // have is not written.
        const std::string name = namePart(f.target);
        const bool renamed = renameFileAt(f.parent, f.name, f.parent, name, f.path, f.target) == 0;
        const auto takeBack = [&] {
            if (stillNamed(f.parent, name, f.hold))
                renameFileAt(f.parent, name, f.parent, f.name, f.target, f.path);
        };
        if (!renamed || syncFolder(f.parent) != 0) {
            const int why = errno;
            if (renamed)
                takeBack();
            if (const int signal = commitTime.end())
                endBySignal(signal);
            errno = why;
            return fail(f.target);
        }
        // A signal that came with the rename takes the name back, as for a set of renames.
        if (const int signal = commitTime.end()) {
            takeBack();
            endBySignal(signal);
        }
    } else {
        std::vector<Move> moves;
        for (std::size_t i = 0; i < f.files.size(); ++i)
            moves.push_back({f.files[i].get(), f.finalPaths[i]});
        std::size_t failedAt = 0;
        std::string failedFolder;
        if (!replaceTogether(moves, failedAt, &secondNamesLeft_, &failedFolder))
            return fail(failedFolder.empty() ? f.finalPaths[failedAt] : failedFolder);
        // Emptied: its name goes, where it still leads to it.
        if (!stillNamed(f.parent, f.name, f.hold) ||
            ::unlinkat(f.parent, f.name.c_str(), AT_REMOVEDIR) != 0)
            folderLeft_ = {f.path, errno};
    }
    f.forget();
    folder_.reset();
    return true;
}
