#pragma once
// The change signals of a capture surface, for the code that emits them.

#include <string>

#include <boost/signals2/signal.hpp>

#include "camera/AppSurface.h"

namespace Vorn {

template <class T>
struct AppSurface<T>::Signals {
    boost::signals2::signal<void()> transformChanged;
    boost::signals2::signal<void()> landmarksChanged;
    boost::signals2::signal<void(std::string)> landmarkMoved;
    boost::signals2::signal<void()> areaChanged;
    boost::signals2::signal<void()> surfaceChanged;
};

}  // namespace Vorn
