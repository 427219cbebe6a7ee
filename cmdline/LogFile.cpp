/*
 * Collects what standard output and standard error write through their two StreamBuffers into
 * pending pieces, and hands the pieces to the file in order at every sync or once kPendingBytes
 * have gathered. While the file is being written, or after it has failed, text goes straight to
 * the saved console buffers. A failure sets failed_ for the rest of the run, names the file with
 * the system's reason, and moves the pending pieces to their consoles.
 */
#include "cmdline/LogFile.h"

#include <utility>

#include "platform/PrintableBytes.h"
#include "platform/Process.h"

LogFile::LogFile(std::unique_ptr<Vorn::ofstream_utf8> file, std::string program, std::string name,
                 std::streambuf* consoleOut, std::streambuf* consoleErr)
    : file_(std::move(file)),
      program_(std::move(program)),
      name_(std::move(name)),
      consoleOut_(consoleOut),
      consoleErr_(consoleErr)
{}

LogFile::~LogFile()
{
    flush();
    // After a failure, fail() has already sent the pending text to the console, so the file is not
    // closed.
    if (failed_)
        return;
    // The last write may fail only as the file closes (a network file system).
    if (!file_->rdbuf()->close())
        fail(file_->rdbuf()->error());
}

std::streambuf* LogFile::buffer(ConsoleStream stream)
{
    return stream == ConsoleStream::out ? static_cast<std::streambuf*>(&out_) : &err_;
}

std::streambuf* LogFile::console(ConsoleStream stream) const
{
    return stream == ConsoleStream::out ? consoleOut_ : consoleErr_;
}

void LogFile::put(ConsoleStream stream, const char* text, std::size_t count)
{
    if (failed_ || writing_) {
        console(stream)->sputn(text, static_cast<std::streamsize>(count));
        return;
    }
    // Writes to one stream in a row join one piece, so writes to out, err, out make three pieces
    // and keep their order in the file.
    if (pending_.empty() || pending_.back().stream != stream)
        pending_.push_back({stream, std::string()});
    pending_.back().text.append(text, count);
    pendingBytes_ += count;
    if (pendingBytes_ >= kPendingBytes)
        flush();
}

void LogFile::flush()
{
    if (failed_ || writing_) {
        consoleOut_->pubsync();
        consoleErr_->pubsync();
        return;
    }
    if (pending_.empty())
        return;
    // Text written while this is set, for instance by the file stream itself, goes to the console
    // instead of into pending_.
    writing_ = true;
    for (const Piece& piece : pending_)
        file_->write(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
    file_->flush();
    writing_ = false;
    if (!file_->good()) {
        fail(file_->rdbuf()->error());
        return;
    }
    // This is reached only on success; on failure fail() has already emptied the list.
    pending_.clear();
    pendingBytes_ = 0;
}

void LogFile::fail(int error)
{
    failed_ = true;
    const std::string line =
        program_ + ": failed to write log file " + printableBytes(name_) + "; reason given was \"" +
        (error != 0 ? systemErrorText(error) : "it could not be written") + "\"\n";
    consoleErr_->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    consoleErr_->pubsync();
    // A piece the file took in part is given whole: better twice than lost.
    for (const Piece& piece : pending_)
        console(piece.stream)
            ->sputn(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
    pending_.clear();
    pendingBytes_ = 0;
    consoleOut_->pubsync();
    consoleErr_->pubsync();
}

std::streamsize LogFile::StreamBuffer::xsputn(const char* text, std::streamsize count)
{
    if (count > 0)
        log_.put(stream_, text, static_cast<std::size_t>(count));
    return count;
}

LogFile::StreamBuffer::int_type LogFile::StreamBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char ch = traits_type::to_char_type(c);
        log_.put(stream_, &ch, 1);
    }
    // Returns not_eof even when c is eof, so the stream never sees a failed write.
    return traits_type::not_eof(c);
}

int LogFile::StreamBuffer::sync()
{
    log_.flush();
    return 0;
}
