// The values of a file that LibRaw 0.20's loaders other than those of DNG data and lossless-JPEG
// strips divide by, index with or size memory by, asked of each family's check before unpacking.

#include <string>
#include <string_view>

#include "imagefile/RawDecoderInternal.h"

std::string RawDecoder::Engine::loaderValuesReason()
{
    libraw_internal_data_t* in = get_internal_data_pointer();
    libraw_decoder_info_t decoder{};
    if (!in->internal_data.input || get_decoder_info(&decoder) != LIBRAW_SUCCESS ||
        !decoder.decoder_name)
        return std::string();
    const std::string_view loader(decoder.decoder_name);
    // The checks may read the file; the loader then starts where the processor left it.
    LibRaw_abstract_datastream& file = *in->internal_data.input;
    const INT64 at = file.tell();
    std::string reason;
    for (auto check : {&Engine::canonLoaderReason, &Engine::nikonPentaxLoaderReason,
                       &Engine::sonySamsungLoaderReason, &Engine::kodakLoaderReason,
                       &Engine::packedLoaderReason, &Engine::otherLoaderReason}) {
        reason = (this->*check)(loader);
        if (!reason.empty())
            break;
    }
    file.seek(at, SEEK_SET);
    return reason;
}
