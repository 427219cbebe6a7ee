// The edits of a TIFF file's first directory that libtiff does not make: its fields written
// again with the values given (any type, any value, as a test of a reader needs them), and the
// values of the fields that hold the tiles' and strips' places set or moved.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>

#include "DngWriterParts.h"

namespace Vorn::dngparts {

namespace {

// Bytes of one value of a TIFF field type; 0 for a type not known here.
unsigned tiffTypeBytes(unsigned type)
{
    static const unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// Appends the n low bytes of v in the file's byte order.
void appendInteger(std::vector<unsigned char>& out, std::uint64_t v, unsigned n, bool little)
{
    for (unsigned i = 0; i < n; ++i)
        out.push_back((unsigned char)(v >> 8 * (little ? i : n - 1 - i)));
}

// The values of a field in the file's byte order; false when one cannot be stored in its type.
bool encodeField(const DngTag& field, bool little, std::vector<unsigned char>* out)
{
    const unsigned bytes = tiffTypeBytes(field.type);
    const bool rational = field.type == 5 || field.type == 10;
    for (const double v : field.values) {
        if (field.type == 11) {
            const float f = float(v);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            appendInteger(*out, bits, 4, little);
        } else if (field.type == 12) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            appendInteger(*out, bits, 8, little);
        } else {
            // Integers, signed ones as their two's complement; each half of a rational alone.
            if (!(std::abs(v) < 9.0e15) || v != std::floor(v))
                return false;
            appendInteger(*out, std::uint64_t(std::int64_t(v)), rational ? 4 : bytes, little);
        }
    }
    return true;
}

}  // namespace

std::uint32_t readInteger(const std::vector<unsigned char>& in, std::size_t at, unsigned n,
                          bool little)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= std::uint32_t(in.at(at + i)) << 8 * (little ? i : n - 1 - i);
    return v;
}

namespace {

// The 12 bytes of field's directory entry; values that do not fit in the entry are appended to
// file (at an even offset) and the entry points at them. False with *why when the field cannot be
// stored.
bool fieldEntry(const DngTag& field, bool little, std::vector<unsigned char>& file,
                std::array<unsigned char, 12>* out, std::string* why)
{
    const std::string name = "field " + std::to_string(field.tag);
    if (tiffTypeBytes(field.type) == 0) {
        *why = name + " has an unknown type " + std::to_string(field.type);
        return false;
    }
    const bool rational = field.type == 5 || field.type == 10;
    if (rational && field.values.size() % 2 != 0) {
        *why = name + ": a rational takes two values";
        return false;
    }
    std::vector<unsigned char> data;
    if (!encodeField(field, little, &data)) {
        *why = name + ": a value does not fit its type";
        return false;
    }
    std::vector<unsigned char> entry;
    appendInteger(entry, field.tag, 2, little);
    appendInteger(entry, field.type, 2, little);
    appendInteger(entry, field.values.size() / (rational ? 2 : 1), 4, little);
    if (data.size() <= 4) {
        data.resize(4, 0);
        entry.insert(entry.end(), data.begin(), data.end());
    } else {
        file.resize(file.size() + file.size() % 2, 0);
        appendInteger(entry, file.size(), 4, little);
        file.insert(file.end(), data.begin(), data.end());
    }
    std::copy(entry.begin(), entry.end(), out->begin());
    return true;
}

// Appends a directory of the entries given (in the order of their tags) and the offset of the
// next one; returns where it starts.
std::size_t appendEntries(std::vector<unsigned char>& file,
                          const std::map<std::uint16_t, std::array<unsigned char, 12>>& entries,
                          std::uint32_t next, bool little)
{
    file.resize(file.size() + file.size() % 2, 0);
    const std::size_t directory = file.size();
    appendInteger(file, entries.size(), 2, little);
    for (const auto& e : entries)
        file.insert(file.end(), e.second.begin(), e.second.end());
    appendInteger(file, next, 4, little);
    return directory;
}

}  // namespace

bool replaceFirstDirectoryFields(std::vector<unsigned char>& file,
                                 const std::vector<DngTag>& fields, std::string* why)
{
    if (fields.empty())
        return true;
    const bool little = file.at(0) == 'I';
    const std::uint32_t at = readInteger(file, 4, 4, little);
    const unsigned count = readInteger(file, at, 2, little);
    std::map<std::uint16_t, std::array<unsigned char, 12>> entries;
    for (unsigned i = 0; i < count; ++i) {
        std::array<unsigned char, 12> e;
        std::copy_n(file.begin() + std::ptrdiff_t(at + 2 + 12 * i), 12, e.begin());
        entries[std::uint16_t(readInteger(file, at + 2 + 12 * i, 2, little))] = e;
    }
    const std::uint32_t next = readInteger(file, at + 2 + 12 * count, 4, little);
    for (const DngTag& field : fields)
        if (!fieldEntry(field, little, file, &entries[field.tag], why))
            return false;
    const std::size_t directory = appendEntries(file, entries, next, little);
    std::vector<unsigned char> offset;
    appendInteger(offset, directory, 4, little);
    std::copy(offset.begin(), offset.end(), file.begin() + 4);
    return true;
}

bool appendDirectory(std::vector<unsigned char>& file, const std::vector<DngTag>& fields,
                     std::uint32_t next, std::size_t* at, std::string* why)
{
    const bool little = file.at(0) == 'I';
    std::map<std::uint16_t, std::array<unsigned char, 12>> entries;
    for (const DngTag& field : fields)
        if (!fieldEntry(field, little, file, &entries[field.tag], why))
            return false;
    *at = appendEntries(file, entries, next, little);
    return true;
}

bool FirstDirectory::setValue(std::uint16_t tag, std::uint64_t value)
{
    const std::size_t e = entry(tag);
    if (e == 0 || get(e + 4, 4) != 1)
        return false;
    const unsigned type = get(e + 2, 2);
    if ((type != 3 && type != 4) || value >> (type == 3 ? 16 : 32) != 0)
        return false;
    put(e + 8, type == 3 ? 2 : 4, std::uint32_t(value));
    return true;
}

bool FirstDirectory::moveValues(std::uint16_t tag, std::size_t to, std::size_t room)
{
    const std::size_t e = entry(tag);
    if (e == 0)
        return false;
    const unsigned type = get(e + 2, 2);
    const std::size_t bytes = std::size_t(get(e + 4, 4)) * (type == 3 ? 2 : 4);
    const std::size_t from = get(e + 8, 4);
    if (type != 3 && type != 4)
        return false;
    if (bytes <= 4)
        return true;  // the values lie in the entry itself
    if (bytes > room || from + bytes > b_.size() || to + room > b_.size())
        return false;
    std::memmove(b_.data() + to, b_.data() + from, bytes);
    put(e + 8, 4, std::uint32_t(to));
    return true;
}

std::size_t FirstDirectory::entry(std::uint16_t tag) const
{
    if (b_.size() < 8)
        return 0;
    const std::size_t at = get(4, 4);
    if (at + 2 > b_.size())
        return 0;
    const std::size_t n = get(at, 2);
    for (std::size_t i = 0; i < n && at + 2 + 12 * (i + 1) <= b_.size(); ++i)
        if (get(at + 2 + 12 * i, 2) == tag)
            return at + 2 + 12 * i;
    return 0;
}

void FirstDirectory::put(std::size_t at, int n, std::uint32_t v)
{
    for (int i = 0; i < n; ++i)
        b_[at + std::size_t(i)] = (unsigned char)(v >> (8 * (little_ ? i : n - 1 - i)));
}

}  // namespace Vorn::dngparts
