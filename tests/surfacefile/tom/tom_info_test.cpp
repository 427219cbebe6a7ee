// tom-info as a process: its listing and errors on the generated files, and --copy, which gives
// a file the writer wrote back byte for byte, and leaves OUT alone when the file cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramCase.h"
#include "TomFixtures.h"

namespace {

using vmtest::ProgramCase;

std::vector<ProgramCase> fixtureCases()
{
    std::vector<ProgramCase> cases;
    for (const vmtest::TomFixture& f : vmtest::tomFixtures()) {
        const int exitCode = f.kind == "corrupt" ? 1 : 0;
        cases.emplace_back(f.name, std::vector<std::string>{"in.tom"},
                           ProgramCase::Files{{"in.tom", f.tom}}, f.out, f.err, exitCode);
        if (f.kind == "same")
            cases.emplace_back(f.name + "_copy",
                               std::vector<std::string>{"--copy", "in.tom", "c.tom"},
                               ProgramCase::Files{{"in.tom", f.tom}}, f.out, f.err, exitCode,
                               ProgramCase::Files{{"c.tom", f.tom}});
        // A file that cannot be read whole is copied nowhere: an earlier OUT stays as it was.
        if (f.kind == "corrupt")
            cases.emplace_back(
                f.name + "_copy_refused", std::vector<std::string>{"--copy", "in.tom", "c.tom"},
                ProgramCase::Files{{"in.tom", f.tom}, {"c.tom", "old"}}, f.out,
                f.err + "tom-info: c.tom left as it was: in.tom cannot be read whole\n", 1,
                ProgramCase::Files{{"c.tom", "old"}});
    }
    cases.emplace_back("usage", std::vector<std::string>{}, ProgramCase::Files{}, "",
                       "tom-info: the TOM file FILE is missing\n"
                       "usage: tom-info FILE\n       tom-info --copy FILE OUT\n"
                       "tom-info -help says what each argument is\n",
                       1);
    cases.emplace_back(
        "missing", std::vector<std::string>{"none.tom"}, ProgramCase::Files{}, "",
        "tom-info: failed to open none.tom; reason given was \"No such file or directory\"\n", 1);
    cases.emplace_back(
        "copy_into_missing_folder", std::vector<std::string>{"--copy", "in.tom", "no/such/out.tom"},
        ProgramCase::Files{{"in.tom", vmtest::tomFixtures()[0].tom}}, vmtest::tomFixtures()[0].out,
        "tom-info: failed to save no/such/out.tom; reason given was \"No such file or "
        "directory\"\n",
        1);
    return cases;
}

class TomInfo : public testing::TestWithParam<ProgramCase> {};

TEST_P(TomInfo, Runs)
{
    vmtest::checkProgramCase(VIEWMINT_PROGRAM, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, TomInfo, testing::ValuesIn(fixtureCases()), vmtest::caseName);

}  // namespace
