#pragma once
// Free-form text facts about the capture that produced a surface, carried by every SurfaceM<T>
// and stored whole in a TOM file's Metadata chunk; the typed text form of the structured values
// kept in it (camera serial numbers, lighting) and the text dump of the map.

#include <array>
#include <cstring>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace TOM {

// A 3x3 matrix as 9 floats in stored order, then a 3-vector.
struct LightTransform {
    std::array<float, 9> matrix{};
    std::array<float, 3> vector{};
};

struct Light {
    std::string name;
    std::vector<std::string> texts;
    std::vector<float> first;
    std::vector<float> second;
    std::vector<float> third;
    LightTransform transform;
};

struct Lighting {
    std::string first;
    std::string second;
    std::vector<Light> lights;
};

// One ordered map from key to value, byte-wise ordered; keys and values may hold NUL bytes.
class Metadata : public std::map<std::string, std::string> {
public:
    using std::map<std::string, std::string>::map;

    // The stored value, or one empty string when the key is absent; never inserts.
    const std::string& getValue(const std::string& key) const;
    const std::string& getCaptureSystem() const { return getValue("capture system"); }

    // Empty when the key is absent or its value does not parse.
    std::vector<std::string> getCameraSerialNumbers() const;
    void setCameraSerialNumbers(const std::vector<std::string>& serials);
    // An empty record when the key is absent or its value does not parse.
    Lighting getLighting() const;
    void setLighting(const Lighting& lighting);
};

// Per entry: TAB, the key up to its first NUL, LF, two TABs, the value with every NUL shown as
// '@', one NUL, two LFs.
std::ostream& operator<<(std::ostream& os, const Metadata& metadata);

// Texts in the typed text form: the characters, then one NUL. Reading takes every character up
// to the NUL, white space included.
std::ostream& writeNulTerminated(std::ostream& os, const std::string& text);
std::istream& readNulTerminated(std::istream& is, std::string& text);

// The typed text form: lists "(" elements separated by "," ")", "()" when empty; floats with
// the stream's format (6 significant digits by default). A failed read sets the fail state and
// leaves a list or transform unchanged; a light or lighting may be partly overwritten.
std::ostream& operator<<(std::ostream& os, const LightTransform& transform);
std::ostream& operator<<(std::ostream& os, const Light& light);
std::ostream& operator<<(std::ostream& os, const Lighting& lighting);
std::istream& operator>>(std::istream& is, LightTransform& transform);
std::istream& operator>>(std::istream& is, Light& light);
std::istream& operator>>(std::istream& is, Lighting& lighting);
std::istream& operator>>(std::istream& is, std::vector<float>& list);
std::istream& operator>>(std::istream& is, std::vector<std::string>& list);
std::istream& operator>>(std::istream& is, std::vector<Light>& list);

// Reads exactly 8 raw little-endian bytes into value (a double); false on a short read, value
// then unchanged.
template <class T>
bool readBinary(std::istream& is, T& value)
{
    static_assert(sizeof(T) == 8, "readBinary reads 8-byte values");
    char bytes[8];
    is.read(bytes, 8);
    if (is.fail() || is.bad())
        return false;
    std::memcpy(&value, bytes, 8);
    return true;
}

}  // namespace TOM
