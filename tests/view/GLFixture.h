#pragma once
// A test with a current headless GL context whose extensions are loaded and buffer objects
// available (the support report swallowed).

#include <gtest/gtest.h>

#include "GLContext.h"
#include "view/GLExtensions.h"

class GLFixture : public testing::Test {
protected:
    void SetUp() override
    {
        VM_REQUIRE_GL(context_);
        Vorn::resetVBOSupportCheck();
        testing::internal::CaptureStderr();
        const bool vbo = Vorn::checkVBOSupport();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(vbo);
    }

    vmtest::GLContext context_;
};
