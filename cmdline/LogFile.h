#pragma once
// The log file of -l. Standard output and standard error both write into the one file, each
// through a buffer of its own that knows the console it replaced. A log that cannot take what is
// written into it (a full disk, /dev/full, a file-size limit) does not lose it: after the file
// stream's "errno = " line comes one line naming the log file with the system's reason, then what
// the file could not take goes to the console each part was meant for, and so does everything
// written later. The run goes on as it would have.
//
// Used, like the standard streams it serves, by one thread at a time: the console messages'
// writers hold consoleMutex.

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/FdStream.h"

class LogFile {
public:
    // Text is handed to the file at every flush of either stream, and at the latest when this
    // much has gathered.
    static constexpr std::size_t kPendingBytes = 65536;

    // Over a file opened for writing; program names the messages, name is the file as given.
    // consoleOut and consoleErr are where standard output and standard error wrote before.
    LogFile(std::unique_ptr<Vorn::ofstream_utf8> file, std::string program, std::string name,
            std::streambuf* consoleOut, std::streambuf* consoleErr);
    // Writes what is pending and closes the file; a failure there is reported as any other.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The buffer the stream writes through while the log is active.
    std::streambuf* buffer(ConsoleStream stream);
    // Whether the file failed to take something (everything then goes to the console).
    bool failed() const { return failed_; }

private:
    class StreamBuffer : public std::streambuf {
    public:
        StreamBuffer(LogFile& log, ConsoleStream stream) : log_(log), stream_(stream) {}

    protected:
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        LogFile& log_;
        ConsoleStream stream_;
    };

    // Text of one stream not yet handed to the file.
    struct Piece {
        ConsoleStream stream;
        std::string text;
    };

    void put(ConsoleStream stream, const char* text, std::size_t count);
    void flush();
    // The file failed: the line naming it, then the pending text on its consoles.
    void fail(int error);
    std::streambuf* console(ConsoleStream stream) const;

    std::unique_ptr<Vorn::ofstream_utf8> file_;
    std::string program_;
    std::string name_;
    std::streambuf* consoleOut_;
    std::streambuf* consoleErr_;
    StreamBuffer out_{*this, ConsoleStream::out};
    StreamBuffer err_{*this, ConsoleStream::err};
    std::vector<Piece> pending_;
    std::size_t pendingBytes_ = 0;
    bool failed_ = false;
    // While the pending text goes to the file: what is written meanwhile (the file stream's own
    // "errno = " line) goes straight to the console, not into the failing file.
    bool writing_ = false;
};
