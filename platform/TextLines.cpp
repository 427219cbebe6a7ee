#include "platform/TextLines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/LargeMemory.h"

namespace {

constexpr std::size_t kBlock = std::size_t(1) << 16;

}  // namespace

TextLineBuffer::TextLineBuffer()
{
    reserve(kBlock, 0);
}

TextLineBuffer::~TextLineBuffer()
{
    if (large_)
        releaseLarge(data_, size_);
    else
        std::free(data_);
}

void TextLineBuffer::reserve(std::size_t bytes, std::size_t kept)
{
    if (bytes <= size_)
        return;
    if (bytes < kLargeAllocation) {
        // Small: doubled on the heap (at most a few megabytes copied once each).
        const std::size_t grown = std::min(std::max(bytes, 2 * size_), kLargeAllocation - 1);
        char* p = static_cast<char*>(std::realloc(data_, grown));
        if (p == nullptr)
            throw std::bad_alloc();
        data_ = p;
        size_ = grown;
        return;
    }
    // Large: an eighth ahead, so that a line of n bytes is remapped about log(n) times, and no
    // more of it is in memory than its bytes (the pages ahead are not touched).
    const std::size_t grown = std::max(bytes, size_ + size_ / 8);
    if (!large_) {
        char* p = static_cast<char*>(allocateLarge(grown));
        std::memcpy(p, data_, kept);
        std::free(data_);
        data_ = p;
        large_ = true;
    } else {
        data_ = static_cast<char*>(resizeLarge(data_, size_, grown));
    }
    size_ = largeBlockSize(grown);
}

bool TextLineReader::next(std::string_view& line)
{
    for (;;) {
        if (skipLineFeed_) {
            if (begin_ < end_) {
                if (buffer_.data()[begin_] == '\n')
                    ++begin_;
                skipLineFeed_ = false;
            } else if (atEnd_) {
                skipLineFeed_ = false;
            } else {
                refill();
                continue;
            }
        }
        const char* start = buffer_.data() + begin_;
        const std::size_t size = end_ - begin_;
        // Lines are short and most files end them all alike: look for the nearer of the two ends
        // without a loop over every byte.
        // The next LF is kept, so that a file of CR line ends is not searched to its block's end
        // for every line.
        if (nextLineFeed_ == kUnknown || nextLineFeed_ < begin_) {
            const void* lf = std::memchr(start, '\n', size);
            nextLineFeed_ = lf ? begin_ + std::size_t(static_cast<const char*>(lf) - start) : end_;
        }
        const std::size_t lfAt = nextLineFeed_ - begin_;
        const void* cr = std::memchr(start, '\r', lfAt);
        if (cr != nullptr || lfAt < size)
            return take(line, cr ? std::size_t(static_cast<const char*>(cr) - start) : lfAt,
                        cr != nullptr);
        if (atEnd_)
            return takeRest(line);
        if (size != 0)
            return nextOfLongLine(line);
        refill();
    }
}

// The line that the buffer's bytes do not end: blocks are read on, each searched alone (the
// bytes before it hold no line end), until one ends the line or the data end. Searching the whole
// line again at every block cost the square of its length.
bool TextLineReader::nextOfLongLine(std::string_view& line)
{
    for (;;) {
        const std::size_t searched = end_ - begin_;
        refill();
        const char* start = buffer_.data();
        const void* lf = std::memchr(start + searched, '\n', end_ - searched);
        nextLineFeed_ = lf ? std::size_t(static_cast<const char*>(lf) - start) : end_;
        const void* cr = std::memchr(start + searched, '\r', nextLineFeed_ - searched);
        if (cr != nullptr || nextLineFeed_ < end_)
            return take(line,
                        cr ? std::size_t(static_cast<const char*>(cr) - start) : nextLineFeed_,
                        cr != nullptr);
        if (atEnd_)
            return takeRest(line);
    }
}

// Hands out the line of length bytes from begin_, ended by a CR (cr) or an LF after it.
bool TextLineReader::take(std::string_view& line, std::size_t length, bool cr)
{
    const char* start = buffer_.data() + begin_;
    line = std::string_view(start, length);
    if (cr && length + 1 == end_ - begin_)
        skipLineFeed_ = true;  // an LF that starts the next block belongs to this CR
    else if (cr && start[length + 1] == '\n')
        ++begin_;
    begin_ += length + 1;
    ++lineNumber_;
    return true;
}

// Hands out the last line, which no line end ends; false when there is none.
bool TextLineReader::takeRest(std::string_view& line)
{
    if (begin_ == end_)
        return false;
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    ++lineNumber_;
    return true;
}

// Moves the unfinished line to the front and appends the next block; a line longer than the
// buffer grows it.
void TextLineReader::refill()
{
    const std::size_t kept = end_ - begin_;
    if (begin_ != 0 && kept != 0)
        std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    nextLineFeed_ = kUnknown;
    buffer_.reserve(kept + kBlock, kept);
    in_.read(buffer_.data() + end_, std::streamsize(kBlock));
    const std::streamsize got = in_.gcount();
    end_ += std::size_t(got > 0 ? got : 0);
    if (!in_)
        atEnd_ = true;
}

bool readTextLine(std::istream& in, std::string& line)
{
    line.clear();
    const std::istream::sentry ok(in, true);
    if (!ok)
        return false;
    std::streambuf* buffer = in.rdbuf();
    using Traits = std::istream::traits_type;
    bool any = false;
    for (;;) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            if (Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type('\n')))
                buffer->sbumpc();
            return true;
        }
        line.push_back(Traits::to_char_type(c));
    }
}

std::vector<std::string_view> splitTextLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
        if (text[end] == '\r' && begin < text.size() && text[begin] == '\n')
            ++begin;
    }
    return lines;
}
