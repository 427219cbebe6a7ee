#pragma once
// Writing a file so that a failure never leaves a partial file under its final name.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Creates a new temporary file beside path (same folder, so the final rename stays within one
// file system; a short name of its own, so that any name path may have works), lets write fill it,
// closes it and renames it to path, replacing a file of that name. False when the temporary file
// cannot be created, write returns false or throws, the close fails, an existing file at path may
// not be written (it is left as it was) or the rename fails (for instance when path is a
// directory); the temporary file is then removed and nothing at path has changed. Exceptions of
// write pass on after the clean-up.
//
// On failure errno is the system's reason: that of the first write into the file that failed
// (what write wrote into the stream, or, where it opened the file by name, the first failed write
// of the calling thread meanwhile), of the close, or of the call that failed; 0 when write
// returned false without a write having failed (the writer's own reason, such as an image no
// encoder takes).
bool writeFileReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write);

// writeFileReplacing for a writer that opens the file by its name (an image writer choosing its
// format by the name's ending): write is given the name of the temporary file, created empty
// beside path and ending in ending, and must fill it. A write of the calling thread that failed
// meanwhile fails the save even where write returns true.
bool writeNamedReplacing(const std::string& path, const std::string& ending,
                         const std::function<bool(const std::string& temporary)>& write);

// Files written each through a temporary file beside its final path, given their final names all
// together by commit (replaceFilesTogether): until then no final path changes, and none ever
// does when the set ends without a commit or the commit fails; the temporary files are then
// removed (on SIGINT, SIGTERM and SIGHUP as well, as for writeFileReplacing). write and
// writeNamed are those of writeFileReplacing and writeNamedReplacing with the rename left to
// commit; each is false, with errno as there, when its file could not be written whole.
class ReplacingFiles {
public:
    ReplacingFiles();
    ~ReplacingFiles();
    ReplacingFiles(const ReplacingFiles&) = delete;
    ReplacingFiles& operator=(const ReplacingFiles&) = delete;

    bool write(const std::string& path, const std::function<bool(std::FILE*)>& write);
    bool writeNamed(const std::string& path, const std::string& ending,
                    const std::function<bool(const std::string& temporary)>& write);
    // False, with errno the system's reason and failedPath the final path that could not take
    // its file, when one of them failed: then none has changed.
    bool commit(std::string* failedPath = nullptr);

private:
    struct Pending;
    bool add(const std::string& path, const std::string& ending,
             const std::function<bool(std::FILE*)>* write,
             const std::function<bool(const std::string& temporary)>* named);
    std::vector<Pending> pending_;
};

// Writes text as the whole file at path through a temporary file beside it, so that path keeps
// its earlier content unless the new one was written completely. False when it could not be.
bool writeTextReplacing(const std::string& path, const std::string& text);

// Gives several written files their final names together: each pair is (temporary file, final
// path), moved in the order given, so that afterwards either every final path holds its new file
// or none has changed. A final path that holds a directory, or a file this process may not write,
// fails before anything moves; a rename that fails puts back every file replaced before it (a
// final path that did not exist is removed again). On failure failedAt is the index of the pair
// that could not be moved, errno says why, and the temporary files not moved are left for the
// caller to remove.
bool replaceFilesTogether(const std::vector<std::pair<std::string, std::string>>& moves,
                          std::size_t& failedAt);

// A fresh name for a temporary file in folder (empty, or ending in a separator), ending in
// ".part" + ending: ".vm-<pid>-<start>-<random>.part<ending>". It carries this process's id and
// start time, so that a later run can tell a leftover of a run that has ended from a file that
// a run still going is writing.
std::string temporaryFileName(const std::string& folder, const std::string& ending = "");

// Removes the temporary files that runs which have ended left in folder (a run ended by a
// signal, say); those of runs still going, of this process, and names of any other form stay.
// Gives the number removed; a folder that cannot be listed removes nothing.
std::size_t removeLeftoverTemporaries(const std::string& folder);

// removeLeftoverTemporaries of the folder that holds path (a file about to be written).
std::size_t removeLeftoverTemporariesBeside(const std::string& path);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files this process is
// writing through writeFileReplacing or writeNamedReplacing, then end the process by the signal
// as it would have ended without this. A signal ignored when this is called stays ignored. A
// process ended by a signal that cannot be caught (SIGKILL) leaves its temporary files for
// removeLeftoverTemporaries.
void removeTemporariesOnSignals();
