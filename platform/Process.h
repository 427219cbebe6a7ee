#pragma once
// Process-wide services: the console lock, processor counts, the command line as UTF-8, error
// texts of the last failed system call and quoting of argument lists.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Logical processors this process may run on (its CPU affinity set; sysconf as a fallback).
// Asked once and kept; the first call should come before worker threads exist.
std::uint32_t numLogicalProcessors();

// Physical cores, at least 1; computed once and kept (gathers the processor records on a thread
// of its own when needed; 1 at once on a one-processor system).
std::uint32_t numPhysicalCores();

struct ProcessorInfo {
    std::uint32_t maxBasicLeaf = 0;       // cpuid leaf 0 EAX (x86 only, else 0)
    std::uint32_t apicId = 0;             // cpuid leaf 1 EBX[31:24] (x86 only, else 0)
    bool hyperThreading = false;          // more than one logical processor per core
    std::uint32_t logicalPerPackage = 0;  // logical processors of this processor's package
    std::uint32_t coresPerPackage = 0;    // cores of this processor's package (0 = unknown)
};

// Fills the process-wide list with one record per logical processor the process may use.
// Package and core counts come from the CPU topology in /sys where it is readable, else (x86)
// from cpuid leaves 1 and 4 run on each processor in turn; changes the calling thread's affinity.
// Messages: "failed to set proc affinity mask for proc <i>" (stderr), "cpuid.1 not supported on
// proc <i>" (stdout).
void gatherProcessorInfo();

// The list gatherProcessorInfo filled (empty before).
const std::vector<ProcessorInfo>& processorInfo();

// The counting rule of numPhysicalCores over given records: with the first record whose
// coresPerPackage is not 0 and ratio = logicalPerPackage / coresPerPackage (float) not 0,
// round(n / ratio); else round(n / 2) when any record has hyperThreading, else n; 0 becomes 1.
std::uint32_t physicalCoresFromInfo(std::uint32_t n, const std::vector<ProcessorInfo>& info);

// Fills logicalPerPackage, coresPerPackage and hyperThreading of info[i] for CPU number cpus[i]
// from a sysfs CPU directory (normally "/sys/devices/system/cpu"). False when the topology of
// any CPU cannot be read (info is then unchanged).
bool readCpuTopology(const std::string& sysCpuDir, const std::vector<int>& cpus,
                     std::vector<ProcessorInfo>& info);

// The process's command-line words as UTF-8, program name first. On Linux argv already is UTF-8,
// so this copies argv[0..argc-1]; a null entry becomes an empty word.
std::vector<std::string> getUtf8Args(int argc, const char* const* argv);

// Points argv at process-lifetime UTF-8 copies of the words (argv[argc] null); true on success.
bool getUtf8Argv(int argc, char**& argv);

// "GetLastError/FormatMessage gives: <errno>: <strerror text>" for the calling thread's errno.
std::string lastErrorMessage();

// Writes lastErrorMessage() and a line end to the stream under consoleMutex.
void printLastError(std::ostream& out);

// The system's words for an errno value ("No such file or directory", "Permission denied"), as
// the messages give a failed file operation's reason; " (injected by VIEWMINT_WRITE_FAULT)"
// after them when the write seam made that failure (FileWrites.h). A detail noted for code by
// noteErrorDetail in this thread goes in parentheses after the words, once.
std::string systemErrorText(int code);

// Notes what a failure of the calling thread with errno code was about where the system's words
// alone would mislead: a save that did not follow another user's symbolic link, or could not make
// its temporary file in the folder ("creating a temporary file in folder cap"). The next
// systemErrorText(code) of this thread says it and forgets it; a later note (code 0: none)
// replaces it.
void noteErrorDetail(int code, const std::string& detail);

// A reason of this system's own, carried in errno as the system's are (above every errno value):
// a file or folder a run made under a temporary name no longer had that name, or was not the one
// made, when the run came back to it (another process moved or replaced it). systemErrorText
// words it.
inline constexpr int kMadeFileReplaced = 0x10000;

// Why an open failed, in the system's words, to follow a reader's message: ": No such file or
// directory", ": Permission denied", ": Is a directory". error is the errno the open left (0 when
// it left none).
std::string openFailure(int error);

// One command line from wide (UTF-16 unit) words: each word double-quoted with the backslash
// rules that CommandLineToArgvW undoes, words separated by single blanks.
std::wstring quoteArgument(const std::vector<std::wstring>& words);

// quoteArgument of the words converted with utf8_to_utf16wstring (throws on malformed UTF-8).
std::wstring buildCommandLine(const std::vector<std::string>& words);

std::uint32_t processId();

// The exit code of a program that found a standard descriptor closed and could not open
// /dev/null on it.
inline constexpr int kNoStandardDescriptors = 1;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the program
// opens later takes its number and the lines meant for it: a descriptor that cannot be filled
// ends the process at once with kNoStandardDescriptors, nothing written. Runs from the
// executable's pre-initialisation array, before any constructor of the program or of a library
// it loads, and again in startProgram.
void fillStandardDescriptors();

// What every program of the system does first. SIGXFSZ is ignored: a write beyond a file-size
// limit (ulimit -f) then fails with EFBIG ("File too large"), which the program reports like any
// failed write, instead of ending the process by the signal with the file half-written. SIGPIPE
// is ignored for the same reason: a standard output whose reader has gone (`| head -1`) fails its
// write with EPIPE ("Broken pipe"), told once as the run ends, and the run makes its files.
// Standard error is written through standardErrorThroughDescriptor. The write seam's setting is
// read (and a value it does not take told) before anything is written. Before all of it, each
// closed standard descriptor is filled (fillStandardDescriptors). The umask is learned
// (umaskAtStart) while no other thread can create a file.
void startProgram();

// The umask as startProgram found it, -1 where it has not run: umask(2) cannot be read without
// being set, which is safe only before any thread starts.
int umaskAtStart();
