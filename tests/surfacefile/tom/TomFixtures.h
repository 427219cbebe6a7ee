#pragma once
// The TOM files of tom_fixtures.py (written once per test program into a scratch folder) and
// their manifest: name and kind ("same", "valid", "corrupt").

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace vmtest {

struct TomFixture {
    std::string name;
    std::string kind;
    std::string tom;  // the file's bytes
    std::string out;  // tom-info's standard output
    std::string err;  // tom-info's standard error
};

inline void PrintTo(const TomFixture& f, std::ostream* os)
{
    *os << f.name;
}

inline const ScratchDir& tomFixtureDir()
{
    static const ScratchDir dir;
    static const bool made = [] {
        const RunResult r = runProgram(PYTHON3_PROGRAM, {TOM_FIXTURES_SCRIPT, dir.path().string()},
                                       dir.path(), {}, 120);
        if (r.exitCode != 0)
            throw std::runtime_error("tom_fixtures.py failed: " + r.err);
        return true;
    }();
    (void)made;
    return dir;
}

inline std::vector<TomFixture> tomFixtures()
{
    const ScratchDir& dir = tomFixtureDir();
    std::istringstream manifest(dir.read("manifest.txt"));
    std::vector<TomFixture> cases;
    TomFixture c;
    while (manifest >> c.name >> c.kind) {
        c.tom = dir.read(c.name + ".tom");
        c.out = dir.read(c.name + ".out");
        c.err = dir.read(c.name + ".err");
        cases.push_back(c);
    }
    if (cases.empty())
        throw std::runtime_error("no TOM fixtures");
    return cases;
}

}  // namespace vmtest
