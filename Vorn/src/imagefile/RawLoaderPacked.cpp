#include <string>
#include <string_view>

#include "imagefile/RawDecoderInternal.h"

std::string RawDecoder::Engine::packedLoaderReason(std::string_view)
{
    return std::string();
}
