#pragma once
// A temporary file of a replacing write, and its filling: what ReplaceFile.cpp and
// ReplacingFiles.cpp share. Internal to platform.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/TemporaryFiles.h"

namespace replacefile_detail {

// A new file, removed unless it was handed over to its final name: a temporary file beside a
// final path, held for its life and named in a signal slot; or a file of a folder of
// temporaries (which holds them all and is in a slot of its own). It is reached only through
// what made it: the descriptor of its folder and its name there (checked to lead to it still,
// device and inode, before a rename or a removal), and its own descriptor while it is open.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& finalPath) : ownsFolder_(true)
    {
        const std::string folder = folderPart(finalPath);
        folder_ = openFolder(folder);
        // Where no name made could ever be renamed or removed again, nothing is made.
        if (folder_ < 0 || keepsEveryName(folder_, folder))
            return;
        // Exclusive creation: never take over a file someone else is writing. Several tries in
        // case a name is taken already. The name is in its signal slot before the file exists: a
        // signal can find a name without a file, never a file without its name.
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            name_ = temporaryFileName(std::string());
            path_ = folder + name_;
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
        if (!file_) {
            noteTemporaryNotMade(folder, false);
            forget();
        }
    }
    // name in the folder of temporaries open at folder (which stays its owner's), whose path is
    // folderPath.
    struct InFolderOfTemporaries {};
    TemporaryFile(InFolderOfTemporaries, int folder, const std::string& folderPath,
                  const std::string& name)
        : folder_(folder), name_(name), path_(folderPath + "/" + name)
    {
        if (!create(false))
            forget();
    }
    ~TemporaryFile()
    {
        const int error = errno;
        if (file_)
            std::fclose(file_);
        // Removed before it leaves its slot and its hold: a signal in between finds no file,
        // never a file left behind, and no one else removes it first.
        if (removes_ && !name_.empty() && stillNamed(folder_, name_, device_, inode_))
            ::unlinkat(folder_, name_.c_str(), 0);
        letGo();
        if (ownsFolder_ && folder_ >= 0)
            ::close(folder_);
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
    // Its path, as messages and the write seam's report name it.
    const std::string& path() const { return path_; }
    // Gives the file what the earlier file at finalPath (in the same folder) kept, forces it to
    // the disk, gives it finalPath's name and forces that name to the disk; afterwards it is no
    // longer removed here. False with errno, and step what failed: the rename (or the
    // attributes, or a temporary name that no longer leads to this file), or a write where the
    // file or its folder could not be forced to the disk (after the rename the new file keeps its
    // name: the earlier one is gone).
    bool moveTo(const std::string& finalPath, FailedStep& step)
    {
        step.kind = FailedStep::rename;
        if (!keepAttributes(fd_, finalPath))
            return false;
        step.kind = FailedStep::write;
        if (syncToDisk(fd_) != 0)
            return false;
        step.kind = FailedStep::rename;
        if (!renameInto(folder_, namePart(finalPath), finalPath))
            return false;
        step.kind = FailedStep::write;
        return syncFolder(folder_) == 0;
    }
    // Gives the file what the earlier file at target kept and forces it to the disk, through its
    // descriptor; a file of a folder of temporaries, whose descriptor is closed once it is
    // written, is opened again through the folder's and must still be the file made. False with
    // errno.
    bool prepare(const std::string& target)
    {
        int fd = fd_;
        if (fd < 0) {
            const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
            fd = ::openat(folder_, name_.c_str(), O_RDONLY | flags);
            if (fd < 0 && errno == EACCES)
                fd = ::openat(folder_, name_.c_str(), O_WRONLY | flags);
            struct stat st;
            if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)) {
                ::close(fd);
                fd = -1;
                errno = kMadeFileReplaced;
            }
            // Gone, or a link in its place: not the file made.
            if (fd < 0 && (errno == ENOENT || errno == ELOOP))
                errno = kMadeFileReplaced;
            if (fd < 0)
                return false;
        }
        const bool prepared = keepAttributes(fd, target) && syncToDisk(fd) == 0;
        const int why = errno;
        if (fd != fd_)
            ::close(fd);
        errno = why;
        return prepared;
    }
    // Gives the file the name toName in the folder open at folder (shown: its path), where its
    // own name still leads to it; afterwards it is no longer removed here. False with errno.
    bool renameInto(int folder, const std::string& toName, const std::string& shown)
    {
        if (!stillNamed(folder_, name_, device_, inode_) ||
            renameFileAt(folder_, name_, folder, toName, path_, shown) != 0)
            return false;
        handedOver();
        return true;
    }
    // Gives a file of a new folder (which takes its name whole) the mode a plain creation there
    // gives and forces it to the disk; false with errno.
    bool prepareInNewFolder()
    {
        return ::fchmod(fd_, plainCreationModeIn(folder_, false)) == 0 && syncToDisk(fd_) == 0;
    }
    // A written file of a folder of temporaries: its descriptor goes (the folder holds it, and
    // a set may hold more files than a process may keep open), and the folder removes it.
    void keptInFolder()
    {
        removes_ = false;
        letGo();
    }
    // The file has its final name (moved by someone else): no longer removed here.
    void handedOver()
    {
        removes_ = false;
        letGo();
    }
    // Whether the file at the final name is still this one (device and inode), as a name given
    // is before it is taken back.
    bool isAt(int folder, const std::string& name) const
    {
        return stillNamed(folder, name, device_, inode_);
    }

private:
    // Creates the file name_ in folder_ for the stream, with no permission for anyone but this
    // user until it has what it is to keep; held: its hold taken before anything is written.
    bool create(bool held)
    {
        const int fd =
            openForWritingAt(folder_, name_, path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        // A descriptor of its own on the same open file, kept after the stream closes and until
        // the file has its final name: the hold, and what the attributes and the sync go through.
        // 0600 whatever the umask: one that took this user's own permissions would keep a file
        // of a folder of temporaries from being opened again to be prepared.
        struct stat st;
        if ((fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0 && (!held || holdNewFile(fd_)) &&
            ::fstat(fd_, &st) == 0 && ((st.st_mode & 0777) == 0600 || ::fchmod(fd_, 0600) == 0)) {
            device_ = st.st_dev;
            inode_ = st.st_ino;
            file_ = streamOnDescriptor(fd, "wb");
            if (file_)
                return true;
        }
        const int why = errno;
        ::close(fd);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (why != EEXIST)  // a name another's removal took is not ours to remove
            ::unlinkat(folder_, name_.c_str(), 0);
        errno = why;
        return false;
    }
    void letGo()
    {
        unregisterTemporary(slot_);
        slot_ = nullptr;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Nothing was made: nothing to remove.
    void forget()
    {
        name_.clear();
        path_.clear();
    }

    int folder_ = -1;
    bool ownsFolder_ = false;
    std::string name_;  // in folder_
    std::string path_;
    std::FILE* file_ = nullptr;
    SignalSlot* slot_ = nullptr;
    int fd_ = -1;  // held (flock) when the file is beside its final path
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool removes_ = true;
};

using StreamWriter = std::function<bool(std::FILE*)>;

// Fills a new file by write through its stream and closes it. False when it could not be filled
// whole, with why the system's reason: that of the first write into the file that failed, of the
// close, or of the call that failed; 0 when the writer returned false without a write having
// failed. step says which of these failed.
bool fill(TemporaryFile& temp, const StreamWriter& write, int& why, FailedStep& step);

// A written file and the final path it is to take, as the renames of several files together
// (replaceTogether) take them.
struct Move {
    TemporaryFile* temp;
    std::string finalPath;
};

// replaceFilesTogether of the written files: failedFolder, where it is given, is then the folder
// (without a separator at its end) whose names could not be forced to the disk, where that is
// what failed, and empty otherwise.
bool replaceTogether(const std::vector<Move>& moves, std::size_t& failedAt,
                     std::vector<SecondName>* left, std::string* failedFolder);

}  // namespace replacefile_detail
