// scripts/check-layers on small source trees: the links of the targets that the .cmake files a
// folder's CMakeLists.txt includes declare (one file a tool, as in tools/) are checked against
// the includes of each target's own sources, as a folder's own links are against its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kGlobbed =
    "file(GLOB tool_cmake CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)\n"
    "foreach(f IN LISTS tool_cmake)\n  include(${f})\nendforeach()\n";
const std::string kByName = "include(${CMAKE_CURRENT_SOURCE_DIR}/one.cmake)\n";
const std::string kOneLinksB =
    "add_executable(one ${CMAKE_CURRENT_LIST_DIR}/one.cpp)\n"
    "target_link_libraries(one PRIVATE vm_libb)  # the second library\n";

struct Case {
    const char* name;
    std::string toolsList;  // tools/CMakeLists.txt
    std::string oneCpp;     // tools/one.cpp
    int exitCode;
    std::string out;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kPassed =
    "check-layers: 3 folders in order, every link used (also by the 1 target of included .cmake "
    "files), every member defined with its class\n";
const std::string kUnused =
    "check-layers: tools/one.cmake: one links vm_libb but its sources include none of its "
    "headers\n";

const Case cases[] = {
    {"GlobbedFileLinkUsed", kGlobbed, "#include \"libb/b.h\"\n", 0, kPassed},
    {"GlobbedFileLinkUnused", kGlobbed, "#include <vector>\n", 1, kUnused},
    // The library's header reached through a header of the tool's own folder counts.
    {"LinkUsedThroughOwnHeader", kGlobbed, "#include \"Shared.h\"\n", 0, kPassed},
    {"FileIncludedByNameLinkUnused", kByName, "int main() { return 0; }\n", 1, kUnused},
    // Another library's header does not stand for the one linked.
    {"OtherLibraryIncluded", kGlobbed, "#include \"liba/a.h\"\n", 1, kUnused},
};

class CheckLayers : public testing::TestWithParam<Case> {};

TEST_P(CheckLayers, ReadsTheLinksOfIncludedCmakeFiles)
{
    const Case& c = GetParam();
    vmtest::ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"CMakeLists.txt",
         "set(VIEWMINT_LIBRARY_DIRS liba libb)\nset(VIEWMINT_PROGRAM_DIRS tools)\n"},
        {"liba/CMakeLists.txt", "vm_library(vm_liba)\n"},
        {"liba/a.h", "#pragma once\n"},
        {"libb/CMakeLists.txt", "vm_library(vm_libb LIBS vm_liba)\n"},
        {"libb/b.h", "#pragma once\n#include \"liba/a.h\"\n"},
        {"tools/CMakeLists.txt", c.toolsList},
        {"tools/one.cmake", kOneLinksB},
        {"tools/Shared.h", "#pragma once\n#include \"libb/b.h\"\n"},
        {"tools/one.cpp", c.oneCpp},
        {"scripts/check-layers", vmtest::readWholeFile(CHECK_LAYERS_SCRIPT)},
    };
    for (const auto& [name, text] : files)
        dir.put(name, text);
    const vmtest::RunResult r =
        vmtest::runProgram("/usr/bin/perl", {(dir / "scripts/check-layers").string()}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Trees, CheckLayers, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
