// The raw variants sweep: many DNG or CR2 variants drawn from seeds (tests/support/RawVariants.h),
// each with damaged copies, every one held to the rule the suite holds a table of them to: the raw
// decoder saves a picture only where the strict T.81 walk finds every tile's scan valid, and
// that picture equals the uncompressed twin's wherever the decoder lays the variant out right.
// Prints what it found by kind and the first violations (seed and damage, to replay), and ends
// with exit code 1 when there is any.
//
// With "boundaries" the variants are boundaryVariant's (one boundary a seed in turn).
//
//   raw_variants [FIRST_SEED [VARIANTS [COPIES [dng|cr2|both|boundaries]]]]
//                                                                    (defaults 1, 400, 6, dng)
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "RawVariants.h"

namespace {

namespace fs = std::filesystem;

// Standard error closed to the decoder's own lines ("dcraw return code 1") while it decodes.
class QuietErrors {
public:
    QuietErrors() : saved_(dup(2))
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietErrors()
    {
        dup2(saved_, 2);
        close(saved_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    const int saved_;
};

struct Tally {
    unsigned files = 0, saved = 0, walkValid = 0, violations = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 400;
    const unsigned copies = argc > 3 ? unsigned(std::strtoul(argv[3], nullptr, 10)) : 6;
    const std::string formats = argc > 4 ? argv[4] : "dng";
    if (formats != "dng" && formats != "cr2" && formats != "both" && formats != "boundaries") {
        std::fprintf(stderr, "raw_variants: the formats are dng, cr2, both or boundaries, not %s\n",
                     formats.c_str());
        return 2;
    }
    // Each seed draws a variant of each format asked for.
    const unsigned perSeed = formats == "both" ? 2 : 1;
    const fs::path folder =
        fs::temp_directory_path() / ("vm_raw_variants_" + std::to_string(getpid()));
    const char* kinds[] = {"lossless", "DCT", "uncompressed", "CR2", "Kodak 262"};
    std::map<std::string, Tally> tallies;
    unsigned shown = 0, violations = 0;
    // One variant a thread, each decoded on its thread alone (the pictures are small).
    omp_set_max_active_levels(1);
    QuietErrors quiet;
#pragma omp parallel
    {
        const fs::path mine = folder / std::to_string(omp_get_thread_num());
        fs::create_directories(mine);
#pragma omp for schedule(dynamic)
        for (std::int64_t i = 0; i < std::int64_t(count * perSeed); ++i) {
            const std::uint64_t seed = first + std::uint64_t(i) / perSeed;
            const bool cr2 = formats == "cr2" || (formats == "both" && i % 2 == 1);
            const rawvariants::Variant variant = formats == "boundaries"
                                                     ? rawvariants::boundaryVariant(seed)
                                                 : cr2 ? rawvariants::randomCr2Variant(seed)
                                                       : rawvariants::randomVariant(seed);
            std::string error;
            const rawvariants::Bytes file = rawvariants::bytesOf(variant, &error);
            const std::string kind = kinds[int(variant.kind)];
            for (unsigned c = 0; !file.empty() && c <= copies; ++c) {
                const rawvariants::Damaged d = c == 0 ? rawvariants::Damaged{"undamaged", file}
                                                      : rawvariants::damaged(file, seed * 1000 + c);
                if (d.what.empty())
                    continue;
                const rawvariants::Verdict v =
                    rawvariants::hold(d.bytes, variant, c > 0, mine.string());
#pragma omp critical
                {
                    Tally& t = tallies[kind + (c == 0 ? ", undamaged" : ", damaged")];
                    ++t.files;
                    t.saved += v.saved;
                    t.walkValid += v.walkValid;
                    if (!v.violation.empty()) {
                        ++t.violations;
                        ++violations;
                        if (shown++ < 20)
                            std::printf("VIOLATION %s seed %llu (%s): %s\n", kind.c_str(),
                                        (unsigned long long)seed, d.what.c_str(),
                                        v.violation.c_str());
                    }
                }
            }
            if (file.empty()) {
#pragma omp critical
                std::printf("seed %llu not written: %s\n", (unsigned long long)seed, error.c_str());
            }
        }
    }
    fs::remove_all(folder);
    std::printf("%-26s %7s %7s %11s %11s\n", "files", "count", "saved", "walk-valid", "violations");
    for (const auto& [name, t] : tallies)
        std::printf("%-26s %7u %7u %11u %11u\n", name.c_str(), t.files, t.saved, t.walkValid,
                    t.violations);
    return violations == 0 ? 0 : 1;
}
