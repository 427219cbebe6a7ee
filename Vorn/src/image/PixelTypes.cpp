/*
 * Builds the readable name of a pixel type from its type identity. dispatchPixelType finds the
 * matching listed type, and that type's traits choose the spelling from its kind and sample type.
 */
#include "image/PixelTypes.h"

namespace Vorn {

namespace {

// Any sample not matched earlier is named "double"; the pixel list uses only these seven sample
// types.
template <class T>
const char* sampleName()
{
    if constexpr (std::is_same_v<T, signed char>)
        return "signed char";
    else if constexpr (std::is_same_v<T, unsigned char>)
        return "unsigned char";
    else if constexpr (std::is_same_v<T, short>)
        return "short";
    else if constexpr (std::is_same_v<T, unsigned short>)
        return "unsigned short";
    else if constexpr (std::is_same_v<T, unsigned int>)
        return "unsigned int";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else
        return "double";
}

}  // namespace

std::string pixelTypeName(const std::type_info& id)
{
    // Kept when id matches no listed pixel type, because dispatchPixelType then calls nothing.
    std::string name = "unknown pixel type";
    dispatchPixelType(id, [&](auto tag) {
        using P = typename decltype(tag)::type;
        using Tr = PixelTraits<P>;
        const std::string sample = sampleName<typename Tr::Sample>();
        switch (Tr::kind) {
            case PixelKind::Scalar:
                name = sample;
                break;
            case PixelKind::Vector:
                // Channel count, no space after the comma: SVector<3, short> gives
                // "SVector<3,short>".
                name = "SVector<" + std::to_string(Tr::channels) + "," + sample + ">";
                break;
            case PixelKind::RGB:
                name = "RGB<" + sample + ">";
                break;
            case PixelKind::RGBA:
                name = "RGBA<" + sample + ">";
                break;
            case PixelKind::MonoA:
                name = "monoA<" + sample + ">";
                break;
        }
    });
    return name;
}

}  // namespace Vorn
