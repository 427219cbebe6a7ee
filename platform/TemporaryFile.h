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

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/ReplaceFile.h"
#include "platform/TemporaryFiles.h"

namespace replacefile_detail {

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
        if (!file_) {
            noteTemporaryNotMade(folder, false);
            path_.clear();
        }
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

using StreamWriter = std::function<bool(std::FILE*)>;
using NamedWriter = std::function<bool(const std::string& temporary)>;

// Fills a new file by write through its stream and closes it, or, where write is null, closes it
// empty and lets named fill it through its name. False when it could not be filled whole, with
// why the system's reason: that of the first write into the file that failed (into the stream,
// or, for a writer that opened the file by name, the first failed write of this thread
// meanwhile), of the close, or of the call that failed; 0 when the writer returned false without
// a write having failed. step says which of these failed.
bool fill(TemporaryFile& temp, const StreamWriter* write, const NamedWriter* named, int& why,
          FailedStep& step);

}  // namespace replacefile_detail
