#pragma once
// Writing a file so that a failure never leaves a partial file under its final name.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a failed replacing write could not do, for a message that says it: open (the temporary
// file could not be created, or the file at path may not be written), write (a write into the
// temporary file or its close) or rename (the temporary file could not take path's name).
struct FailedStep {
    enum Kind { open, write, rename } kind = open;
    // "failed to open <path>", "failed to write <path>" or "failed to rename a temporary file to
    // <path>", path shown through printableBytes.
    std::string what(const std::string& path) const;
};

// Creates a new temporary file beside path (same folder, so the final rename stays within one
// file system; a short name of its own, so that any name path may have works), lets write fill it,
// closes it and renames it to path, replacing a file of that name. False when the temporary file
// cannot be created, write returns false or throws, the close fails, an existing file at path may
// not be written (it is left as it was) or the rename fails (for instance when path is a
// directory); the temporary file is then removed and nothing at path has changed. Exceptions of
// write pass on after the clean-up.
//
// A replaced file keeps what the user set on it, and never lets anyone in whom the earlier one
// kept out: the new file gets the earlier one's mode, POSIX ACL and user.* extended attributes,
// its group where this process may give it (a member of it, or root), and as root its owner. A
// group that cannot be kept gets no more than the earlier file gave everyone (its own bits and
// its ACL entry go down to the others' bits) and the set-group-id bit goes; an owner that cannot
// be kept takes the set-user-id bit with it; an ACL that cannot be set leaves the owning group
// only its own entry's permissions within the mask. A new file has the mode a plain creation
// gives (the umask, or the folder's default ACL). The temporary file is created with mode 0600
// and gets all that just before its rename, so that no one else can open it while it is written.
// It is forced to the disk (fsync) before the rename and its folder after it: a save that says
// it is done is on the disk. A folder that cannot be forced there fails the save with the new
// file under its name (the earlier one is gone by then).
//
// A path that is a symbolic link is written through: the temporary file is made beside the file
// it leads to, which takes the new content, and the link stays; leftovers of ended runs there are
// removed first (removeLeftoverTemporaries, once a process for each such folder). A link of
// another user in a folder with the sticky bit that everyone may write into (/tmp) is not
// followed, at any hop of a chain, as the system's fs.protected_symlinks would have it, whatever
// its setting: the save fails with EACCES, its reason (systemErrorText) naming the link. A file
// with other hard links becomes a new file under path; its other names keep the earlier content.
//
// The temporary file is made through a descriptor of its folder, written through the descriptor
// that made it (never opened again by its name) and renamed through the folder's descriptor once
// its name is seen to lead to it still (device and inode): a file another process put in its
// place is never given path's name (the save fails, errno kMadeFileReplaced). A folder that is
// append-only or immutable (chattr +a, +i), where the temporary file could never be renamed or
// removed again, is refused before anything is made (EPERM). The temporary file is held (flock)
// from its creation until it has its final name or is removed, so that
// removeLeftoverTemporaries of another process never takes it; on a file system that takes no
// locks (NFS without its lock service) it is written unheld, where that removal takes nothing
// either. A temporary file that cannot be made fails the save with the system's reason, which
// (systemErrorText) names the folder it could not be made in.
//
// On failure errno is the system's reason: that of the first write into the file that failed
// (what write wrote into the stream), of the close, of the fsync (a failed write: FailedStep
// write), or of the call that failed; 0 when write returned false without a write having failed
// (the writer's own reason, such as an image no encoder takes). An image writer chooses its
// format by path's ending and writes into the stream (Vorn::saveImage of a stream).
bool writeFileReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write,
                        FailedStep* failed = nullptr);

// A second name under which an earlier file was kept while files took their names together, left
// behind because its removal failed: the name, the final path whose earlier file it names, and
// the system's reason.
struct SecondName {
    std::string name;
    std::string finalPath;
    int error = 0;
};

// The file or folder a write to path writes: path, or where path is a symbolic link (or a chain
// of them) what it leads to, which may not exist yet; a link to anything else (a device, a FIFO)
// is path itself, which a rename would replace. Empty, with errno ELOOP, for a chain of links that
// does not end.
std::string pathWrittenThrough(const std::string& path);

// The files of one folder, written into a new folder of temporaries and given their final names
// all together by commit: until then no final path changes, and none ever does when the set ends
// without a commit or the commit fails; the folder of temporaries is then removed with what it
// holds (on SIGINT, SIGTERM and SIGHUP as well, as for writeFileReplacing). Where the folder did
// not exist, the folder of temporaries is made beside it and the commit is one rename that gives
// it the folder's name, so that even a process killed outright leaves the folder missing, with a
// leftover for removeLeftoverTemporaries beside it. Where it exists, the folder of temporaries is
// made inside it and the commit is replaceFilesTogether of its files. The folder of temporaries
// is held for its life, as a temporary file of writeFileReplacing, and made with mode 0700
// whatever the umask (with the set-group-id bit a plain mkdir gives it), its files 0600. A new
// folder's files get the mode a plain creation gives and are forced to the disk as they are
// written; the folder gets its own mode (keeping that set-group-id bit) and is forced to the
// disk before its rename, and its own folder after it (a failure there takes the name back).
//
// The folder of temporaries is reached only through the descriptor that opened it right after it
// was made (without following a link, and checked to be this user's folder that lets no one else
// in): its files are made, opened, renamed and removed through it, and before the rename that
// gives a new folder its name the run checks that its temporary name still leads to it (device
// and inode). What another process put in its place is never written into nor given the name:
// the set fails (errno kMadeFileReplaced). A folder that is append-only or immutable, where the
// folder of temporaries could never be removed again, is refused by begin (EPERM).
//
// A folder that is a symbolic link is written through, as a file is: the folder it leads to gets
// the files (made there, where it does not exist yet), and the link stays. A file of an existing
// folder that is a symbolic link is written through too: its temporary file is made beside the
// file it leads to (held and removed on signals as writeFileReplacing's), so that its rename
// stays within that file's file system. An existing folder is held (flock) from begin to the end
// of the set: two sets into one folder at once would give it a mix of both. On a file system that
// takes no locks it is not held, and two sets at once are not kept apart there.
class ReplacingFiles {
public:
    ReplacingFiles();
    ~ReplacingFiles();
    ReplacingFiles(const ReplacingFiles&) = delete;
    ReplacingFiles& operator=(const ReplacingFiles&) = delete;

    // Makes the folder of temporaries for the files of folder; false, with errno, when it cannot
    // be made (folder is a file, its own folder is missing, ...), and with errno EWOULDBLOCK when
    // another process holds the folder (another set, or anyone who may read it).
    bool begin(const std::string& folder);
    // After a begin that failed: whether folder exists and what failed was making or opening the
    // folder of temporaries inside it (not finding, opening or holding folder itself).
    bool failedInsideFolder() const;
    // The folder the files go into (links followed), and whether it is made by the commit; as
    // begin found them.
    const std::string& folder() const;
    bool makesFolder() const;
    // Writes a file of the folder (path: the folder, a separator and the file's name) through
    // the stream given to write, as writeFileReplacing writes, with the rename left to commit;
    // false, with errno as there, when it could not be written whole.
    bool write(const std::string& path, const std::function<bool(std::FILE*)>& write);
    // Whether the folder of temporaries of a new folder still has the temporary name it was made
    // under (false, with errno kMadeFileReplaced, when another process moved or replaced it: the
    // commit would fail); true for an existing folder, whose files are given their names one by
    // one. For a caller that says what it wrote before the commit.
    bool inPlace() const;
    // False, with errno the system's reason and failedPath the final path that could not take
    // its file (the folder, where it was new, or whose names could not be forced to the disk),
    // when one of them failed: then none has changed. True when every file has its name;
    // secondNamesLeft and folderLeft then say what of that stays behind.
    bool commit(std::string* failedPath = nullptr);
    // After a commit: the second names of replaced files that could not be removed (as
    // replaceFilesTogether gives them).
    const std::vector<SecondName>& secondNamesLeft() const;
    // After a commit into an existing folder: the folder of temporaries, emptied, where it could
    // not be removed (empty where it was), with the system's reason.
    struct FolderLeft {
        std::string path;
        int error = 0;
    };
    const FolderLeft& folderLeft() const;

private:
    struct Folder;
    std::unique_ptr<Folder> folder_;
    std::vector<SecondName> secondNamesLeft_;
    FolderLeft folderLeft_;
    bool failedInsideFolder_ = false;
};

// Writes text as the whole file at path through a temporary file beside it, so that path keeps
// its earlier content unless the new one was written completely. False when it could not be,
// with errno and failed as for writeFileReplacing.
bool writeTextReplacing(const std::string& path, const std::string& text,
                        FailedStep* failed = nullptr);

namespace replacefile_detail {
class TemporaryFile;
}

// A file written for finalPath under a temporary name beside the file finalPath names (through a
// symbolic link, as writeFileReplacing writes, cleaning the leftovers of ended runs there), to
// take its name with others by replaceFilesTogether: made, held and reached as writeFileReplacing
// makes, holds and reaches its own, written through stream() and closed by close. Removed unless
// it took its name.
class PendingFile {
public:
    explicit PendingFile(const std::string& finalPath);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The stream to write it through; null, with errno, when it could not be made, and once it is
    // closed.
    std::FILE* stream() const;
    // Closes the stream: false when its last writes or the close failed (or it was never made),
    // with why the system's reason.
    bool close(int& why);
    const std::string& finalPath() const { return finalPath_; }
    // Its temporary path (empty when it could not be made).
    const std::string& path() const;

private:
    friend bool replaceFilesTogether(const std::vector<PendingFile*>& files, std::size_t& failedAt,
                                     std::vector<SecondName>* left);
    std::string finalPath_;
    std::unique_ptr<replacefile_detail::TemporaryFile> file_;
};

// Gives several written files their final names together, in the order given, so that afterwards
// either every final path holds its new file or none has changed. Each takes what the earlier
// file kept (or a new file's mode) and goes through a symbolic link as for writeFileReplacing,
// and is forced to the disk before the first rename, through its own descriptor; each rename goes
// through the descriptors of the two folders, once the temporary name is seen to lead to the file
// written still (else errno kMadeFileReplaced). After the last, each folder that took a name is
// forced to the disk, and one that cannot be takes every name back (failedAt a file of that
// folder). A SIGINT, SIGTERM or SIGHUP caught by removeTemporariesOnSignals during the renames
// takes every name given back before it ends the process; one that comes once every name is given
// (and on the disk) ends it when the earlier files' second names are removed. A final path that
// holds a directory, a file this process may not write, or a file of another user in a folder
// whose sticky bit keeps this process from removing it (a second name of it could not be taken
// back) fails before anything moves, errno EPERM for the last, as does a final path's folder that
// is append-only or immutable; a rename that fails puts back every file replaced before it (a
// final path that did not exist is removed again). On failure failedAt is the index of the file
// that could not be moved and errno says why; the files not moved are removed with their
// PendingFile. On success the second names of earlier files that could not be removed are added
// to left, where it is given (the files all have their names).
bool replaceFilesTogether(const std::vector<PendingFile*>& files, std::size_t& failedAt,
                          std::vector<SecondName>* left = nullptr);

// A fresh name for a temporary file in folder (empty, or ending in a separator), ending in
// ".part" + ending: ".vm-<pid>-<start>-<random>.part<ending>". It carries this process's id and
// start time, so that a later run can tell a leftover of a run that has ended from a file that
// a run still going is writing.
std::string temporaryFileName(const std::string& folder, const std::string& ending = "");

// Removes the temporary files and folders that runs which have ended left in folder (a run ended
// by a signal, say); those of runs still going, of this process, and names of any other form
// stay. Only what is shown abandoned goes: its name's process has ended as far as this process
// can see, and no one holds it (a run in another pid namespace holds its files as every writer
// here does). Gives the number removed; a folder that cannot be listed removes nothing.
std::size_t removeLeftoverTemporaries(const std::string& folder);

// removeLeftoverTemporaries of the folder that holds path (a file about to be written).
std::size_t removeLeftoverTemporariesBeside(const std::string& path);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files this process is
// writing through writeFileReplacing and PendingFile and the folders of temporaries of
// ReplacingFiles, then end the process by the signal as it would have ended without this; during
// the renames of replaceFilesTogether or ReplacingFiles::commit they first take back the names
// given. A signal ignored when this is called stays ignored. A
// process ended by a signal that cannot be caught (SIGKILL) leaves its temporary files for
// removeLeftoverTemporaries.
void removeTemporariesOnSignals();
