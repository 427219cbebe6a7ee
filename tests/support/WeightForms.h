#pragma once
// The forms a loop record's weights take in a file, and the place each names, for the tests that
// write records (the library's unpacking, the fill's exact reference, the programs). Weights name
// the point they are proportional to: its place is the weights of corners 1 and 2 divided by the
// sum ((w0 + 0) + w1) + w2, in double; a weight below 0 by no more than 4 units in the last float
// place of the sum is 0 there. Weights below 0 beyond that, infinite or not a number, or all 0,
// name no place, and the unpacking refuses their record naming it.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vmtest {

using Weights = std::array<float, 3>;

// The place w names by that rule (the weights of corners 1 and 2), or none. Written from the rule
// alone: no clip, clamp or stand-in point of the code under test can hide here.
inline std::optional<std::array<double, 2>> placeOf(const Weights& w)
{
    double d[3], positive = 0;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(w[k]))
            return std::nullopt;
        d[k] = w[k];
        positive += std::max(d[k], 0.0);
    }
    for (double& x : d)
        if (x < 0) {
            if (-x > 4 * double(std::numeric_limits<float>::epsilon()) * positive)
                return std::nullopt;
            x = 0;
        }
    const double sum = ((d[0] + 0.0) + d[1]) + d[2];
    if (!(sum > 0))
        return std::nullopt;
    return std::array<double, 2>{d[1] / sum, d[2] / sum};
}

// One form: what it is, the weights it writes for a point's plain weights (those summing to 1),
// or none where it does not apply, and whether they normalise to the very weights the plain ones
// do (a multiple by a power of two, a 0 written otherwise), not only to their place.
struct WeightForm {
    const char* what;
    std::optional<Weights> (*write)(const Weights& plain);
    bool sameWeights = false;
};

inline Weights scaledBy(const Weights& w, int exponent)
{
    return {std::ldexp(w[0], exponent), std::ldexp(w[1], exponent), std::ldexp(w[2], exponent)};
}

inline int largestExponent(const Weights& w)
{
    return std::ilogb(std::max({w[0], w[1], w[2]}));
}

// A weight of 0 (the first) written as x, for a point of a side.
inline std::optional<Weights> zeroWrittenAs(const Weights& w, float x)
{
    for (int k = 0; k < 3; ++k)
        if (w[k] == 0) {
            Weights out = w;
            out[k] = x;
            return out;
        }
    return std::nullopt;
}

// A weight of 0 at corner 0 (a point of the side across it) written as x.
inline std::optional<Weights> cornerZeroWrittenAs(const Weights& w, float x)
{
    if (w[0] != 0)
        return std::nullopt;
    return Weights{x, w[1], w[2]};
}

// Forms that name the plain weights' place: positive multiples (by powers of two, exactly; by
// others where their rounding leaves the place, as placeOf tells), up to the largest float weight
// (a float sum of them overflows) and down to the smallest normal one; a weight of 0 at corner 0
// written too small to change the sum; a weight of 0 written as -0 or a rounding below 0.
inline const std::vector<WeightForm>& namingForms()
{
    static const std::vector<WeightForm> all = {
        {"as written", [](const Weights& w) -> std::optional<Weights> { return w; }, true},
        {"x 2", [](const Weights& w) -> std::optional<Weights> { return scaledBy(w, 1); }, true},
        {"x 4", [](const Weights& w) -> std::optional<Weights> { return scaledBy(w, 2); }, true},
        {"x 1/8", [](const Weights& w) -> std::optional<Weights> { return scaledBy(w, -3); }, true},
        {"x 2^100", [](const Weights& w) -> std::optional<Weights> { return scaledBy(w, 100); },
         true},
        {"x 2^-100", [](const Weights& w) -> std::optional<Weights> { return scaledBy(w, -100); },
         true},
        {"the largest weight in [2^127, 2^128)",
         [](const Weights& w) -> std::optional<Weights> {
             return scaledBy(w, 127 - largestExponent(w));
         },
         true},
        {"the largest weight in [2^-126, 2^-125)",
         [](const Weights& w) -> std::optional<Weights> {
             return scaledBy(w, -126 - largestExponent(w));
         },
         true},
        {"x 3",
         [](const Weights& w) -> std::optional<Weights> {
             return Weights{w[0] * 3, w[1] * 3, w[2] * 3};
         }},
        {"x 2.5e19",
         [](const Weights& w) -> std::optional<Weights> {
             return Weights{w[0] * 2.5e19f, w[1] * 2.5e19f, w[2] * 2.5e19f};
         }},
        {"x (1 + 2^-23), a sum an ulp or two off 1",
         [](const Weights& w) -> std::optional<Weights> {
             const float by = 1 + std::ldexp(1.0f, -23);
             return Weights{w[0] * by, w[1] * by, w[2] * by};
         }},
        {"x (1 - 2^-24), a sum an ulp or two off 1",
         [](const Weights& w) -> std::optional<Weights> {
             const float by = 1 - std::ldexp(1.0f, -24);
             return Weights{w[0] * by, w[1] * by, w[2] * by};
         }},
        {"2^-53 for a 0 at corner 0",
         [](const Weights& w) { return cornerZeroWrittenAs(w, std::ldexp(1.0f, -53)); }},
        {"2^-60 for a 0 at corner 0",
         [](const Weights& w) { return cornerZeroWrittenAs(w, std::ldexp(1.0f, -60)); }},
        {"2^-149 for a 0 at corner 0",
         [](const Weights& w) { return cornerZeroWrittenAs(w, std::ldexp(1.0f, -149)); }},
        {"-0 for a 0",
         [](const Weights& w) -> std::optional<Weights> { return zeroWrittenAs(w, -0.0f); }, true},
        {"-2^-60 for a 0",
         [](const Weights& w) -> std::optional<Weights> {
             return zeroWrittenAs(w, -std::ldexp(1.0f, -60));
         },
         true},
        {"-2^-21 (4 ulps of the sum) for a 0",
         [](const Weights& w) -> std::optional<Weights> {
             return zeroWrittenAs(w, -std::ldexp(1.0f, -21));
         },
         true},
        {"x 2^100, 4 ulps of the sum below 0 for a 0",
         [](const Weights& w) -> std::optional<Weights> {
             const std::optional<Weights> x = zeroWrittenAs(w, -std::ldexp(1.0f, -21));
             return x ? std::optional<Weights>(scaledBy(*x, 100)) : std::nullopt;
         },
         true},
        {"x 2^100, -0 for a 0",
         [](const Weights& w) -> std::optional<Weights> {
             return zeroWrittenAs(scaledBy(w, 100), -0.0f);
         },
         true},
    };
    return all;
}

// w in form f when f applies and names w's place (placeOf), else none.
inline std::optional<Weights> samePlaceIn(const WeightForm& f, const Weights& w)
{
    const std::optional<Weights> out = f.write(w);
    if (!out || placeOf(*out) != placeOf(w))
        return std::nullopt;
    return out;
}

// Why weights name no place, as the refusal's line ends.
enum class NoPlace { belowZero, notANumber, infinite, allZero };

// Forms that name no place, each with its reason.
struct RefusedForm {
    const char* what;
    Weights (*write)(const Weights& plain);
    NoPlace why;
};

// -8 units in the last float place of w's sum: twice what rounding leaves.
inline float beyondRounding(const Weights& w)
{
    return float(-std::ldexp((double(w[0]) + w[1]) + w[2], -20));
}

// Forms that name no place, each with its reason: applied to weights of any size.
inline const std::vector<RefusedForm>& refusedForms()
{
    static const std::vector<RefusedForm> all = {
        {"the largest weight's quarter below 0 at corner 0",
         [](const Weights& w) {
             return Weights{-std::max({w[0], w[1], w[2]}) / 4, w[1], w[2]};
         },
         NoPlace::belowZero},
        {"8 ulps of the sum below 0 at corner 2",
         [](const Weights& w) {
             return Weights{w[0], w[1], beyondRounding(w)};
         },
         NoPlace::belowZero},
        {"8 ulps of the sum below 0 at corner 1",
         [](const Weights& w) {
             return Weights{w[0], beyondRounding(w), w[2]};
         },
         NoPlace::belowZero},
        {"not a number at corner 1",
         [](const Weights& w) {
             return Weights{w[0], std::numeric_limits<float>::quiet_NaN(), w[2]};
         },
         NoPlace::notANumber},
        {"+infinity at corner 0",
         [](const Weights& w) {
             return Weights{std::numeric_limits<float>::infinity(), w[1], w[2]};
         },
         NoPlace::infinite},
        {"-infinity at corner 2",
         [](const Weights& w) {
             return Weights{w[0], w[1], -std::numeric_limits<float>::infinity()};
         },
         NoPlace::infinite},
        {"all 0",
         [](const Weights&) {
             return Weights{0, 0, 0};
         },
         NoPlace::allZero},
        {"all -0",
         [](const Weights&) {
             return Weights{-0.0f, -0.0f, -0.0f};
         },
         NoPlace::allZero},
    };
    return all;
}

// The failure the unpacking tells of record k whose weights w name no place for why.
inline std::string noPlaceText(std::size_t k, const Weights& w, NoPlace why)
{
    std::string listed;
    for (int i = 0; i < 3; ++i) {
        char text[64];
        listed.append(text, std::to_chars(text, text + sizeof text, w[i]).ptr);
        if (i < 2)
            listed += ", ";
    }
    const std::string head = "loop vertex record " + std::to_string(k) + " names no place: ";
    switch (why) {
        case NoPlace::allZero:
            return head + "its weights " + listed + " are all 0";
        case NoPlace::notANumber:
            return head + "one of its weights " + listed + " is not a number";
        case NoPlace::infinite:
            return head + "one of its weights " + listed + " is infinite";
        case NoPlace::belowZero:
            break;
    }
    return head + "one of its weights " + listed + " is below 0";
}

}  // namespace vmtest
