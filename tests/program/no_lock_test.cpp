// Every save path of the write-fault sweep (WriteFaultPaths.h), the programs' and the library's,
// where the file system has no locks (flock(2) answering ENOLCK, as on an NFS mount without its
// lock service; strace's injection, every thread): the hold on a file being written only keeps
// other runs' removal of leftovers away, which removes nothing it cannot hold, so each save
// writes its files as a run with locks does: exit code 0, the same files with the same bytes, no
// temporary left. Under the sanitizers, a third of each program's paths (vmtest::caseTaken).

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Scratch.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

class NoLocks : public testing::TestWithParam<SavePath> {};

TEST_P(NoLocks, EverySaveWritesWithoutItsHold)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    ASSERT_FALSE(c.targets.empty());
    vmtest::ScratchDir dir, traceDir;
    for (const auto& [rel, content] : p.inputs)
        dir.put(rel, content);
    const std::string trace = traceDir.file("trace");
    std::vector<std::string> args = {"-f",     "-qq",         "-o", trace,
                                     "-e",     "trace=flock", "-e", "inject=flock:error=ENOLCK",
                                     p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const vmtest::RunResult r =
        vmtest::runProgram(vmtest::kStrace, args, dir.path(),
                           vmtest::tracedEnvironment({{"OMP_WAIT_POLICY", "passive"}}), 180);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A save that makes temporaries holds them: the injection met it.
    if (renamesAny(c)) {
        EXPECT_NE(vmtest::readWholeFile(trace).find("ENOLCK"), std::string::npos)
            << "no flock answered ENOLCK";
    }
    std::map<std::string, std::string> written = filesUnder(dir.path());
    for (const auto& [rel, content] : p.inputs)
        written.erase(rel);
    for (const auto& [rel, content] : c.written) {
        const auto now = written.find(rel);
        if (now == written.end()) {
            ADD_FAILURE() << rel << " not written";
            continue;
        }
        if (rel != p.log) {
            EXPECT_TRUE(now->second == content) << rel << " differs";
        }
    }
    for (const auto& [rel, content] : written)
        EXPECT_TRUE(c.written.count(rel)) << rel << " written only without locks";
    EXPECT_EQ(vmtest::temporariesUnder(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Paths, NoLocks, testing::ValuesIn(takenSavePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
