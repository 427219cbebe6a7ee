#pragma once
// The main of every tool: what it does on the way out. Memory that runs out, or any other
// exception, ends the tool with exit code 1 and one line saying at which step, never by a
// signal; SIGINT, SIGTERM and SIGHUP remove the temporary file of a save in progress before
// the tool ends by the signal; a file-size limit fails the write, which the tool reports; standard
// output is written through the calls of platform/FileWrites.h, as every file the tool writes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"

namespace vmtools {

// What the tool is doing now ("loading big.stl", a path through printableBytes), named in the line
// of a failure.
inline std::string& currentStep()
{
    static std::string step;
    return step;
}

inline void setStep(const std::string& step)
{
    currentStep() = step;
}

// "<program>: <what> while <step>" on standard error, what cut at its first line end. Written
// piece by piece without building a string: after memory ran out even a short allocation may
// fail. Standard error joins the pieces in room it set aside, and writes the line once.
inline void reportFailure(const char* program, const char* what)
{
    std::fflush(stdout);
    const std::string& step = currentStep();
    std::fputs(program, stderr);
    std::fputs(": ", stderr);
    std::fwrite(what, 1, std::strcspn(what, "\r\n"), stderr);
    if (!step.empty()) {
        std::fputs(" while ", stderr);
        std::fputs(step.c_str(), stderr);
    }
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

// The system's reason for a failed file operation that left error (errno) behind, as the tools
// quote it; otherwise when error is 0.
inline std::string systemReason(int error, std::string_view otherwise = "it could not be written")
{
    return error != 0 ? systemErrorText(error) : std::string(otherwise);
}

// Why the file at path cannot be opened to be read, in the system's words ("No such file or
// directory", "Is a directory", "Permission denied", "not a regular file"); empty when it opens.
// Something that is no plain file is never opened (a FIFO would wait for a writer).
inline std::string openProblem(const std::string& path)
{
    const std::string problem = plainFileProblem(path);
    if (!problem.empty())
        return problem;
    errno = 0;
    std::FILE* file = fopen_utf8(path, "rb");
    if (!file)
        return systemReason(errno, "it could not be opened");
    std::fclose(file);
    return std::string();
}

// "<program>: failed to <what> <path>; reason given was "<reason>"" on standard error, the form
// in which viewmint reports a file it cannot write; the path escaped.
inline void reportFileFailure(std::string_view program, std::string_view what,
                              const std::string& path, const std::string& reason)
{
    std::cerr << program << ": failed to " << what << ' ' << printableBytes(path)
              << "; reason given was \"" << reason << "\"" << std::endl;
}

// status, unless standard output could not take all the tool wrote (a file beyond a file-size
// limit, a full disk): then 1, after one line with the system's reason. A tool may ask before it
// ends (to keep files back when its last line is lost); the line is written once.
inline int outputWritten(const char* program, int status)
{
    static bool reported = false;
    if (reported)
        return 1;
    const int error = standardOutputError();
    if (error == 0)
        return status;
    reported = true;
    reportFileFailure(program, "write", "standard output", systemReason(error));
    return 1;
}

// Runs body(argc, argv) as the tool program's main. Its locals are gone by the time a failure is
// reported, so the memory the failed step held is free again.
inline int runTool(const char* program, int argc, char** argv, int (*body)(int, char**))
{
    startProgram();
    removeTemporariesOnSignals();
    standardOutputThroughFileWrites();
    try {
        return outputWritten(program, body(argc, argv));
    } catch (const std::bad_alloc&) {
        reportFailure(program, "out of memory");
    } catch (const std::exception& e) {
        reportFailure(program, e.what());
    } catch (...) {
        reportFailure(program, "failed");
    }
    return 1;
}

}  // namespace vmtools
