// A float image of heights on a regular grid, with the grid's scales and the named images of
// the same scan (its texture). Copies and assignments move the window to the origin.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "image/Image.h"

namespace Vorn {

// T is the height (pixel) type, S the scale type; the system uses HeightMap<float,float>.
template <class T, class S>
class HeightMap : public Image<T> {
public:
    typedef std::map<std::string, std::shared_ptr<ImageA>> ImageMap;

    ImageMap images;
    S xScale = 0;
    S yScale = 0;
    S zScale = 0;

    HeightMap() = default;
    HeightMap(const HeightMap& other);
    HeightMap& operator=(const HeightMap& other);
    ~HeightMap() override;

    // Adds image under name unless that name is taken; returns the new entry, or images.end()
    // when an image of that name was already there (which is then kept).
    typename ImageMap::iterator addNamedImage(const std::string& name,
                                              const std::shared_ptr<ImageA>& image);
};

extern template class HeightMap<float, float>;

}  // namespace Vorn
