#include "camera/AppSurfaceSignals.h"

#include <boost/math/quaternion.hpp>
#include <iostream>
#include <mutex>

#include "geom/Rotation.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// Position of the last '/' or '\\', or npos.
std::size_t lastSeparator(const std::string& path)
{
    return path.find_last_of("/\\");
}

}  // namespace

template <class T>
AppSurface<T>::AppSurface()
    : pointLocator_(this), signals_(std::make_unique<Signals>()), area_(*this)
{
    const std::array<T, 9> r = quaternionToRotation<T>({T(1), T(0), T(0), T(0)});
    std::copy(r.begin(), r.end(), transform_.begin());
}

template <class T>
AppSurface<T>::AppSurface(const AppSurface& other)
    : ViewableSurface<T>(other),
      transform_(other.transform_),
      name_(other.name_),
      path_(other.path_),
      pointLocator_(this),
      signals_(std::make_unique<Signals>()),
      area_(*this),
      textureType_(other.textureType_),
      heightMap_(other.heightMap_)
{
    rebaseLandmarksFrom(other);
    rebaseAreaAndLoopsFrom(other);
}

template <class T>
AppSurface<T>::~AppSurface() = default;

template <class T>
void AppSurface<T>::assign(const AppSurface& other)
{
    if (&other == this)
        return;
    this->releaseTextureArrays();
    this->clearTextureArrays();
    landmarks_.clear();
    area_.clear();
    pointLocator_.clearTrie();
    strips_.clear();
    cache_.clear();
    namedLoopSets_.clear();
    SurfaceM<T>::operator=(other);
    transform_ = other.transform_;
    path_ = other.path_;
    rebaseLandmarksFrom(other);
    selectedLandmarks_ = other.selectedLandmarks_;
    textureType_ = other.textureType_;
    heightMap_ = other.heightMap_;
    rebaseAreaAndLoopsFrom(other);
}

template <class T>
void AppSurface<T>::clear()
{
    SurfaceM<T>::clear();
    landmarks_.clear();
    selectedLandmarks_.clear();
    cache_.clear();
    area_.clear();
    namedLoopSets_.clear();
    surfaceModified();
}

template <class T>
void AppSurface<T>::surfaceModified()
{
    this->releaseTextureArrays();
    this->clearTextureArrays();
    this->buildBoundaries();
    strips_.clear();
    pointLocator_.clearTrie();
    area_.updateVertexPositions();
    cache_.clear();
    signals_->surfaceChanged();
}

template <class T>
void AppSurface<T>::geometryUpdated(const Surface<T>* added)
{
    if (added != nullptr && pointLocator_.root() != nullptr) {
        for (auto t = added->trisBegin(); t != added->trisEnd(); ++t) {
            const auto own = this->findTriangle(t->first);
            if (own != this->trisEnd())
                pointLocator_.insertTriangle(own);
        }
    } else {
        pointLocator_.clearTrie();
    }
    this->markTextureArraysDirty();
    strips_.clear();
    area_.updateVertexPositions();
    cache_.clear();
    signals_->surfaceChanged();
}

template <class T>
void AppSurface<T>::texturesModified()
{
    this->clearTextureArrays();
    strips_.clear();
    signals_->surfaceChanged();
}

template <class T>
void AppSurface<T>::setTransform(const Transform& m)
{
    bool same = true;
    for (std::size_t i = 0; i < m.size(); ++i)
        same = same && m[i] == transform_[i];
    if (same)
        return;
    std::array<T, 9> r;
    std::copy(m.begin(), m.begin() + 9, r.begin());
    const std::array<T, 4> q = rotationToQuaternion(r);
    const T length = boost::math::abs(boost::math::quaternion<T>(q[0], q[1], q[2], q[3]));
    const std::array<T, 9> rotation =
        quaternionToRotation<T>({q[0] / length, q[1] / length, q[2] / length, q[3] / length});
    std::copy(rotation.begin(), rotation.end(), transform_.begin());
    std::copy(m.begin() + 9, m.end(), transform_.begin() + 9);
    signals_->transformChanged();
    cache_.clear();
}

template <class T>
void AppSurface<T>::setHeightMap(const HeightMap<float, float>& map)
{
    if (&map != &heightMap_)
        heightMap_ = map;
}

template <class T>
bool AppSurface<T>::windowHasArea(const IntRect& w)
{
    if (w.x.hi <= w.x.lo || w.y.hi <= w.y.lo)
        return false;
    const std::int64_t area = (std::int64_t(w.x.hi) - w.x.lo) * (std::int64_t(w.y.hi) - w.y.lo);
    return area != 0;
}

template <class T>
const std::vector<TriangleStrip<T>>& AppSurface<T>::strips() const
{
    if (strips_.empty() && this->numTriangles() > 0)
        buildStripsInternal();
    return strips_;
}

template <class T>
void AppSurface<T>::buildStripsInternal() const
{
    writeConsoleLine(ConsoleStream::err, "AppSurface<T>::buildStripsInternal() ...");
    buildTriangleStrips<T>(*this, strips_);
    const std::uint64_t n = strips_.size();
    const double x = double(this->numTriangles()) / double(n);
    writeConsoleLine(ConsoleStream::err,
                     consoleText("number of strips : ", n, "\ntriangles/strips : ", x,
                                 "\nvertex ratio : ", 3 * x / (x + 2)));
}

template <class T>
std::string AppSurface<T>::homeFolder() const
{
    const std::size_t sep = lastSeparator(path_);
    const std::string dir = sep == std::string::npos ? "." : path_.substr(0, sep);
    const std::string file = sep == std::string::npos ? path_ : path_.substr(sep + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::size_t dirSep = lastSeparator(dir);
    const std::string dirName = dirSep == std::string::npos ? dir : dir.substr(dirSep + 1);
    if (dirName == stem && fileExists(dir + "/capture.cptr"))
        return dirSep == std::string::npos ? "." : dir.substr(0, dirSep);
    return dir;
}

template <class T>
boost::signals2::connection AppSurface<T>::connectTransformChanged(
    const std::function<void()>& slot) const
{
    return signals_->transformChanged.connect(slot);
}

template <class T>
boost::signals2::connection AppSurface<T>::connectLandmarksChanged(
    const std::function<void()>& slot) const
{
    return signals_->landmarksChanged.connect(slot);
}

template <class T>
boost::signals2::connection AppSurface<T>::connectLandmarkMoved(
    const std::function<void(std::string)>& slot) const
{
    return signals_->landmarkMoved.connect(slot);
}

template <class T>
boost::signals2::connection AppSurface<T>::connectAreaChanged(
    const std::function<void()>& slot) const
{
    return signals_->areaChanged.connect(slot);
}

template <class T>
boost::signals2::connection AppSurface<T>::connectSurfaceChanged(
    const std::function<void()>& slot) const
{
    return signals_->surfaceChanged.connect(slot);
}

template class AppSurface<double>;
template class AppSurface<float>;

}  // namespace Vorn
