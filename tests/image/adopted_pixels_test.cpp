// An image that takes over a block of pixels: it reads the block's pixels and releases the block
// exactly once, through the block's own function, whatever happens to the image's storage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "image/Image.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::rect;

namespace {

// Blocks released so far, in order; a block released twice shows up twice.
std::vector<void*> released;

void recordRelease(void* block) noexcept
{
    released.push_back(block);
    std::free(block);
}

// A block of count pixels from the C heap, pixel k holding the value k.
unsigned short* numberedBlock(std::size_t count)
{
    auto* block = static_cast<unsigned short*>(std::malloc(count * sizeof(unsigned short)));
    for (std::size_t k = 0; k < count; ++k)
        block[k] = static_cast<unsigned short>(k);
    return block;
}

struct AdoptedCase {
    const char* name;
    std::function<void(Image<unsigned short>&)> act;  // what happens to the adopting image
    bool releasedByAct;                               // the block is gone once it is done
};

TEST(AdoptedPixels, BlockIsReleasedOnceWhateverHappensToTheImage)
{
    Image<unsigned short> other(rect(0, 2, 0, 2));
    const AdoptedCase cases[] = {
        {"kept", [](Image<unsigned short>&) {}, false},
        {"buffer freed", [](Image<unsigned short>& img) { img.freeBuffer(); }, true},
        {"grown", [](Image<unsigned short>& img) { img.setWindow(rect(0, 40, 0, 30)); }, true},
        {"shrunk", [](Image<unsigned short>& img) { img.crop(rect(1, 3, 1, 2)); }, false},
        {"filled larger",
         [](Image<unsigned short>& img) { img.setWindowFilled(rect(0, 50, 0, 50), 7); }, true},
        {"copy assigned", [&other](Image<unsigned short>& img) { img = other; }, true},
        {"move assigned",
         [](Image<unsigned short>& img) { img = Image<unsigned short>(rect(0, 3, 0, 3)); }, true},
        {"moved into another",
         [](Image<unsigned short>& img) {
             Image<unsigned short> taker(std::move(img));
             EXPECT_EQ(taker.pixel(3, 0), 11);
         },
         true},
        {"moved over another",
         [](Image<unsigned short>& img) {
             Image<unsigned short> taker(rect(0, 1, 0, 1));
             taker = std::move(img);
             EXPECT_EQ(taker.pixel(3, 0), 11);
         },
         true},
        {"copied",
         [](Image<unsigned short>& img) {
             Image<unsigned short> copy(img);
             EXPECT_EQ(copy.pixel(3, 0), 11);
             copy.setWindow(rect(0, 60, 0, 60));
         },
         false},
    };
    for (const AdoptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        released.clear();
        unsigned short* block = numberedBlock(12);
        {
            Image<unsigned short> img(rect(0, 4, 0, 3),
                                      AdoptedPixels<unsigned short>(block, 12, &recordRelease));
            ASSERT_EQ(img.pixels(), block);
            // Memory order: the top row first.
            EXPECT_EQ(img.pixel(0, 2), 0);
            EXPECT_EQ(img.pixel(3, 0), 11);
            c.act(img);
            EXPECT_EQ(released, c.releasedByAct ? std::vector<void*>{block} : std::vector<void*>{});
        }
        EXPECT_EQ(released, std::vector<void*>{block});
    }
}

// A block that cannot serve the window is released at once; the image takes fresh storage, or
// none when the window is too large, in which case the constructor throws.
TEST(AdoptedPixels, BlockThatCannotServeIsReleasedAtOnce)
{
    struct Case {
        IntRect window;
        bool throws;
    };
    for (const Case& c : {Case{rect(0, 4, 0, 4), false}, Case{rect(0, 70000, 0, 70000), true}}) {
        SCOPED_TRACE(testing::PrintToString(c.window));
        released.clear();
        unsigned short* block = numberedBlock(12);
        if (c.throws) {
            EXPECT_THROW(Image<unsigned short>(
                             c.window, AdoptedPixels<unsigned short>(block, 12, &recordRelease)),
                         std::length_error);
        } else {
            Image<unsigned short> img(c.window,
                                      AdoptedPixels<unsigned short>(block, 12, &recordRelease));
            EXPECT_EQ(img.pixelCount(), 16u);
            EXPECT_EQ(released, std::vector<void*>{block});
        }
        EXPECT_EQ(released, std::vector<void*>{block});
    }
}

}  // namespace
