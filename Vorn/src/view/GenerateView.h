#pragma once
// Software textured views of a triangle surface through any camera: each pixel whose nearest
// triangle (back faces included) has a texture in the chosen atlas shows the bilinearly sampled
// texture; other covered pixels a grey level by how squarely the triangle faces the camera;
// uncovered pixels a black or transparent background.

#include <boost/shared_ptr.hpp>

#include "camera/AbstractCameraModel.h"
#include "image/Image.h"
#include "surface/Surface.h"
#include "surface/TextureAtlas.h"

namespace Vorn {

template <class T>
class zBuffer;

// Grey levels of untextured pixels; d is the unit normal's dot product with the unit vector
// towards the camera.
template <class T>
int greyLevel8(T d);
template <class T>
int greyLevel16(T d);

template <class T>
class GenerateView {
public:
    using AtlasIter = typename Surface<T>::AtlasIter;

    explicit GenerateView(const Surface<T>* surface = nullptr) : surface(surface) {}

    // The view over the camera's image domain, or null (with a message for an atlas whose
    // images it cannot draw). atlas: the surface's atlasesEnd() for none.
    boost::shared_ptr<ImageA> generate(AtlasIter atlas, const AbstractCameraModel<T>& camera,
                                       bool transparentBackground);
    // whenEmpty for an atlas without images, else whether all its images have one pixel type.
    bool sameImageTypes(AtlasIter atlas, bool whenEmpty) const;

    const Surface<T>* surface;        // not owned
    boost::shared_ptr<ImageA> image;  // the last rendered view

private:
    template <class O, class X>
    void renderTyped(zBuffer<T>& depth, AtlasIter atlas, const AbstractCameraModel<T>& camera);
};

// The bilinear value of the image at a real pixel position (pixel centres at integers), each
// channel truncated; false, out untouched, unless the four pixels around lie in the window.
template <class P, class F>
bool bilinearSample(const Image<P>& image, F x, F y, P& out);

// Sets the alpha channel of every pixel of the window to 0.
template <class P>
void clearAlpha(Image<P>& image);

extern template class GenerateView<double>;
extern template class GenerateView<float>;

}  // namespace Vorn
