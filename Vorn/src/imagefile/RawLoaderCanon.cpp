#include <string>
#include <string_view>

#include "imagefile/RawDecoderInternal.h"

std::string RawDecoder::Engine::canonLoaderReason(std::string_view)
{
    return std::string();
}
