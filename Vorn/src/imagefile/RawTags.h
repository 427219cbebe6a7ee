// The TIFF fields of a raw file's directories that describe its picture (area, colour filter,
// levels, colour), kept as LibRaw meets them while it identifies the file: the raw tag checks
// read them from here instead of parsing the file again. Internal to the raw decoder.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// One field as the file stores it: its TIFF type, its count and its values in order (a rational
// as numerator / denominator, so a zero denominator gives an infinity or NaN), as many as were
// read (at most kMaxValues, and only bytes inside the file; none for the fields that are only
// checked to lie in the file).
struct RawTagField {
    static constexpr std::uint64_t kMaxValues = 65536;
    unsigned type = 0;
    std::uint64_t count = 0;
    std::vector<double> values;
    // Its values reach past the end of the file: LibRaw reads them anyway, as whatever its
    // reads there leave (all ones, or zeros).
    bool pastTheEnd = false;
};

class RawTags {
public:
    // LibRaw's exif parser callback (set_exifparser_handler with this record as its data): the
    // fields of the TIFF directories (tag | (directory + 1) << 20) that the checks use are read
    // from the stream, which LibRaw has placed at their values and seeks back afterwards.
    static void record(void* data, int tag, int type, int count, unsigned order, void* stream,
                       INT64 base);

    // The field of a directory (LibRaw's tiff_ifd index); null when that directory has none.
    const RawTagField* find(int directory, unsigned tag) const;
    // Every kept field of a tag, in any directory.
    std::vector<const RawTagField*> all(unsigned tag) const;
    // The first field (by directory, then tag) whose values reach past the end of the file; 0
    // when there is none.
    unsigned firstPastTheEnd() const;

private:
    // The values at the stream's place, as many as fit the file and kMaxValues.
    static void readValues(RawTagField& f, bool little, LibRaw_abstract_datastream& in);

    std::map<std::pair<int, unsigned>, RawTagField> fields_;
};
