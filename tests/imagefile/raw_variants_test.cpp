// The raw decoder held to one rule on DNG and CR2 variants written to the letter of TIFF 6.0,
// DNG 1.4 and T.81 and on damaged copies of them, seeded and at the markers' boundaries
// (tests/support/RawVariants.h): it saves a picture only where the strict T.81 walk finds every
// tile's or strip's scan valid, and that picture equals
// its uncompressed twin's wherever the decoder lays the variant out right; it saves every
// variant it lays out right and refuses the others. A table of variants (each shape at least
// once) and a few drawn from seeds; the raw variants sweep (bench/raw_variants.cpp) holds
// thousands more. Variants at the boundaries of a strip against its picture, the strips beside
// it and the file's end (a frame a line short or long, byte counts at and past the end, a strip
// starting at the end, Canon sRAW, strips that follow one another, lie 1 or 2 bytes apart or
// overlap, a picture 3984 wide over several strips, a picture zero but for its last row or
// column), each boundary drawn twice from seeds.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "RawVariants.h"
#include "Scratch.h"

namespace rawvariants {

void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.name;
}

}  // namespace rawvariants

namespace {

using rawvariants::Variant;

// Damaged copies of each variant: modest, as the suite runs twice in CI.
constexpr unsigned kCopies = 4;

void expectTheRule(const Variant& v)
{
    std::string error;
    const rawvariants::Bytes file = rawvariants::bytesOf(v, &error);
    ASSERT_FALSE(file.empty()) << error;
    vmtest::ScratchDir dir;
    testing::internal::CaptureStderr();
    const rawvariants::Verdict clean = rawvariants::hold(file, v, false, dir.path().string());
    std::vector<std::pair<std::string, rawvariants::Verdict>> copies;
    for (unsigned c = 1; c <= kCopies; ++c) {
        const rawvariants::Damaged d =
            rawvariants::damaged(file, std::hash<std::string>()(v.name) + c);
        if (!d.what.empty())
            copies.emplace_back(d.what, rawvariants::hold(d.bytes, v, true, dir.path().string()));
    }
    // The boundaries at the markers: exactly 8 fill bits, one byte before the end marker.
    for (const rawvariants::Damaged& d : rawvariants::markerDamages(file))
        copies.emplace_back(d.what, rawvariants::hold(d.bytes, v, true, dir.path().string()));
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(clean.violation, "") << clean.problem;
    // The walk reads back what the writer wrote: the picture, the low bits the point transform
    // dropped cleared.
    if ((v.kind == rawvariants::Kind::lossless || v.kind == rawvariants::Kind::cr2) &&
        clean.saved) {
        std::vector<std::uint16_t> expected = v.mosaic;
        const unsigned pt = v.kind == rawvariants::Kind::cr2 ? v.cr2.jpeg.pointTransform
                                                             : v.info.tileJpeg.pointTransform;
        for (std::uint16_t& s : expected)
            s = std::uint16_t(s >> pt << pt);
        EXPECT_TRUE(clean.walked == expected);
    }
    for (const auto& [what, verdict] : copies)
        EXPECT_EQ(verdict.violation, "") << what;
}

class RawVariantRule : public ::testing::TestWithParam<Variant> {
protected:
    // The pictures are small: the decoder's interpolation on one thread takes less time than
    // a team's start does.
    static void SetUpTestSuite() { omp_set_num_threads(1); }
};

TEST_P(RawVariantRule, SavedOnlyWhereTheWalkFindsItValidAndAsItsTwin)
{
    expectTheRule(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, RawVariantRule, ::testing::ValuesIn(rawvariants::tableOfVariants()),
                         [](const auto& info) { return info.param.name; });

std::vector<Variant> drawn()
{
    std::vector<Variant> v;
    for (std::uint64_t seed = 1; seed <= 12; ++seed)
        v.push_back(rawvariants::randomVariant(seed));
    return v;
}

INSTANTIATE_TEST_SUITE_P(Drawn, RawVariantRule, ::testing::ValuesIn(drawn()), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// CR2 variants: a table of every slice layout, restart layout, predictor, point transform,
// component count and precision, and of slice tags and headers LibRaw cannot lay; a few drawn
// from seeds.
class Cr2VariantRule : public RawVariantRule {};

TEST_P(Cr2VariantRule, SavedOnlyWhereTheWalkFindsItValidAndAsItsTwin)
{
    expectTheRule(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Cr2VariantRule,
                         ::testing::ValuesIn(rawvariants::tableOfCr2Variants()),
                         [](const auto& info) { return info.param.name; });

std::vector<Variant> drawnCr2()
{
    std::vector<Variant> v;
    for (std::uint64_t seed = 1; seed <= 12; ++seed)
        v.push_back(rawvariants::randomCr2Variant(seed));
    return v;
}

INSTANTIATE_TEST_SUITE_P(Drawn, Cr2VariantRule, ::testing::ValuesIn(drawnCr2()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Variants at the boundaries: every boundary from two seeds.
class BoundaryVariantRule : public RawVariantRule {};

TEST_P(BoundaryVariantRule, SavedOnlyOnTheRightSideOfEachBoundaryAndAsItsTwin)
{
    expectTheRule(GetParam());
}

std::vector<Variant> drawnAtBoundaries()
{
    std::vector<Variant> v;
    for (std::uint64_t seed = 1; seed <= 2 * rawvariants::kBoundaries; ++seed)
        v.push_back(rawvariants::boundaryVariant(seed));
    return v;
}

INSTANTIATE_TEST_SUITE_P(Drawn, BoundaryVariantRule, ::testing::ValuesIn(drawnAtBoundaries()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
