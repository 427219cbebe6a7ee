#pragma once
// Standard output and error written in whole lines (FileWrites.cpp's standard streams). Internal
// to platform.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace filewrites_detail {

// A standard stream's text on its way out in whole lines: each write holds the line ends it
// was given and nothing after the last, so that no line is split between two writes (a failed
// write loses whole lines, and programs that share a pipe or a terminal never interleave inside a
// line). What follows the last line end waits for the rest of its line, or for the end.
class WholeLines {
public:
    // Room held from the start: a line that fits needs no allocation (memory may have run out).
    explicit WholeLines(std::size_t room) { held_.reserve(room); }

    // Writes the line held and data up to its last line end in one call of writeAll (a
    // ssize_t(const char*, std::size_t), -1 with errno when it failed) and holds the rest; once
    // the program ends, all of it. -1 with errno when that write failed or fell short.
    template <class WriteAll>
    ssize_t take(const char* data, std::size_t size, WriteAll writeAll)
    {
        const void* lineEnd = through_ ? nullptr : ::memrchr(data, '\n', size);
        const std::size_t whole = through_ ? size
                                  : lineEnd
                                      ? std::size_t(static_cast<const char*>(lineEnd) - data) + 1
                                      : 0;
        ssize_t result = 0;
        if (whole > 0) {
            if (held_.empty() || hold(data, whole)) {
                result = held_.empty() ? writeBlock(data, whole, writeAll)
                                       : writeBlock(held_.data(), held_.size(), writeAll);
            } else {
                // No room to join them: the line goes in two writes rather than not at all.
                result = writeBlock(held_.data(), held_.size(), writeAll);
                if (writeBlock(data, whole, writeAll) < 0 && result == 0)
                    result = -1;
            }
            held_.clear();
        }
        if (whole < size && !hold(data + whole, size - whole)) {
            // The same for a line longer than memory allows to hold.
            if (writeBlock(held_.data(), held_.size(), writeAll) < 0)
                result = -1;
            held_.clear();
            if (writeBlock(data + whole, size - whole, writeAll) < 0)
                result = -1;
        }
        return result;
    }

    // Writes the start of a line still held (a last line without its line end): 0, or -1 with
    // errno when that write failed. With ending, all that comes later goes at once.
    template <class WriteAll>
    ssize_t writeHeld(WriteAll writeAll, bool ending)
    {
        through_ = through_ || ending;
        const ssize_t result = held_.empty() ? 0 : writeBlock(held_.data(), held_.size(), writeAll);
        held_.clear();
        return result;
    }

private:
    bool hold(const char* data, std::size_t size) noexcept
    {
        try {
            held_.append(data, size);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    template <class WriteAll>
    static ssize_t writeBlock(const char* data, std::size_t size, WriteAll writeAll)
    {
        const ssize_t written = writeAll(data, size);
        if (written < 0)
            return -1;
        if (std::size_t(written) < size) {
            errno = ENOSPC;  // the system took no more bytes without saying why
            return -1;
        }
        return 0;
    }

    std::string held_;
    bool through_ = false;
};

}  // namespace filewrites_detail
