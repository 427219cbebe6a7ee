// Whether glibc fills its heap, read from a process's environment as glibc reads it at the start
// (glibcPerturbsTheHeap): a table of environments, each also given whole to a fresh process
// (heap-perturb-probe), which sees whether glibc filled a block it got back: the reading must be
// glibc's own in every case.

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Sanitizer.h"
#include "platform/LargeMemory.h"

namespace {

// perturbed is the expected answer, both from glibcPerturbsTheHeap in this process and from glibc
// itself in the probe started with the same environment.
struct Case {
    const char* name;
    std::vector<std::string> environment;  // the whole environment, in its order
    bool perturbed;
};

// In these rows, values are read with sign, leading blanks and base prefixes, and trailing letters
// are ignored. A negative value that wraps modulo 2^64 to 255 counts as 255. Zero turns filling
// off, while values above 255 are passed over, so a later valid entry still applies. A valid
// glibc.malloc.perturb tunable decides over MALLOC_PERTURB_ whichever comes first.
const Case cases[] = {
    {"nothing", {"HOME=/"}, false},
    {"MALLOC_PERTURB_", {"MALLOC_PERTURB_=165"}, true},
    {"MALLOC_PERTURB_ of 0", {"MALLOC_PERTURB_=0"}, false},
    {"MALLOC_PERTURB_ of 255", {"MALLOC_PERTURB_=255"}, true},
    {"MALLOC_PERTURB_ of 256, out of its range", {"MALLOC_PERTURB_=256"}, false},
    {"MALLOC_PERTURB_ of -1", {"MALLOC_PERTURB_=-1"}, false},
    {"MALLOC_PERTURB_ of -0", {"MALLOC_PERTURB_=-0"}, false},
    {"MALLOC_PERTURB_ of +9", {"MALLOC_PERTURB_=+9"}, true},
    {"MALLOC_PERTURB_ in hexadecimal", {"MALLOC_PERTURB_=0x1f"}, true},
    {"MALLOC_PERTURB_ in octal", {"MALLOC_PERTURB_=010"}, true},
    {"MALLOC_PERTURB_ of 08, octal 0", {"MALLOC_PERTURB_=08"}, false},
    {"MALLOC_PERTURB_ after blanks, before letters", {"MALLOC_PERTURB_= \t7x"}, true},
    {"MALLOC_PERTURB_ of letters", {"MALLOC_PERTURB_=abc"}, false},
    {"MALLOC_PERTURB_ empty", {"MALLOC_PERTURB_="}, false},
    {"MALLOC_PERTURB_ past 2^64", {"MALLOC_PERTURB_=18446744073709551617"}, false},
    {"MALLOC_PERTURB_ of 2^64 - 255", {"MALLOC_PERTURB_=18446744073709551361"}, false},
    {"MALLOC_PERTURB_ of -(2^64 - 255), 255", {"MALLOC_PERTURB_=-18446744073709551361"}, true},
    {"MALLOC_PERTURB_ without a value", {"MALLOC_PERTURB_"}, false},
    {"malloc_perturb_ in lower case", {"malloc_perturb_=5"}, false},
    {"MALLOC_PERTURB_ twice, the first out of range",
     {"MALLOC_PERTURB_=300", "MALLOC_PERTURB_=5"},
     true},
    {"MALLOC_PERTURB_ twice, the first 0", {"MALLOC_PERTURB_=0", "MALLOC_PERTURB_=5"}, false},
    {"glibc.malloc.perturb", {"GLIBC_TUNABLES=glibc.malloc.perturb=165"}, true},
    {"glibc.malloc.perturb among other tunables",
     {"GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=90:glibc.malloc.mxfast=0"},
     true},
    {"glibc.malloc.perturb after a part without a value",
     {"GLIBC_TUNABLES=junk:glibc.malloc.perturb=5"},
     true},
    {"glibc.malloc.perturb after a value with '='",
     {"GLIBC_TUNABLES=a=1=2:glibc.malloc.perturb=5"},
     true},
    {"glibc.malloc.perturb without a value", {"GLIBC_TUNABLES=glibc.malloc.perturb"}, false},
    {"glibc.malloc.perturb, then 0",
     {"GLIBC_TUNABLES=glibc.malloc.perturb=90:glibc.malloc.perturb=0"},
     false},
    {"glibc.malloc.perturb, then out of range",
     {"GLIBC_TUNABLES=glibc.malloc.perturb=90:glibc.malloc.perturb=300"},
     true},
    {"another tunable's name",
     {"GLIBC_TUNABLES=glibc.malloc.perturbx=5:xglibc.malloc.perturb=5"},
     false},
    {"GLIBC_TUNABLES twice, the last 0",
     {"GLIBC_TUNABLES=glibc.malloc.perturb=5", "GLIBC_TUNABLES=glibc.malloc.perturb=0"},
     false},
    {"the tunable of 0 before MALLOC_PERTURB_",
     {"GLIBC_TUNABLES=glibc.malloc.perturb=0", "MALLOC_PERTURB_=5"},
     false},
    {"the tunable of 0 after MALLOC_PERTURB_",
     {"MALLOC_PERTURB_=5", "GLIBC_TUNABLES=glibc.malloc.perturb=0"},
     false},
    {"the tunable out of range after MALLOC_PERTURB_",
     {"MALLOC_PERTURB_=5", "GLIBC_TUNABLES=glibc.malloc.perturb=300"},
     true},
    {"the tunable out of range before MALLOC_PERTURB_",
     {"GLIBC_TUNABLES=glibc.malloc.perturb=300", "MALLOC_PERTURB_=5"},
     true},
};

// heap-perturb-probe's line, run with exactly this environment.
[[maybe_unused]] std::string probeWith(const std::vector<std::string>& environment)
{
    vmtest::ScratchDir dir;
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    // The strings are copied so that data() gives the mutable char pointers envp needs. text must
    // outlive posix_spawn.
    std::vector<std::string> text = environment;
    std::vector<char*> envp, argv = {const_cast<char*>(HEAP_PERTURB_PROBE), nullptr};
    for (std::string& e : text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The file actions point the child's descriptors 1 and 2 at files before it runs, so its line
    // can be read after it exits.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // envp is passed as the child's whole environment. Nothing of this process's environment
    // reaches it, so the probe sees exactly the case's entries.
    const int rc =
        posix_spawn(&pid, HEAP_PERTURB_PROBE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This string does not parse as two numbers, so the sscanf assertion fails and shows it.
    if (rc != 0)
        return "not started";
    const vmtest::RunResult r = vmtest::waitForProgram(pid, out, err, 60);
    // A nonzero exit returns the child's stderr, so the failure message explains why the probe
    // stopped.
    return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

TEST(GlibcPerturbsTheHeap, ReadsTheEnvironmentAsGlibcDoes)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> environment;
        for (const std::string& e : c.environment)
            environment.push_back(e.c_str());
        environment.push_back(nullptr);
        // The in-process reading is checked on every build. The comparison with a real process
        // only runs where glibc's own malloc serves the heap.
        EXPECT_EQ(glibcPerturbsTheHeap(environment.data()), c.perturbed);
        // The sanitizer's own heap takes the place of glibc's.
#if defined(__GLIBC__) && !VMTEST_ADDRESS_SANITIZER
        // What glibc did: a block filled (byte > 0) or left as written (0).
        const std::string line = probeWith(c.environment);
        int byte = -1, read = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &byte, &read), 2) << line;
        // The probe prints -1 when its freed block did not come back, which leaves nothing to
        // compare, so the case stops here.
        ASSERT_GE(byte, 0) << "the probe's block was not handed back";
        // The probe prints a positive byte when the reused block came back filled and 0 when it
        // came back as written, so byte > 0 is glibc's own answer.
        EXPECT_EQ(byte > 0, c.perturbed) << line;
        EXPECT_EQ(read == 1, c.perturbed) << line;
#endif
    }
}

}  // namespace
