#pragma once
// Real third-party files are read in place from the shared folder beside the checkout;
// tests that need them skip with a message where that folder is absent.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vmtest {

inline std::filesystem::path realdataDir()
{
    return std::filesystem::path(VIEWMINT_REALDATA_DIR);
}

inline bool haveRealdata()
{
    std::error_code ec;
    return std::filesystem::is_directory(realdataDir(), ec);
}

}  // namespace vmtest

#define VM_REQUIRE_REALDATA()                                                                  \
    do {                                                                                       \
        if (!vmtest::haveRealdata())                                                           \
            GTEST_SKIP() << "real test files not found at " << vmtest::realdataDir().string(); \
    } while (0)
