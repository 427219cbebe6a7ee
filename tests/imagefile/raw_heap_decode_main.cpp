// raw-heap-decode: decodes raw files one after another as viewmint does, in two ways (the sensor
// values, "-D -4 -t 0 -j", and the picture the per-image worker saves, "-q 3 -w -t 0 -j -o 1 -W
// -4"), and prints one line for each file and way:
//   <n> <way> saved <width> <height> <bytes a pixel> <FNV-1a of the samples>
//   <n> <way> refused <the decoder's reason>
// n counts the files from 0. The raw heap oracle (raw_heap_oracle_test.cpp) runs it twice with the
// heap filled two different ways and compares the lines; a picture whose samples all came from
// the file prints the same line both times. Under valgrind the samples delivered are held to
// memcheck's definedness too (a sample from memory nothing wrote is an error there).
//   raw-heap-decode [--fill BYTE] [--sensor-only] [--dump FOLDER] FILE...
// --fill BYTE: the raw buffer is filled with BYTE (0-255) before each loader runs, where the
// decoder clears it (a sample no loader wrote is then BYTE, which the heap's filling cannot show).
// --sensor-only: the sensor values alone (the loaders run the same; processing is left out).
// --dump FOLDER: each saved picture's samples also go to FOLDER/<n>.<way>, for the oracle to say
// where two runs differ.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_CHECK_MEM_IS_DEFINED(at, n) 0
#endif

#include "Fnv1a.h"
#include "image/Image.h"
#include "image/PixelTypes.h"
#include "imagefile/RawDecoder.h"

namespace {

// The samples of a delivered picture, whatever its pixel type (8 or 16 bits, grey or RGB): where
// they start and how many bytes a pixel takes; null for a type the decoder never delivers.
const void* samplesOf(const Vorn::ImageA& image, std::size_t* pixelBytes)
{
    if (const auto* p = Vorn::imageCast<unsigned short>(&image)) {
        *pixelBytes = sizeof(unsigned short);
        return p->pixels();
    }
    if (const auto* p = Vorn::imageCast<Vorn::RGB<unsigned short>>(&image)) {
        *pixelBytes = sizeof(Vorn::RGB<unsigned short>);
        return p->pixels();
    }
    if (const auto* p = Vorn::imageCast<unsigned char>(&image)) {
        *pixelBytes = sizeof(unsigned char);
        return p->pixels();
    }
    if (const auto* p = Vorn::imageCast<Vorn::RGB<unsigned char>>(&image)) {
        *pixelBytes = sizeof(Vorn::RGB<unsigned char>);
        return p->pixels();
    }
    return nullptr;
}

// Decodes one file one way and prints its line; false when the picture could not be read back.
bool decodeOne(std::size_t n, const char* path, const char* way, const char* options,
               const std::string& dumpFolder)
{
    // Named before the decode: memcheck's errors follow the file they came in.
    std::fprintf(stderr, "raw-heap-decode: decoding %s (%s)\n", path, way);
    auto decoder = std::make_unique<RawDecoder>();
    const std::unique_ptr<Vorn::ImageA> image(runDcraw(*decoder, path, options));
    if (!image) {
        std::printf("%zu %s refused %s\n", n, way, decoder->errorText.c_str());
        return true;
    }
    std::size_t pixelBytes = 0;
    const void* samples = samplesOf(*image, &pixelBytes);
    const std::size_t bytes =
        std::size_t(image->width()) * std::size_t(image->height()) * pixelBytes;
    if (!samples && bytes > 0) {
        std::printf("%zu %s saved a picture of pixel type %s\n", n, way, image->pixelType().name());
        return false;
    }
    // Memcheck names the first sample that no write of the decode defined; outside valgrind
    // this is nothing.
    if (VALGRIND_CHECK_MEM_IS_DEFINED(samples, bytes) != 0)
        std::fprintf(stderr, "raw-heap-decode: %s (%s) holds samples nothing wrote\n", path, way);
    vmtest::Fnv1a hash;
    hash.add(samples, bytes);
    std::printf("%zu %s saved %d %d %zu %016llx\n", n, way, image->width(), image->height(),
                pixelBytes, static_cast<unsigned long long>(hash.value()));
    if (!dumpFolder.empty()) {
        std::ofstream out(dumpFolder + "/" + std::to_string(n) + "." + way, std::ios::binary);
        out.write(static_cast<const char*>(samples), std::streamsize(bytes));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    bool sensorOnly = false;
    std::string dumpFolder;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--sensor-only") == 0) {
            sensorOnly = true;
        } else if (std::strcmp(argv[first], "--fill") == 0 && first + 1 < argc) {
            RawDecoder::setRawBufferFill(
                static_cast<unsigned char>(std::strtoul(argv[++first], nullptr, 10)));
        } else if (std::strcmp(argv[first], "--dump") == 0 && first + 1 < argc) {
            dumpFolder = argv[++first];
        } else {
            std::fprintf(stderr,
                         "usage: raw-heap-decode [--fill BYTE] [--sensor-only] [--dump FOLDER] "
                         "FILE...\n");
            return 2;
        }
    }
    bool ok = true;
    for (int i = first; i < argc; ++i) {
        const std::size_t n = std::size_t(i - first);
        ok = decodeOne(n, argv[i], "sensor", "-D -4 -t 0 -j", dumpFolder) && ok;
        if (!sensorOnly)
            ok = decodeOne(n, argv[i], "saved", "-q 3 -w -t 0 -j -o 1 -W -4", dumpFolder) && ok;
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
