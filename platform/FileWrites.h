#pragma once
// The calls through which every file the system writes is written: the descriptor streams
// (FdStream.h), the C streams fopen_utf8 opens for writing (and with them libpng's and libjpeg's
// writes into such a stream), libtiff's writes (codec/TiffWriter), the renames of ReplaceFile.h
// and a tool's standard output. A write, a close of a written file or a rename that fails here
// fails with the system's errno, whoever asked for it.
//
// Faults for tests come in here too. A seam of our own rather than a preloaded library wrapping
// the C library's write: glibc's stdio writes through its internal write, which no preloaded
// `write` sees, and a preloaded library under AddressSanitizer has to follow the sanitizer's
// runtime in the load order. This seam runs the same in every build, and a test can check that
// every byte of the files a run leaves passed through it. The environment variable
// VIEWMINT_WRITE_FAULT, read once when a program starts, sets it:
//   "<k>:<ERROR>"   the k-th operation of the process (a write, a close of a written file or a
//                   rename, counted from 1) fails with ERROR (ENOSPC, EFBIG, EIO, EDQUOT, EROFS),
//                   and no other does; the system's words for it then end in "(injected by
//                   VIEWMINT_WRITE_FAULT)" (systemErrorText), so that a setting left over is
//                   not taken for a full disk;
//   "count:<file>"  every operation appends a line to file: "write\t<end>\t<name>" (the offset
//                   after the write, -1 where there is none), "close\t<name>" or
//                   "rename\t<from>\t<to>"; name is the path the file was opened by, or "fd <n>".
//                   The file must be a regular one (or not exist yet): it is opened without
//                   following a symbolic link and without blocking, so a link, a FIFO or a
//                   device is refused rather than written through or waited on.
// Any other value sets nothing, and so does a report file refused; either is told once on
// standard error (an empty value is as none, and says nothing). The programs users run keep the
// seam: it is how the tests reach their files, and with those safeguards a setting cannot pass for
// a real failure nor hang a run.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// Opens path with open(2) flags that write (O_WRONLY or O_RDWR, with O_CREAT, O_TRUNC, O_APPEND,
// O_EXCL as asked; O_CLOEXEC is added), new files with mode less the umask (a temporary file asks
// for 0600, so that no one else can open it before it has the mode it is to keep). The
// descriptor, or -1 with errno.
int openForWriting(const std::string& path, int flags, mode_t mode = 0666);

// openForWriting of name in the folder open at folder (openat(2), AT_FDCWD for the working
// folder): a file made inside a folder the caller holds by its descriptor, which no other name of
// that folder can redirect. The report names it shown, its path as the caller knows it.
int openForWritingAt(int folder, const std::string& name, const std::string& shown, int flags,
                     mode_t mode = 0666);

// One write(2): the count written, or -1 with errno.
ssize_t writeToFile(int fd, const void* data, std::size_t size);

// All size bytes, writing again after a signal or a partial write, and waiting (poll) while a
// descriptor left non-blocking cannot take more (EAGAIN: a pipe whose reader is slow; its flags
// are shared with whoever opened it and stay as they are): size; -1 with errno when a write
// failed; fewer bytes when the system took no more.
ssize_t writeAllToFile(int fd, const void* data, std::size_t size);

// writeAllToFile past these calls, for a descriptor that is no file the system writes (standard
// error, where the reports of failed writes go).
ssize_t writeAllToDescriptor(int fd, const void* data, std::size_t size);

// close(2) of a descriptor that was written to: 0, or -1 with errno (a file system may report a
// write it kept back only here). The descriptor is closed either way.
int closeWrittenFile(int fd);

// rename(2): 0, or -1 with errno.
int renameFile(const std::string& from, const std::string& to);

// renameat(2) of fromName in the folder open at fromFolder to toName in the folder open at
// toFolder, as renameFile: the renames of files and folders the caller reaches through the
// descriptors of their folders. The report names them shownFrom and shownTo.
int renameFileAt(int fromFolder, const std::string& fromName, int toFolder,
                 const std::string& toName, const std::string& shownFrom,
                 const std::string& shownTo);

// fsync(2) of a written file or of a folder whose names changed, so that it is on the disk and not
// only in the kernel's cache (as SQLite and git force theirs): 0, or -1 with errno, noted as a
// failed write of the thread. A descriptor of something that cannot be forced (EINVAL: a
// file system without it) counts as forced. Not counted by VIEWMINT_WRITE_FAULT.
int syncToDisk(int fd);

// syncToDisk of the folder that holds path's name (path's folder part; "" for the working
// folder): 0, or -1 with errno.
int syncFolderOf(const std::string& path);

// syncToDisk of the folder open at folder; one opened only for its path (O_PATH: a folder this
// process may not read) is opened for reading through that descriptor first, which fails as
// syncFolderOf's open of its name would. 0, or -1 with errno.
int syncFolder(int folder);

// A C stream over fd, whose writes and close pass through the calls above; mode as fopen's ("w",
// "wb", "w+b", "a" ...), with a buffer of 64 KiB. closes: fclose closes fd (else it stays the
// caller's). Null, with fd left open, when the stream cannot be made.
std::FILE* streamOnDescriptor(int fd, const char* mode, bool closes = true);

// The errno of the first write or close of a stream of streamOnDescriptor that failed; 0 when
// none did, or for another stream. Asked before fclose, which ends the stream.
int streamWriteError(std::FILE* file);

// Both standard streams are written in whole lines: each write(2) of one ends at a line end and
// holds every line whole, however the text came (std::cout and std::cerr chains, printf, fputs in
// pieces, a flush in mid-line), the start of a line held until its line end comes. A failed write
// so loses whole lines and leaves no part of one, and programs sharing a pipe or a terminal never
// interleave inside a line. A last line without a line end is written by standardOutputError or
// as the process ends.

// From now on the C stream stdout is one of streamOnDescriptor over descriptor 1 (which stays
// open), line-buffered on a terminal, written in whole lines, and std::cout writes into it: a
// tool's standard output passes through the calls above, and streamWriteError(stdout) says why it
// failed.
void standardOutputThroughFileWrites();

// From now on the C stream stderr, std::cerr and std::clog write through writeAllToDescriptor,
// unbuffered as before but in whole lines: a write interrupted by a signal (EINTR) is written
// again, and one that fails (EIO, a reader gone) loses its own lines only. A C++ stream over the C
// library's stderr would go bad at its first failed write and drop every later line; these never
// go bad, so every line to standard error is tried. startProgram calls it.
void standardErrorThroughDescriptor();

// Reads VIEWMINT_WRITE_FAULT now (startProgram calls it), telling a value it does not take.
void readWriteFaultSetting();

// Whether error is that of a failure VIEWMINT_WRITE_FAULT injected in this process.
bool injectedWriteFault(int error);

// Flushes std::cout and the C stream stdout, a last line without its line end included: 0 when
// standard output took all that was written to it, else the system's reason for its first write
// that failed (EIO where none was kept).
int standardOutputError();

namespace filewrites_detail {
void noteWriteFailure(int error);
}

// The errno of the first failed write, close or rename of the calling thread during its life, or
// of its first open for writing that failed (0 while none failed): the reason for a caller whose
// write went through a library that reports in words of its own (an image writer that could not
// open the file it was given: "failed to open file for writing").
class WriteFailureWatch {
public:
    WriteFailureWatch();
    ~WriteFailureWatch();
    WriteFailureWatch(const WriteFailureWatch&) = delete;
    WriteFailureWatch& operator=(const WriteFailureWatch&) = delete;

    int error() const { return error_; }

private:
    friend void filewrites_detail::noteWriteFailure(int error);
    WriteFailureWatch* outer_;
    int error_ = 0;
};
