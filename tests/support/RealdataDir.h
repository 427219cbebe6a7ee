#pragma once
// Where the real third-party test files are read in place (never copied into the repository):
// the folder named by the environment variable VIEWMINT_REALDATA_DIR when it is set, else the one
// the build was configured with (the CMake cache variable of that name, by default
// ../shared/realdata beside the checkout). README.md says where the files come from. Free of
// GoogleTest, so that the benchmarks use it too; the tests' skip is in realdata.h.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vmtest {

inline std::filesystem::path realdataDir()
{
    const char* const chosen = std::getenv("VIEWMINT_REALDATA_DIR");
    return std::filesystem::path(chosen && *chosen ? chosen : VIEWMINT_REALDATA_DIR);
}

inline bool haveRealdata()
{
    std::error_code ec;
    return std::filesystem::is_directory(realdataDir(), ec);
}

// For a program with no test to skip (a benchmark): unless every file named (relative to
// realdataDir()) is there, one line on standard error naming the first that is not, and exit
// code 1, before anything is measured.
inline void requireRealFiles(const char* program, const std::vector<std::string>& relative)
{
    for (const std::string& name : relative) {
        const std::filesystem::path path = realdataDir() / name;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            std::fprintf(stderr,
                         "%s benchmark: real test file %s not found (set VIEWMINT_REALDATA_DIR to "
                         "the folder "
                         "of the real test files; README.md says where they come from)\n",
                         program, path.string().c_str());
            std::exit(1);
        }
    }
}

}  // namespace vmtest
