// The address-space limit and what the process holds under it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "Sanitizer.h"
#include "platform/LargeMemory.h"
#include "platform/MemoryLimit.h"

namespace {

struct StatusCase {
    const char* name;
    const char* text;
    std::size_t bytes;
};

const StatusCase statusCases[] = {
    {"Usual", "Name:\tviewmint\nVmPeak:\t  400000 kB\nVmSize:\t  325000 kB\nVmLck:\t0 kB\n",
     std::size_t(325000) * 1024},
    {"FirstLine", "VmSize:\t1 kB\n", 1024},
    {"NoNewlineAtEnd", "Name:\tx\nVmSize: 12", 12 * 1024},
    {"Missing", "Name:\tx\nVmPeak:\t5 kB\n", 0},
    {"OnlyInsideAnotherLine", "Name:\tVmSize:\t5 kB\n", 0},
    {"NoDigits", "VmSize:\t kB\n", 0},
    {"Empty", "", 0},
    {"TooLarge", "VmSize:\t99999999999999999999999 kB\n", 0},
};

class VmSizeLine : public testing::TestWithParam<StatusCase> {};

TEST_P(VmSizeLine, IsReadInBytes)
{
    EXPECT_EQ(statusVmSizeBytes(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Status, VmSizeLine, testing::ValuesIn(statusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryLimit, InUseFollowsWhatIsMapped)
{
    dropKeptLarge();  // a kept block would serve the request without a new mapping
    const std::size_t before = addressSpaceInUse();
    ASSERT_GT(before, 0u);
    const std::size_t bytes = std::size_t(64) << 20;
    void* block = allocateLarge(bytes);
    const std::size_t during = addressSpaceInUse();
    releaseLargeNow(block, bytes);
    EXPECT_GE(during, before + bytes - (std::size_t(4) << 20));
}

// The limit as a child process sees it once it has set one; none where none is set.
TEST(MemoryLimit, LimitIsTheSoftAddressSpaceLimit)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    rlimit current{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &current), 0);
    if (current.rlim_cur == RLIM_INFINITY) {
        EXPECT_EQ(addressSpaceLimit(), 0u);
    }
    const std::size_t limit = std::size_t(3) << 30;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit set = current;
        set.rlim_cur = limit;
        if (current.rlim_max != RLIM_INFINITY && current.rlim_max < limit)
            _exit(3);
        if (setrlimit(RLIMIT_AS, &set) != 0)
            _exit(4);
        const std::size_t used = addressSpaceInUse();
        _exit(addressSpaceLimit() != limit ? 1 : used == 0 || used > limit ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "the hard limit is below " << limit;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
