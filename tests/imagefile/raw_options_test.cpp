// The raw-conversion settings: their word language and the decoder option strings made of them.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "imagefile/ImageLoader.h"

namespace {

struct ArgsCase {
    Raw2CookingOptions options;
    const char* args;  // null: refused
};

TEST(DcrawArgs, TableOfSettings)
{
    const ArgsCase cases[] = {
        {{0, 0, 0}, "-D -4 -t 0 -j"},
        {{0, 0, 1}, nullptr},
        {{0, 1, 0}, nullptr},
        {{0, 0, 2}, nullptr},
        {{1, 0, 1}, "-h -r 1 1 1 1 -t 0 -j -o 0 -W"},
        {{1, 0, 0}, "-h -r 1 1 1 1 -t 0 -j -o 0 -W -4"},
        {{1, 0, 5}, "-h -r 1 1 1 1 -t 0 -j -o 0 -W -4"},
        {{1, 1, 1}, "-h -w -t 0 -j -o 1 -W"},
        {{1, 1, 0}, "-h -w -t 0 -j -o 1 -W -4"},
        {{2, 0, 1}, "-q 0 -r 1 1 1 1 -t 0 -j -o 0 -W"},
        {{2, 0, -1}, "-q 0 -r 1 1 1 1 -t 0 -j -o 0 -W -4"},
        {{2, 1, 1}, "-q 3 -w -t 0 -j -o 1 -W"},
        {{2, 1, 0}, "-q 3 -w -t 0 -j -o 1 -W -4"},
        {{3, 1, 1}, nullptr},
        {{-1, 1, 1}, nullptr},
        {{2, 2, 1}, nullptr},
        {{1, -1, 0}, nullptr},
    };
    for (const ArgsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.options.mode << " color " << c.options.color
                                        << " gamma " << c.options.gamma);
        if (c.args) {
            EXPECT_EQ(dcrawArgs(c.options), c.args);
        } else {
            try {
                dcrawArgs(c.options);
                ADD_FAILURE() << "not refused";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "unhandled case in dcrawArgs");
            }
        }
    }
}

struct WordsCase {
    const char* words;
    bool ok;
    Raw2CookingOptions after;  // starting from the defaults {2, 1, 1}
};

TEST(ParseRaw2Cooking, WordsFromDefaults)
{
    const WordsCase cases[] = {
        {"", true, {2, 1, 1}},
        {" \t\n ", true, {2, 1, 1}},
        {"linear16", true, {2, 1, 0}},
        {"raw", true, {0, 0, 0}},
        {"raw sRGB", true, {2, 1, 1}},
        {"raw sRGB8", true, {2, 1, 1}},
        {"halfRes cameraColor", true, {1, 0, 1}},
        {"cameraColor sRGBcolor", true, {2, 1, 1}},
        {"linear16 gamma8", true, {2, 1, 1}},
        {"  halfRes\tlinear16  ", true, {1, 1, 0}},
        {"halfRes bogus", false, {1, 1, 1}},
        {"halfRes bogus linear16", false, {1, 1, 1}},
        {"Linear16", false, {2, 1, 1}},
        {"srgb", false, {2, 1, 1}},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.words);
        Raw2CookingOptions o;
        EXPECT_EQ(parseRaw2Cooking(o, c.words), c.ok);
        EXPECT_EQ(o.mode, c.after.mode);
        EXPECT_EQ(o.color, c.after.color);
        EXPECT_EQ(o.gamma, c.after.gamma);
    }
}

TEST(ParseRaw2Cooking, Linear16GivesTheDriversOptionString)
{
    ImageLoader loader;
    EXPECT_EQ(loader.raw2cooking_.mode, 2);
    EXPECT_EQ(loader.raw2cooking_.color, 1);
    EXPECT_EQ(loader.raw2cooking_.gamma, 1);
    EXPECT_FALSE(loader.usePreview_);
    ASSERT_TRUE(parseRaw2Cooking(loader.raw2cooking_, "linear16"));
    EXPECT_EQ(dcrawArgs(loader.raw2cooking_), "-q 3 -w -t 0 -j -o 1 -W -4");
}

}  // namespace
