#pragma once
// A surface with the text metadata of the capture it came from.

#include "surface/Surface.h"
#include "surfacefile/metadata/Metadata.h"

namespace Vorn {

template <class T>
class SurfaceM : public Surface<T> {
public:
    SurfaceM() = default;
    // The surface records are copied first, then the metadata (replacing the old entries).
    SurfaceM(const SurfaceM& src);
    SurfaceM& operator=(const SurfaceM& src);
    ~SurfaceM() override = default;

    // The surface records, then the metadata.
    void clear() override;

    TOM::Metadata metadata;
};

extern template class SurfaceM<double>;
extern template class SurfaceM<float>;

}  // namespace Vorn
