#include "platform/Process.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Scratch.h"
#include "platform/Console.h"
#include "platform/StringUtil.h"

namespace {

namespace fs = std::filesystem;

TEST(QuoteArgument, QuotesEveryWordByTheBackslashRules)
{
    struct Case {
        std::vector<std::wstring> words;
        std::wstring line;
    } cases[] = {
        {{L"a b", L"x\"y", L"c\\"}, L"\"a b\" \"x\\\"y\" \"c\\\\\""},
        {{L"p\\\\\"q"}, L"\"p\\\\\\\\\\\"q\""},  // two backslashes before a quote: five
        {{L""}, L"\"\""},
        {{L"", L""}, L"\"\" \"\""},
        {{}, L""},
        {{L"a\\b"}, L"\"a\\b\""},      // backslashes not before a quote stay single
        {{L"\\\\"}, L"\"\\\\\\\\\""},  // trailing backslashes doubled
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoteArgument(c.words), c.line) << narrowString(c.line);
}

TEST(QuoteArgument, BuildCommandLineConvertsUtf8)
{
    EXPECT_EQ(buildCommandLine({"prog", "caf\xC3\xA9"}),
              (std::wstring{L'"', L'p', L'r', L'o', L'g', L'"', L' ', L'"', L'c', L'a', L'f', 0xE9,
                            L'"'}));
    testing::internal::CaptureStderr();
    EXPECT_THROW(buildCommandLine({"ok", "\xC0\xAF"}), std::runtime_error);
    testing::internal::GetCapturedStderr();
}

TEST(PhysicalCores, CountingRule)
{
    auto rec = [](std::uint32_t logical, std::uint32_t cores, bool ht) {
        ProcessorInfo p;
        p.logicalPerPackage = logical;
        p.coresPerPackage = cores;
        p.hyperThreading = ht;
        return p;
    };
    struct Case {
        std::uint32_t n;
        std::vector<ProcessorInfo> info;
        std::uint32_t cores;
    } cases[] = {
        {8, std::vector<ProcessorInfo>(8, rec(2, 1, true)), 4},
        {24, {rec(24, 16, true)}, 16},                 // hybrid package: ratio 1.5
        {8, {rec(4, 0, false), rec(16, 8, true)}, 4},  // first record with cores counts
        {5, {rec(1, 0, false), rec(1, 0, true)}, 3},   // no core counts, HT: 2.5 -> 3
        {6, {rec(1, 0, false)}, 6},                    // no core counts, no HT
        {8, {rec(0, 4, true)}, 4},                     // ratio 0: fall back to HT rule
        {8, {}, 8},
        {1, {rec(64, 1, true)}, 1},  // 1/64 rounds to 0: at least 1
        {0, {}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(physicalCoresFromInfo(c.n, c.info), c.cores) << c.n;
}

// A fake /sys/devices/system/cpu tree: cpu k belongs to package k / perPackage, and the
// hardware threads of one core are threadsPerCore consecutive CPUs.
class FakeSysCpu : public testing::Test {
protected:
    void build(int cpus, int perPackage, int threadsPerCore, bool newNames)
    {
        for (int k = 0; k < cpus; ++k) {
            const fs::path dir = root_ / ("cpu" + std::to_string(k)) / "topology";
            fs::create_directories(dir);
            const int pkg = k / perPackage, core = k / threadsPerCore;
            std::ofstream(dir / (newNames ? "package_cpus_list" : "core_siblings_list"))
                << pkg * perPackage << "-" << pkg * perPackage + perPackage - 1 << "\n";
            std::ostringstream threads;
            for (int t = 0; t < threadsPerCore; ++t)
                threads << (t ? "," : "") << core * threadsPerCore + t;
            std::ofstream(dir / (newNames ? "core_cpus_list" : "thread_siblings_list"))
                << threads.str() << "\n";
        }
    }

    vmtest::ScratchDir scratch_;
    const fs::path& root_ = scratch_.path();
};

TEST_F(FakeSysCpu, ReadsPackageAndCoreCounts)
{
    build(64, 32, 2, true);  // two packages of 16 cores with 2 threads each
    std::vector<int> cpus;
    for (int k = 0; k < 64; ++k)
        cpus.push_back(k);
    std::vector<ProcessorInfo> info(64);
    info[40].apicId = 77;  // fields the topology does not know stay
    ASSERT_TRUE(readCpuTopology(root_.string(), cpus, info));
    for (const ProcessorInfo& p : info) {
        EXPECT_EQ(p.logicalPerPackage, 32u);
        EXPECT_EQ(p.coresPerPackage, 16u);
        EXPECT_TRUE(p.hyperThreading);
    }
    EXPECT_EQ(info[40].apicId, 77u);
    EXPECT_EQ(physicalCoresFromInfo(64, info), 32u);
}

TEST_F(FakeSysCpu, OldFileNamesAndASubsetOfCpus)
{
    build(8, 8, 1, false);
    std::vector<ProcessorInfo> info(2);
    ASSERT_TRUE(readCpuTopology(root_.string(), {5, 6}, info));
    EXPECT_EQ(info[0].logicalPerPackage, 8u);
    EXPECT_EQ(info[0].coresPerPackage, 8u);
    EXPECT_FALSE(info[1].hyperThreading);
    EXPECT_EQ(physicalCoresFromInfo(2, info), 2u);
}

TEST_F(FakeSysCpu, UnreadableTopologyLeavesRecordsUnchanged)
{
    build(4, 4, 2, true);
    std::vector<ProcessorInfo> info(2);
    info[0].apicId = 3;
    EXPECT_FALSE(readCpuTopology(root_.string(), {0, 9}, info));  // cpu9 does not exist
    EXPECT_EQ(info[0].apicId, 3u);
    EXPECT_EQ(info[0].logicalPerPackage, 0u);

    std::ofstream(root_ / "cpu1" / "topology" / "core_cpus_list") << "garbage\n";
    EXPECT_FALSE(readCpuTopology(root_.string(), {0, 1}, info));
    EXPECT_FALSE(readCpuTopology(root_.string(), {0}, info = std::vector<ProcessorInfo>(3)));
}

TEST(Processors, CountsOfThisMachine)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(numLogicalProcessors(), static_cast<std::uint32_t>(CPU_COUNT(&set)));
    EXPECT_EQ(numLogicalProcessors(), numLogicalProcessors());
    const std::uint32_t cores = numPhysicalCores();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, numLogicalProcessors());
    EXPECT_EQ(numPhysicalCores(), cores);
}

TEST(Processors, GatheringLeavesTheCallersAffinityAlone)
{
    cpu_set_t before, after;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gatherProcessorInfo();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    ASSERT_EQ(processorInfo().size(), numLogicalProcessors());
#if defined(__x86_64__)
    for (const ProcessorInfo& p : processorInfo())
        EXPECT_GT(p.maxBasicLeaf, 0u);
#endif
}

TEST(CommandLine, Utf8ArgsAreArgvWords)
{
    const char* argv[] = {"prog", "caf\xC3\xA9", "", "\xE6\x97\xA5\xE6\x9C\xAC", nullptr};
    EXPECT_EQ(getUtf8Args(4, argv),
              (std::vector<std::string>{"prog", "caf\xC3\xA9", "", "\xE6\x97\xA5\xE6\x9C\xAC"}));
    EXPECT_TRUE(getUtf8Args(0, argv).empty());
}

TEST(CommandLine, Utf8ArgvStaysValid)
{
    char a0[] = "prog", a1[] = "-x", a2[] = "caf\xC3\xA9";
    char* original[] = {a0, a1, a2, nullptr};
    char** argv = original;
    ASSERT_TRUE(getUtf8Argv(3, argv));
    EXPECT_NE(argv, original);
    char** first = argv;
    EXPECT_STREQ(argv[0], "prog");
    EXPECT_STREQ(argv[2], "caf\xC3\xA9");
    EXPECT_EQ(argv[3], nullptr);

    char b0[] = "other";
    char* second[] = {b0, nullptr};
    char** argv2 = second;
    ASSERT_TRUE(getUtf8Argv(1, argv2));
    EXPECT_STREQ(argv2[0], "other");
    EXPECT_STREQ(first[1], "-x");  // the first copy is still there
}

TEST(Errors, LastErrorMessageAndPrint)
{
    errno = ENOENT;
    EXPECT_EQ(lastErrorMessage(), "GetLastError/FormatMessage gives: 2: No such file or directory");
    errno = EACCES;
    std::ostringstream out;
    printLastError(out);
    EXPECT_EQ(out.str(), "GetLastError/FormatMessage gives: 13: Permission denied\n");
    EXPECT_TRUE(consoleMutex.try_lock());  // printLastError released the lock
    consoleMutex.unlock();
}

TEST(Errors, ProcessId)
{
    EXPECT_EQ(processId(), static_cast<std::uint32_t>(getpid()));
}

}  // namespace
