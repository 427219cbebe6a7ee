// The TIFF directories of a raw file as the raw data checks read them, independently of the
// processor: where each directory's strips or tiles lie and how many bytes they hold, every read
// checked against the file's size. Internal to the raw decoder.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

namespace rawchecks {

// The strips or tiles of one TIFF directory as its tags give them: how many offsets and byte
// counts there are and where their values lie.
struct TiffPieces {
    std::uint64_t width = 0, height = 0;
    bool tiled = false;
    std::uint64_t tileWidth = 0, tileLength = 0;
    std::uint64_t offsetsCount = 0, offsetsAt = 0, firstOffset = 0;
    unsigned offsetsType = 0;
    std::uint64_t countsCount = 0, countsAt = 0;
    unsigned countsType = 0;

    // Where the processor takes the raw data to start: at the array of the tiles' offsets when
    // there are several tiles (it reads them from there), else at the first strip or tile.
    std::uint64_t processorOffset() const
    {
        return tiled && offsetsCount > 1 ? offsetsAt : firstOffset;
    }
};

// Reads the TIFF directories of a file through the decoder's stream: the chain from the header
// and the SubIFDs of each, to a small depth and number, every read checked against the size.
class TiffDirectories {
public:
    explicit TiffDirectories(LibRaw_abstract_datastream& in) : in_(in), size_(in.size()) {}

    // The offset of the first directory as the header gives it; 0 when the file is no TIFF.
    std::uint64_t firstDirectory()
    {
        unsigned char order[2];
        if (!bytes(0, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
            return 0;
        little_ = order[0] == 'I';
        return u32(4);
    }

    // The directories of the chain from the header (at most 16) with their SubIFDs (two levels
    // deep, at most 16 each), 64 directories in all; those that give strips or tiles.
    std::vector<TiffPieces> read();

    // Value i of a SHORT or LONG field whose values start at at; 0 when unreadable.
    std::uint64_t value(unsigned type, std::uint64_t at, std::uint64_t i)
    {
        return type == 3 ? u16(at + 2 * i) : type == 4 ? u32(at + 4 * i) : 0;
    }

    // The file's size; negative when unknown.
    INT64 size() const { return size_; }

    // Whether the n bytes at at lie inside the file.
    bool inside(std::uint64_t at, std::uint64_t n) const
    {
        return size_ >= 0 && at <= std::uint64_t(size_) && n <= std::uint64_t(size_) - at;
    }

    // Reads the n bytes at at; false when they do not all lie in the file or cannot be read.
    bool bytes(std::uint64_t at, unsigned char* out, std::size_t n)
    {
        if (!inside(at, n))
            return false;
        return in_.seek(INT64(at), SEEK_SET) == 0 && in_.read(out, 1, n) == int(n);
    }

    // The four bytes at at as a number in the byte order given; 0 when unreadable.
    std::uint64_t u32(std::uint64_t at, bool little)
    {
        unsigned char b[4];
        if (!bytes(at, b, 4))
            return 0;
        return little ? b[0] | b[1] << 8 | b[2] << 16 | std::uint64_t(b[3]) << 24
                      : b[3] | b[2] << 8 | b[1] << 16 | std::uint64_t(b[0]) << 24;
    }

private:
    std::uint64_t u16(std::uint64_t at)
    {
        unsigned char b[2];
        if (!bytes(at, b, 2))
            return 0;
        return little_ ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
    }
    std::uint64_t u32(std::uint64_t at) { return u32(at, little_); }

    // Reads the directory at at (and its SubIFDs); returns the offset of the next one.
    std::uint64_t directory(std::uint64_t at, int depth, std::vector<TiffPieces>& found);

    LibRaw_abstract_datastream& in_;
    const INT64 size_;
    bool little_ = true;
    int visited_ = 0;
};

}  // namespace rawchecks
