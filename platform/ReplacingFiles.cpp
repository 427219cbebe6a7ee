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
            noteTemporaryNotMade(parent, true);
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
