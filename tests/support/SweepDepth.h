#pragma once
// How deep the long write-fault sweeps go. The suite fails each kind of operation on each file at
// its first and last occurrence and once with each error the sweep takes in turn: every writer's
// paths, their ends and every error on each, in a fraction of the runs. bench/write_fault_sweep.sh
// fails every operation in turn (VIEWMINT_SWEEP_DEPTH=every). The same setting has a sanitizer
// build run every case of the tests that sample a program's cases (caseTaken).

#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Sanitizer.h"

namespace vmtest {

inline bool everyStepSwept()
{
    const char* depth = std::getenv("VIEWMINT_SWEEP_DEPTH");
    return depth && std::string(depth) == "every";
}

// Whether a run takes the index-th (from 0) of one program's cases: every one in the Release
// build and under VIEWMINT_SWEEP_DEPTH=every; under the sanitizers, whose runs take several times
// as long, the first and every third after it, so that each program still runs.
inline bool caseTaken(std::size_t index)
{
    return !VMTEST_ADDRESS_SANITIZER || everyStepSwept() || index % 3 == 0;
}

// The 1-based steps to fail, given each step's group (its file and kind of operation) and the
// number of errors that take turns by step (step k fails with error k % errors).
inline std::vector<std::size_t> sweptSteps(const std::vector<std::string>& groups,
                                           std::size_t errors)
{
    std::set<std::size_t> steps;
    std::map<std::string, std::size_t> last;
    std::set<std::pair<std::string, std::size_t>> errorSeen;
    for (std::size_t k = 1; k <= groups.size(); ++k) {
        // A group's first step is its first error too.
        const bool newError = errorSeen.insert({groups[k - 1], k % errors}).second;
        if (newError || everyStepSwept())
            steps.insert(k);
        last[groups[k - 1]] = k;
    }
    for (const auto& [g, k] : last)
        steps.insert(k);
    return {steps.begin(), steps.end()};
}

}  // namespace vmtest
