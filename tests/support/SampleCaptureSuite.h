// A test suite whose cases each start from one sample capture: make-sample-capture runs once for
// the suite (into "cap" of a scratch folder: two raw images of width x height with their camera
// models and surface), and each case copies it. Tests that use it define SAMPLE_CAPTURE_PROGRAM.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Scratch.h"

namespace vmtest {

template <class Param, unsigned width = 64, unsigned height = 48>
class SampleCaptureSuite : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite()
    {
        capture = std::make_unique<ScratchDir>();
        made = runProgram(SAMPLE_CAPTURE_PROGRAM,
                          {"--out", "cap", "--count", "2", "--width", std::to_string(width),
                           "--height", std::to_string(height)},
                          capture->path(), {}, 120);
    }
    static void TearDownTestSuite() { capture.reset(); }

    static inline std::unique_ptr<ScratchDir> capture;
    static inline RunResult made;
};

}  // namespace vmtest
