// What the command line reads from files is bounded: the files of -f and -Dfile together, and the
// number of argument files one command line reads. An endless file (a device, a pipe that never
// ends) ends the run with one line naming it and the limit, its memory kept small; a pipe that
// ends is read as any file.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"
#include "Sanitizer.h"

namespace {

using vmtest::ProgramCase;

const std::string program = VIEWMINT_PROGRAM;
const std::string limit = "1048576";

std::string beyond(const std::string& file)
{
    return "viewmint: argument file " + file + " goes beyond " + limit +
           " bytes, the most the files of -f and -Dfile may hold together\n";
}

std::string tagBeyond(const std::string& file)
{
    return "viewmint: failed to read contents of " + file +
           " (-Dfile parameter); reason given was \"it goes beyond " + limit +
           " bytes, the most the files of -f and -Dfile may hold together\"\n";
}

// The files read before one took part of the room: the line names it with the total.
std::string together(const std::string& total, const std::string& before)
{
    return "takes the files of -f and -Dfile together beyond " + limit +
           " bytes, the most they may hold: " + total + " bytes, " + before +
           " of them read before it";
}

const std::string noFolder = "capture folder \"nothere\" doesn't seem to exist\n";

// A file of bytes bytes holding one comment line: no word at all.
std::string commentOf(std::size_t bytes)
{
    return "#" + std::string(bytes - 2, 'c') + "\n";
}

// An argument file of count lines "-f e" (e empty).
std::string includes(int count)
{
    std::string text;
    for (int k = 0; k < count; ++k)
        text += "-f e\n";
    return text;
}

// A pipe that ends, and one that never does.
const std::string endless = "yes -- '-D x'";

// One run, with the shell command whose output is its standard input (read as /dev/stdin), if
// any.
struct LimitCase {
    ProgramCase run;
    std::string feed;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.run.name;
}

std::vector<LimitCase> cases()
{
    return {
        {{"ArgumentFileOfDevice", {"-f", "/dev/zero", "-version"}, {}, "", beyond("/dev/zero"), 1},
         ""},
        {{"TagFileOfDevice",
          {"-Dfile", "/dev/zero", "-version"},
          {},
          "",
          tagBeyond("/dev/zero"),
          1},
         ""},
        {{"EndlessPipe", {"-f", "/dev/stdin", "-cf", "nothere"}, {}, "", beyond("/dev/stdin"), 1},
         endless},
        {{"EndlessPipeAsTag",
          {"-Dfile", "/dev/stdin", "-cf", "nothere"},
          {},
          "",
          tagBeyond("/dev/stdin"),
          1},
         endless},
        // A pipe that ends is an argument file like any other.
        {{"PipeThatEnds", {"-f", "/dev/stdin"}, {}, "", noFolder, 1}, "echo '-cf nothere'"},
        {{"PipeThatEndsAsTag",
          {"-Dfile", "/dev/stdin", "-if", "defined", "A", "-cf", "nothere", "-fi"},
          {},
          "-if defined A: true\n",
          noFolder,
          1},
         "printf A"},
        // Up to the limit, and one byte beyond it; a file read twice counts twice, and a tag
        // counts with the argument files.
        {{"FileOfTheLimit",
          {"-f", "a", "-cf", "nothere"},
          {{"a", commentOf(1048576)}},
          "",
          noFolder,
          1},
         ""},
        {{"FileOneByteBeyond", {"-f", "a"}, {{"a", commentOf(1048577)}}, "", beyond("a"), 1}, ""},
        {{"FileReadTwice",
          {"-f", "a", "-f", "a"},
          {{"a", commentOf(600000)}},
          "",
          "viewmint: argument file a " + together("1200000", "600000") + "\n",
          1},
         ""},
        {{"TagAfterArgumentFile",
          {"-f", "a", "-Dfile", "a"},
          {{"a", commentOf(600000)}},
          "",
          "viewmint: failed to read contents of a (-Dfile parameter); reason given was \"it " +
              together("1200000", "600000") + "\"\n",
          1},
         ""},
        // A small tag after a file that filled the room: the total shows which took it.
        {{"SmallTagAfterAFullArgumentFile",
          {"-f", "a", "-Dfile", "x.tag"},
          {{"a", commentOf(1048576)}, {"x.tag", "xy"}},
          "",
          "viewmint: failed to read contents of x.tag (-Dfile parameter); reason given was \"it " +
              together("1048578", "1048576") + "\"\n",
          1},
         ""},
        // A device after a file: no size to add.
        {{"DeviceAfterArgumentFile",
          {"-f", "a", "-f", "/dev/zero"},
          {{"a", commentOf(600000)}},
          "",
          "viewmint: argument file /dev/zero " + together("more than " + limit, "600000") + "\n",
          1},
         ""},
        // 256 argument files are read; a 257th is refused.
        {{"ArgumentFilesOfTheLimit",
          {"-f", "opts", "-cf", "nothere"},
          {{"opts", includes(255)}, {"e", ""}},
          "",
          noFolder,
          1},
         ""},
        {{"ArgumentFileBeyondTheCount",
          {"-f", "opts", "-cf", "nothere"},
          {{"opts", includes(256)}, {"e", ""}},
          "",
          "viewmint: argument file e would be one more than the 256 argument files a command "
          "line may read\n",
          1},
         ""},
    };
}

class ArgumentFileLimits : public testing::TestWithParam<LimitCase> {};

// Run through the shell, which feeds the pipe; outside the sanitizer build under a limit of the
// address space too, so that an endless read fails at once rather than taking the machine's
// memory.
TEST_P(ArgumentFileLimits, EndTheRunWithOneLine)
{
    const ProgramCase& c = GetParam().run;
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : c.files)
        dir.put(rel, content);
    std::string command = VMTEST_ADDRESS_SANITIZER ? "" : "ulimit -v 400000 && ";
    if (!GetParam().feed.empty())
        command += GetParam().feed + " | ";
    std::vector<std::string> args = {"-c", command + "exec \"$0\" \"$@\"", program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const vmtest::RunResult r = vmtest::runProgram("/bin/sh", args, dir.path());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The limit keeps the memory small: a megabyte read, its words, the program itself.
    EXPECT_LT(r.maxRssKiB, 150 * 1024) << "peak resident memory " << r.maxRssKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentFileLimits, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<LimitCase>& info) {
                             return info.param.run.name;
                         });

}  // namespace
