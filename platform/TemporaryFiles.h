#pragma once
// What writing files through temporaries shares between the temporaries' own bookkeeping
// (TemporaryFiles.cpp: their names, their holds, their removal on signals and after ended runs)
// and the replacing of files (ReplaceFile.cpp). Internal to platform.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <string>

namespace replacefile_detail {

// The folder part of path, up to and including its last '/' (empty for a bare name).
std::string folderPart(const std::string& path);
// Whether flock's error says that the file system takes no locks at all (ENOLCK on NFS without
// its lock service, EOPNOTSUPP, EINVAL), rather than that someone else holds the lock.
bool locksUnavailable(int error);
// A folder (a folder part, or a folder's path) as a message names it: without the separators at
// its end, "." for the working folder.
std::string shownFolder(const std::string& folder);
// What follows path's last '/': the name it has in its folder (a bare name whole).
std::string namePart(const std::string& path);
// A descriptor of folder ("" for the working folder), through which the files made in it are made,
// renamed and removed: open for reading, or only for its path where this process may not read it
// (a drop box). -1 with errno.
int openFolder(const std::string& folder);
// Whether the folder open at fd keeps every name made in it (append-only or immutable: chattr +a,
// +i), so that a temporary file made there could never be renamed or removed again: true, with
// errno EPERM, what that rename or removal would fail with. A file system that keeps no such
// flags, or a folder open only for its path, keeps none. The reason's words then name the folder
// (shown: its path, noteErrorDetail).
bool keepsEveryName(int folder, const std::string& shown);
// Whether name in the folder open at folder still leads to the file or folder of that device and
// inode (not through a symbolic link); false, with errno kMadeFileReplaced, when it is gone or
// another has its place.
bool stillNamed(int folder, const std::string& name, dev_t device, ino_t inode);
bool stillNamed(int folder, const std::string& name, int fd);
// The folder just made as name in the folder open at folder (mkdirat, mode 0700), opened without
// following a link and checked to be the one made: a folder of this user that lets no one else
// in (what another user put in its place is never used). Given 0700 (and the set-group-id bit a
// plain mkdir gives it) where the umask took part of that. -1 with errno, kMadeFileReplaced when
// another stands there.
int openMadeFolder(int folder, const std::string& name);
// Holds the new file fd for its life (unheld where the file system takes no locks); false where
// it could not be held.
bool holdNewFile(int fd);
// Notes (noteErrorDetail) that errno's failure was that of a temporary file (isFolder: folder)
// that could not be made in folder, whose name the message then gives: a file that may be
// written in a folder that may not is refused for its folder (a folder that is not there, ENOENT
// or ENOTDIR, is said of the file alike and needs no note). errno stays.
void noteTemporaryNotMade(const std::string& folder, bool isFolder);
// Removes what the folder fd holds.
void removeFolderEntries(int fd);

enum SlotState { kSlotFree = 0, kSlotBusy = 1, kSlotFile = 2, kSlotFolder = 3 };
struct SignalSlot {
    std::atomic<int> state{kSlotFree};
    std::atomic<char*> path{nullptr};
};

// The slot now naming path, or null when no memory is left for it.
SignalSlot* registerTemporary(const std::string& path, SlotState kind = kSlotFile);
void unregisterTemporary(SignalSlot* slot);
// Ends the process by signal, as its default action would, after the temporaries are removed.
[[noreturn]] void endBySignal(int signal);

// Files taking their final names together: kNoCommit while none goes on, kCommitting while one
// does, else the signal that asked for the end.
constexpr int kNoCommit = 0;
constexpr int kCommitting = -1;
extern std::atomic<int> commitState;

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

// The file a write to path writes (the target of a symbolic link); empty with errno on failure:
// ELOOP for a chain of links that does not end, EACCES (a detail noted) for another user's link in
// a sticky folder that everyone may write into, which the system would not follow either.
std::string linkTarget(const std::string& path);
// Gives the new file open at fd (a temporary file, not yet under its final name) what the file at
// finalPath has kept, or, where there is none, the mode a plain creation in finalPath's folder
// would give it (never asked of the folder of temporaries, by a name another process could
// redirect): see KeptAttributes.cpp. False with errno when the mode (or an ACL that would let in
// more than the earlier file) could not be set.
bool keepAttributes(int fd, const std::string& finalPath);

// The mode that a file (isFolder: a folder) created in folder with 0666 (0777) gets: within the
// folder's default ACL where it has one, else less the umask.
mode_t plainCreationMode(const std::string& folder, bool isFolder);
// plainCreationMode in the folder open at folder (its default ACL read through the descriptor).
mode_t plainCreationModeIn(int folder, bool isFolder);

// Removes leftovers of ended runs (removeLeftoverTemporaries) from the folder of target, where
// the temporaries of a write to path are made, when that is not path's own folder (path is a
// symbolic link into another): a caller cleans its own folders, never the ones its links lead
// to. Once a process for each folder.
void removeLeftoversWhereLinked(const std::string& path, const std::string& target);

}  // namespace replacefile_detail
