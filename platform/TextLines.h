#pragma once
// Lines of text files, whatever system wrote them: a line ends at a line feed (LF), a carriage
// return and line feed (CRLF) or a carriage return alone (CR, as classic Mac OS and some
// exporters write). Every text reader of the system splits its lines here, so that a file reads
// the same whichever of the three it uses, or a mix of them.
//
// Also the form in which messages quote bytes taken from a file: a file's bytes never reach the
// terminal as they are, where an escape sequence would act on it.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PrintableBytes.h"

// The bytes a TextLineReader holds: from the C heap while they are few, from kLargeAllocation
// bytes on a large block (LargeMemory.h) that grows by remapping, so that a long line's bytes are
// never copied while it grows nor held twice: a line of a gigabyte costs a gigabyte. New bytes are
// not zeroed.
class TextLineBuffer {
public:
    TextLineBuffer();
    ~TextLineBuffer();
    TextLineBuffer(const TextLineBuffer&) = delete;
    TextLineBuffer& operator=(const TextLineBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Room for at least bytes, the first kept bytes kept. Throws std::bad_alloc.
    void reserve(std::size_t bytes, std::size_t kept);

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    bool large_ = false;
};

// The lines of a stream, read in large blocks and handed out as views into the block: no copy and
// no allocation per line. A last line without its line end counts; an empty stream has none.
class TextLineReader {
public:
    explicit TextLineReader(std::istream& in) : in_(in) {}
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // The next line without its line end, valid until the following call; false at the end of
    // the data.
    bool next(std::string_view& line);
    // The number of the line next() gave last (1 for the first line).
    std::uint64_t lineNumber() const { return lineNumber_; }

private:
    bool nextOfLongLine(std::string_view& line);
    bool take(std::string_view& line, std::size_t length, bool cr);
    bool takeRest(std::string_view& line);
    void refill();

    std::istream& in_;
    // A long line grows the buffer (TextLineBuffer: its bytes are kept once, never copied while
    // it grows).
    TextLineBuffer buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    // A line ended at a CR that was the last byte read: an LF that starts the next block belongs
    // to it.
    bool skipLineFeed_ = false;
    // Where the next LF lies in the buffer (end_ when there is none before it), once looked for.
    static constexpr std::size_t kUnknown = ~std::size_t(0);
    std::size_t nextLineFeed_ = kUnknown;
    std::uint64_t lineNumber_ = 0;
};

// One line of the stream into line (without its line end), for readers that mix lines with other
// extraction from the same stream. Like std::getline, false when the stream is at its end before
// the call (line then empty).
bool readTextLine(std::istream& in, std::string& line);

// The lines of a whole text in memory, as TextLineReader splits them.
std::vector<std::string_view> splitTextLines(std::string_view text);
