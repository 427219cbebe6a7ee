/*
 * Reads and writes the typed text form of camera serial lists and lighting records, and stores
 * them as text values under fixed keys of the Metadata map. The writers print parentheses, commas
 * and NUL-terminated texts. The readers parse the same layout through expect, readList and
 * readNulTerminated. getCameraSerialNumbers and getLighting parse the stored value with parseValue
 * and fall back to an empty result when it does not parse.
 */
#include "surfacefile/metadata/Metadata.h"

#include <sstream>
#include <type_traits>

namespace TOM {

namespace {

const char kNul = '\0';

// Reads one punctuation character (after white space) and fails the stream on another.
bool expect(std::istream& is, char wanted)
{
    // operator>> skips white space first while skipws is set, as it is by default, so " (" matches
    // like "(".
    char c = 0;
    if (!(is >> c) || c != wanted) {
        is.setstate(std::ios::failbit);
        return false;
    }
    return true;
}

// After the "(" of a list of texts, ")" may open a text or close an empty list: the list is
// empty when the end of its value, a "," or a ")" follows.
bool emptyTextList(std::istream& is)
{
    // The mark lets the ')' be given back when it starts a text: a list holding the one text ")"
    // is written "(", ")", NUL, ")", and the NUL after the first ')' sends the stream back to it.
    const std::istream::pos_type mark = is.tellg();
    is.get();
    const int next = is.peek();
    if (next == std::char_traits<char>::eof() || next == ',' || next == ')') {
        // Peeking past the end sets eofbit; dropping only that bit leaves the stream good after an
        // empty list that ends the value.
        is.clear(is.rdstate() & ~std::ios::eofbit);
        return true;
    }
    is.clear();
    is.seekg(mark);
    return false;
}

template <class T>
void readElement(std::istream& is, T& value)
{
    is >> value;
}

void readElement(std::istream& is, std::string& value)
{
    readNulTerminated(is, value);
}

template <class T>
std::istream& readList(std::istream& is, std::vector<T>& list)
{
    if (!expect(is, '('))
        return is;
    // peek does not skip white space, so only "()" with nothing between is taken as empty here.
    if (is.peek() == ')') {
        // Only lists of texts need the look-ahead, since a text may begin with ')'; for numbers
        // and lights the ')' is consumed and the list is empty.
        const bool empty = std::is_same_v<T, std::string> ? emptyTextList(is) : (is.get(), true);
        if (empty) {
            list.clear();
            return is;
        }
    }
    // Elements are built aside and moved into list only once ')' is read; e.g. "(1,2" fails at the
    // missing separator and list keeps its old contents.
    std::vector<T> items;
    char separator = 0;
    do {
        T item{};
        readElement(is, item);
        if (is.fail())
            break;
        items.push_back(std::move(item));
        is >> separator;
    } while (!is.fail() && separator == ',');
    // A separator other than ',' or ')' ends the loop and fails here. So does a last text with no
    // NUL, because readNulTerminated then reaches the end and fails the stream.
    if (is.fail() || separator != ')') {
        is.setstate(std::ios::failbit);
        return is;
    }
    list = std::move(items);
    return is;
}

void writeElement(std::ostream& os, float value)
{
    os << static_cast<double>(value);
}

void writeElement(std::ostream& os, const std::string& value)
{
    writeNulTerminated(os, value);
}

void writeElement(std::ostream& os, const Light& value)
{
    os << value;
}

template <class Range>
void writeList(std::ostream& os, const Range& list)
{
    os << '(';
    bool firstOne = true;
    for (const auto& item : list) {
        if (!firstOne)
            os << ',';
        firstOne = false;
        writeElement(os, item);
    }
    os << ')';
}

template <class T>
bool parseValue(const std::string& text, T& value)
{
    // Only a failed read counts: text after a complete value is not checked. An empty value, as
    // for an absent key, fails at the first expect.
    std::istringstream in(text);
    in >> value;
    return !in.fail();
}

}  // namespace

const std::string& Metadata::getValue(const std::string& key) const
{
    static const std::string empty;
    const auto it = find(key);
    return it == end() ? empty : it->second;
}

std::vector<std::string> Metadata::getCameraSerialNumbers() const
{
    std::vector<std::string> serials;
    if (!parseValue(getValue("camera serial numbers"), serials))
        serials.clear();
    return serials;
}

void Metadata::setCameraSerialNumbers(const std::vector<std::string>& serials)
{
    std::ostringstream out;
    writeList(out, serials);
    insert_or_assign("camera serial numbers", out.str());
}

Lighting Metadata::getLighting() const
{
    Lighting lighting;
    // The parse may have filled some fields before failing, so a fresh record is returned instead
    // of the partial one.
    if (!parseValue(getValue("lighting"), lighting))
        return Lighting();
    return lighting;
}

void Metadata::setLighting(const Lighting& lighting)
{
    std::ostringstream out;
    out << lighting;
    insert_or_assign("lighting", out.str());
}

std::ostream& operator<<(std::ostream& os, const Metadata& metadata)
{
    for (const auto& [key, value] : metadata) {
        // The value's own NULs become '@' so that the single NUL written after it is the only one
        // that ends it.
        os << '\t' << key.c_str() << '\n' << "\t\t";
        for (const char c : value)
            os.put(c == kNul ? '@' : c);
        os.put(kNul);
        os << "\n\n";
    }
    return os;
}

std::ostream& writeNulTerminated(std::ostream& os, const std::string& text)
{
    for (const char c : text)
        os.put(c);
    return os.put(kNul);
}

std::istream& readNulTerminated(std::istream& is, std::string& text)
{
    text.clear();
    char c = 0;
    // Stops at the NUL, which is consumed, or at the end, where the stream fails with the text
    // read so far kept.
    while (is.get(c) && c != kNul)
        text.push_back(c);
    return is;
}

std::ostream& operator<<(std::ostream& os, const LightTransform& transform)
{
    os << '(';
    writeList(os, transform.matrix);
    os << ',';
    writeList(os, transform.vector);
    return os << ')';
}

std::ostream& operator<<(std::ostream& os, const Light& light)
{
    os << '(';
    writeNulTerminated(os, light.name) << ',';
    writeList(os, light.texts);
    os << ',';
    writeList(os, light.first);
    os << ',';
    writeList(os, light.second);
    os << ',';
    writeList(os, light.third);
    return os << ',' << light.transform << ')';
}

std::ostream& operator<<(std::ostream& os, const Lighting& lighting)
{
    os << '(';
    writeNulTerminated(os, lighting.first) << ',';
    writeNulTerminated(os, lighting.second) << ',';
    writeList(os, lighting.lights);
    return os << ')';
}

std::istream& operator>>(std::istream& is, LightTransform& transform)
{
    std::vector<float> matrix, vector;
    if (expect(is, '(') && readList(is, matrix) && expect(is, ',') && readList(is, vector) &&
        expect(is, ')')) {
        // The arrays have fixed sizes of 9 and 3, so a list of another length, e.g. 8 matrix
        // floats, fails without touching transform.
        if (matrix.size() != transform.matrix.size() || vector.size() != transform.vector.size()) {
            is.setstate(std::ios::failbit);
            return is;
        }
        std::copy(matrix.begin(), matrix.end(), transform.matrix.begin());
        std::copy(vector.begin(), vector.end(), transform.vector.begin());
    }
    return is;
}

std::istream& operator>>(std::istream& is, Light& light)
{
    // The name starts right after '(' with no white space skipped, and each field is assigned as
    // it is read, so a failure leaves the fields read before it changed.
    if (expect(is, '(') && readNulTerminated(is, light.name) && expect(is, ',') &&
        readList(is, light.texts) && expect(is, ',') && readList(is, light.first) &&
        expect(is, ',') && readList(is, light.second) && expect(is, ',') &&
        readList(is, light.third) && expect(is, ',') && (is >> light.transform))
        expect(is, ')');
    return is;
}

std::istream& operator>>(std::istream& is, Lighting& lighting)
{
    if (expect(is, '(') && readNulTerminated(is, lighting.first) && expect(is, ',') &&
        readNulTerminated(is, lighting.second) && expect(is, ',') && readList(is, lighting.lights))
        expect(is, ')');
    return is;
}

std::istream& operator>>(std::istream& is, std::vector<float>& list)
{
    return readList(is, list);
}

std::istream& operator>>(std::istream& is, std::vector<std::string>& list)
{
    return readList(is, list);
}

std::istream& operator>>(std::istream& is, std::vector<Light>& list)
{
    return readList(is, list);
}

}  // namespace TOM
