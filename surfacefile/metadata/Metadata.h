#pragma once
// Free-form text facts about the capture that produced a surface, carried by every SurfaceM<T>
// and stored whole in a TOM file's Metadata chunk.

#include <map>
#include <string>

namespace TOM {

// One ordered map from key to value, byte-wise ordered; keys and values may hold NUL bytes.
class Metadata : public std::map<std::string, std::string> {
public:
    using std::map<std::string, std::string>::map;
};

}  // namespace TOM
