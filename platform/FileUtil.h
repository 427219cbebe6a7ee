#pragma once
// File and directory utilities on UTF-8 paths. Both '/' and '\' count as separators; helpers that
// add one add '/'. Functions that "check" a name throw the std::runtime_error of
// utf8_to_utf16wstring for malformed UTF-8 (after its console text); fopen_utf8 never throws.
// All functions may be called from several threads at once.

#include <compare>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// fopen of a UTF-8 path; null on failure (also for a directory: a folder is never a file to
// read). Never throws. New files get mode 0666 less the umask.
std::FILE* fopen_utf8(const std::string& path, const std::string& mode);

// A C stream that reads the file that file has open (a stream of the C library's) by a position
// of its own (pread): file's own position is neither read nor moved, so that several threads read
// one open file at once, and nothing is opened again (no further descriptor, no name looked up
// again, which may by then name another file). It starts at offset and seeks; its fclose leaves
// file open, which must outlive it. Null, with errno, when it cannot be made.
std::FILE* positionedReadStream(std::FILE* file, long long offset = 0);

// fclose when not null, else 0.
int closeFileIfOpen(std::FILE* f);

// Closes a stream that was written to: false when any write into it failed on the way (the C
// library drops a block its write refused and goes on, leaving only its error indicator set),
// when its last block could not be written, or when the close failed. errno is then the system's
// reason (that of the stream's first failed write where it kept one), or 0 where none is known.
bool closeWrittenStream(std::FILE* f);

// Any existing file or directory (stat succeeds).
bool fileExists(const std::string& path);
// stat succeeds and it is a directory.
bool isDirectory(const std::string& path);
// Directory test (one trailing separator ignored, links followed). A path that cannot be
// examined counts as not there: never throws a filesystem error.
bool dirExists(const std::string& path);
// A file that can be read as one: a regular file, or a link to one. Anything else (a folder, a
// FIFO, a device) is none; reading a FIFO would wait for a writer for ever. Never throws.
bool isPlainFile(const std::string& path);
// Why path is no plain file to read: the system's words when it cannot be examined ("No such
// file or directory", "Permission denied"), "Is a directory" for a folder, "not a regular file"
// for anything else that is not one (a FIFO, a device); empty for a plain file. Never throws.
std::string plainFileProblem(const std::string& path);

// Who a file is, links followed: two names of one file (a hard link, "./a" beside "a") give the
// same identity.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
// What a name written inside a file (a material library, a texture image) names: a plain file
// (as isPlainFile), with its identity; something else, which is never opened (a FIFO would wait
// for a writer for ever, a device such as /dev/zero never end); or nothing there. Never throws.
enum class NamedFile { missing, plain, other };
NamedFile namedFile(const std::string& path, FileIdentity* identity = nullptr);

std::string withTrailingSlash(const std::string& path);
std::wstring withTrailingSlash(const std::wstring& path);
std::string withoutTrailingSlash(const std::string& path);

// Creates the directory; with createParents the missing parents too (true when it already
// exists). Without createParents an existing directory gives false.
bool makeDirectory(const std::string& path, bool createParents);

bool removeFile(const std::string& path);
bool changeDirectory(const std::string& path);
// Read-only: clears every write permission bit; the other bits stay.
bool makeReadOnly(const std::string& path);
// Writable: adds owner read and write permission; the other bits stay.
bool makeWritable(const std::string& path);

// Creates newName as a hard link to existingFile (note the order: the existing file first).
bool createHardLink(const std::string& existingFile, const std::string& newName);

// The path made absolute against the current directory (not normalised).
std::string absolutePath(const std::string& path);

// Gives target the last-write time of source; false when that fails.
bool copyModificationTime(const std::string& source, const std::string& target);

// Byte copy through one 256 KiB buffer; false on any open, read, write or close failure
// (a partly written copy stays). keepTime copies the modification time as well.
bool copyFile(const std::string& source, const std::string& destination, bool keepTime);

// A regular file (not a directory) that opens for reading.
bool isReadableFile(const std::string& path);

// The temporary directory with a trailing '/': $TMPDIR when set and not empty, else /tmp.
// Throws std::runtime_error("getTempPath failed, because path \"<dir>\" didn't satisfy
// dirExists(...)") when it is not a directory.
std::string getTempPath();

// Directory of the running executable (from /proc/self/exe), without a trailing separator;
// empty (after a console text) when it cannot be found.
std::string programDir();

// A new name <tempdir>/tmp<pid>_<n> (n counts up per process from 0). No file is created, so
// the name must not be opened by a plain "create" open: to write a temporary file use
// createTempFile or TempFile below, which create it atomically and privately.
std::string tempfilename();

// Creates a new temporary file atomically with mode 0600 (mkstemps) in the temporary directory
// (or "." when that is unusable), named <tempdir>/tmp<pid>_<6 random characters><suffix>.
// On success *path gets its name and, when file is not null, *file an open stream "w+b" on it
// (the caller closes it); with file null the file is closed and left empty. The caller removes
// the file when done. False (outputs untouched) when no file could be created.
bool createTempFile(const std::string& suffix, std::string* path, std::FILE** file = nullptr);

// A temporary file that removes itself: created as createTempFile does, open for writing and
// reading through file(); closeFile() closes the stream but keeps the file (for code that
// opens it again by name, e.g. a library taking a path); the destructor closes and removes it.
class TempFile {
public:
    explicit TempFile(const std::string& suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::FILE* file() const { return file_; }
    // Closes the stream; false when the close (its final write) failed.
    bool closeFile();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Sorted (by byte value) bare names of the entries of one directory, without "." and "..".
// Throws std::runtime_error "<dir> does not exist", "<dir> is not a directory", or the
// filesystem's text when the listing fails.
std::vector<std::string> listDirectory(const std::string& directory);

// Sorted paths of a whole tree, the root included; directories end with a separator (the root as
// spelled plus '/'), files do not. A missing root gives an empty list; a file root gives itself.
// Throws std::runtime_error with the filesystem's text when a listing fails.
std::vector<std::string> listTreeRecursive(const std::string& root);

// Copies a directory tree into destination (merging when it exists), keeping modification times.
bool copyTree(const std::string& source, const std::string& destination);

// Reads a whole file (replacing out, or appending to it). False when the file cannot be opened
// (out untouched), is a directory, or a read error or a failed close occurred (out then holds
// what was read).
bool readFileToString(const std::string& path, std::string& out, bool append = false);
bool readFileToVector(const std::string& path, std::vector<char>& out, bool append = false);

// Appends the bytes of the file named by a UTF-16 (one unit per element) path; false when it does
// not open, is a directory, or a read error occurred.
bool appendFileToString(const std::wstring& utf16Path, std::string& out);

// Runs a file-system call whose UTF-8 name conversion may throw. A malformed name names nothing
// (false); the conversion has already reported it.
template <class Call>
bool falseOnMalformedName(Call&& call)
{
    try {
        return call();
    } catch (const std::runtime_error&) {
        return false;
    }
}
