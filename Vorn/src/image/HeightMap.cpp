#include "image/HeightMap.h"

#include <algorithm>

namespace Vorn {

template <class T, class S>
HeightMap<T, S>::HeightMap(const HeightMap& other)
    : Image<T>(other),
      images(other.images),
      xScale(other.xScale),
      yScale(other.yScale),
      zScale(other.zScale)
{
    // Same memory order, window moved to the origin. A source whose buffer was released gives
    // new (zero) heights rather than a window without pixels behind it.
    const int w = other.width();
    const int h = other.height();
    this->window_ = makeRect(0, w, 0, h);
    this->fitBuffer();
}

template <class T, class S>
HeightMap<T, S>& HeightMap<T, S>::operator=(const HeightMap& other)
{
    if (this == &other)
        return *this;
    images = other.images;
    xScale = other.xScale;
    yScale = other.yScale;
    zScale = other.zScale;
    this->resize(other.width(), other.height());
    // resize gave exactly width x height pixels; a released source has fewer to give.
    const std::size_t n = std::min(this->pixels_.size(), other.pixels_.size());
    std::copy_n(other.pixels_.begin(), n, this->pixels_.begin());
    return *this;
}

template <class T, class S>
HeightMap<T, S>::~HeightMap() = default;

template <class T, class S>
typename HeightMap<T, S>::ImageMap::iterator HeightMap<T, S>::addNamedImage(
    const std::string& name, const std::shared_ptr<ImageA>& image)
{
    auto [it, inserted] = images.emplace(name, image);
    return inserted ? it : images.end();
}

template class HeightMap<float, float>;

}  // namespace Vorn
