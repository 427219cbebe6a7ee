// A pixel destination for the reader tests: it records what the reader asked for and hands out
// memory of its own, filled with a marker byte so that bytes the reader leaves unwritten show
// against the vector readers' zero-filled buffers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/PixelFormat.h"
#include "reference_decode.h"

namespace pjtest {

class RecordingDestination final : public PixelDestination {
public:
    unsigned char* pixelBuffer(unsigned w, unsigned h, unsigned c, std::size_t n,
                               std::string* error) override
    {
        ++calls;
        width = w;
        height = h;
        code = c;
        bytes = n;
        if (refuse) {
            *error = "refused";
            return nullptr;
        }
        memory.assign(n, 0xA5);
        return memory.data();
    }

    bool refuse = false;
    int calls = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned code = 0;
    std::size_t bytes = 0;
    std::vector<unsigned char> memory;
};

// What a reader gave back into a recording destination.
struct DestinationReadResult {
    Read read;
    RecordingDestination destination;
};

// A read into a destination that matches the vector reader's read: one request for the size and
// format the vector reader gave, and the same bytes.
inline void expectSameAsVectorRead(const DestinationReadResult& d, const Read& expected)
{
    EXPECT_EQ(d.read.width, expected.width);
    EXPECT_EQ(d.read.height, expected.height);
    EXPECT_EQ(d.read.code, expected.code);
    EXPECT_EQ(d.destination.calls, 1);
    EXPECT_EQ(d.destination.width, expected.width);
    EXPECT_EQ(d.destination.height, expected.height);
    EXPECT_EQ(d.destination.code, expected.code);
    EXPECT_EQ(d.destination.bytes, expected.pixels.size());
    EXPECT_TRUE(d.destination.memory == expected.pixels);
}

}  // namespace pjtest
