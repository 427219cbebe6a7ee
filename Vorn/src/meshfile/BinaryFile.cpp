/*
 * Opens binary and text inputs named by UTF-8 paths and reads little-endian integers, keeping the
 * read position checked against the file's measured size. open measures the file by seeking to its
 * end and back, so left() can bound every later read and skip before any bytes are touched. A
 * failed read moves the position to the end, so every later read and skip fails as well. Failures
 * become text through openFailure, from the errno left by the failing call.
 */
#include "meshfile/BinaryFile.h"

#include <cerrno>
#include <stdexcept>

#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"

namespace Vorn {

bool openInput(ifstream_utf8& in, const std::string& path, std::string* reason)
{
    // Cleared so that a value left by some earlier call is not reported as this failure.
    errno = 0;
    try {
        in.open(path);
    } catch (const std::exception&) {
        // A name that is not UTF-8 names no file of this system.
        errno = EILSEQ;
    }
    if (in.is_open())
        return true;
    if (reason)
        *reason = openFailure(errno);
    return false;
}

BinaryFile::~BinaryFile()
{
    close();
}

bool BinaryFile::open(const std::string& path, std::string* reason)
{
    close();
    // An empty name is refused before the system is asked.
    errno = path.empty() ? ENOENT : 0;
    file_ = fopen_utf8(path, "rb");
    // The size is the offset of the end. ftell's -1 on failure fails the open, and the rewind
    // makes reading start at byte 0.
    bool ok = file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(file_) : -1;
    ok = ok && end >= 0 && std::fseek(file_, 0, SEEK_SET) == 0;
    if (!ok) {
        if (reason)
            *reason = openFailure(errno);
        // Resets file_, size_ and position_, so a failed open leaves the object closed with
        // nothing left to read.
        close();
        return false;
    }
    size_ = std::uint64_t(end);
    position_ = 0;
    return true;
}

void BinaryFile::close()
{
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
    size_ = position_ = 0;
}

bool BinaryFile::read(void* dest, std::uint64_t n)
{
    if (file_ == nullptr || n > left())
        return false;
    if (n == 0)
        return true;
    if (std::fread(dest, 1, std::size_t(n), file_) != n) {
        // After a short read the stream's place is unknown. Setting the position to the end makes
        // left() zero, so later reads and skips refuse.
        position_ = size_;
        return false;
    }
    position_ += n;
    return true;
}

bool BinaryFile::skip(std::uint64_t n)
{
    if (file_ == nullptr || n > left())
        return false;
    // Seeks to the absolute offset that position_ tracks, so the stream and the counter stay in
    // step.
    if (std::fseek(file_, long(position_ + n), SEEK_SET) != 0)
        return false;
    position_ += n;
    return true;
}

bool BinaryFile::readU16(std::uint16_t& v)
{
    unsigned char b[2];
    if (!read(b, 2))
        return false;
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    v = std::uint16_t(b[0] | b[1] << 8);
    return true;
}

bool BinaryFile::readU32(std::uint32_t& v)
{
    unsigned char b[4];
    if (!read(b, 4))
        return false;
    v = loadU32(b);
    return true;
}

bool BinaryFile::readU64(std::uint64_t& v)
{
    unsigned char b[8];
    if (!read(b, 8))
        return false;
    // The first four bytes are the low word and the next four the high word.
    v = std::uint64_t(loadU32(b)) | std::uint64_t(loadU32(b + 4)) << 32;
    return true;
}

}  // namespace Vorn
