// The command-line object used directly: argument files spliced into a list its caller owns, and
// quoted words.

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Scratch.h"
#include "cmdline/CommandLine.h"

namespace {

// With a list the caller owns, argument files extend that very list, and the program name is not
// assumed to be its first word.
TEST(CommandLineOwnList, ArgumentFileWordsGoIntoCallersList)
{
    vmtest::ScratchDir dir;
    dir.put("opts", "-D \"x y\" -D z\n");
    const std::string opts = (dir / "opts").string();
    std::vector<std::string> words{"-f", opts, "-D", "w"};
    CommandLine cl("prog", "1", "", words);
    EXPECT_EQ(cl.args, (std::vector<std::string>{"-f", opts, "-D", "w"}));
    while (static_cast<std::size_t>(cl.index) < cl.current->size()) {
        ASSERT_TRUE(cl.processStandardOption());
        cl.advance(1);
    }
    EXPECT_EQ(words,
              (std::vector<std::string>{"-f", opts, "-D", "x y", "-D", "z", "-endf", "-D", "w"}));
    EXPECT_EQ(cl.definitions, (std::set<std::string>{"w", "x y", "z"}));
    EXPECT_TRUE(cl.argFileStack.empty());
}

// A log file whose writes fail: the failure is reported once, on the standard error the process
// started with (never into the log itself, which would fail again), with a line naming the log;
// what the log could not take, and everything after, goes to the console it was meant for; and
// the streams come back.
TEST(CommandLineLogFile, FailingLogReportsOnceOnTheOriginalStandardError)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::streambuf* const out = std::cout.rdbuf();
    std::streambuf* const err = std::cerr.rdbuf();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        std::vector<std::string> words{"-l", "/dev/full"};
        CommandLine cl("prog", "1", "", words);
        ASSERT_TRUE(cl.processStandardOption());  // the banner's flush fails
        EXPECT_NE(std::cout.rdbuf(), out);
        EXPECT_NE(std::cerr.rdbuf(), err);
        std::cerr << "an error into the log" << std::endl;
        std::cout << "more" << std::endl;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "errno = 28\nprog: failed to write log file /dev/full; reason given was \"No space "
              "left on device\"\nan error into the log\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "prog version 1\ncmd line as invoked: -l /dev/full\nmore\n");
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    std::cout.clear();
    std::cerr.clear();
}

TEST(CommandLineQuotedToken, ReadsUpToClosingQuote)
{
    struct Row {
        std::string input;
        bool ok;
        std::string token;
    } rows[] = {
        {"  \"a b\"rest", true, "a b"},
        {"\"\"", true, ""},
        {"\"open", false, "open"},
        {"word", false, ""},
        {"", false, ""},
        {"\n\t\"x\\\"", true, "x\\"},
    };
    for (const Row& r : rows) {
        std::istringstream in(r.input);
        std::string token = "old";
        EXPECT_EQ(readQuotedToken(in, token), r.ok) << r.input;
        if (r.ok) {
            EXPECT_EQ(token, r.token) << r.input;
        }
    }
}

}  // namespace
