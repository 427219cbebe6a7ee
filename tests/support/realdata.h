#pragma once
// Real third-party files, read in place from realdataDir() (RealdataDir.h). A test that needs
// them starts with VM_REQUIRE_REALDATA(): where the folder is absent it skips with "real test
// files not found at <folder>"; where it is there it prints "real test files read from <folder>"
// once. scripts/test counts both lines in each build's test log and prints how many real-data
// tests ran and how many skipped, and why.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "RealdataDir.h"

namespace vmtest {

// The line of a test that reads the real files, once per test.
inline void noteRealdataRead()
{
    static const testing::TestInfo* noted = nullptr;
    const testing::TestInfo* current = testing::UnitTest::GetInstance()->current_test_info();
    if (current == noted)
        return;
    noted = current;
    std::cout << "real test files read from " << realdataDir().string() << std::endl;
}

}  // namespace vmtest

#define VM_REQUIRE_REALDATA()                                                                  \
    do {                                                                                       \
        if (!vmtest::haveRealdata())                                                           \
            GTEST_SKIP() << "real test files not found at " << vmtest::realdataDir().string(); \
        vmtest::noteRealdataRead();                                                            \
    } while (0)
