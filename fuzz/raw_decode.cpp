// The raw decoder's whole path on arbitrary bytes named as a camera's raw file: identification,
// the checks of a DNG's strips and tiles, unpacking, the checks of the picture and the output
// hook, all reading through the stream that notes reads past the end of the file. Half-size
// output (no interpolation) and a ceiling on what a decode may hold keep each input quick.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Harness.h"
#include "image/Image.h"
#include "imagefile/RawDecoder.h"

namespace {

// A picture the input's few kilobytes can hold needs far less; beyond this the decode is
// refused before its buffers are taken, as under an address-space limit.
constexpr std::size_t kMostBytes = std::size_t(64) << 20;

}  // namespace

// LibRaw 0.20's loader of lossy DNG tiles leaves libjpeg's decoder unfreed when libjpeg finds a
// tile's header corrupt (its error handler throws past the clean-up): a leak of LibRaw's that
// every such input would report. (libjpeg's own frames carry no frame pointers, so its
// allocator is the frame named.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:jinit_memory_mgr\n";
}
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::Quiet quiet;
    const fuzzing::Scratch scratch;
    const std::string path = scratch.put("IMG_0001.CR2", data, size);
    auto decoder = std::make_unique<RawDecoder>();
    decoder->beforeUnpack = [](const RawDecoder::Plan& plan) {
        return plan.peakBytes > kMostBytes ? std::string("the fuzz target's ceiling")
                                           : std::string();
    };
    const std::unique_ptr<Vorn::ImageA> image(runDcraw(*decoder, path, "-h -w -t 0 -j -o 1 -W -4"));
    return 0;
}
