#pragma once
// The usage text a tool prints for -help, read from the tool itself, so that the tables of its
// argument errors say "the reason, then the usage" without copying the usage text.

#include <filesystem>
#include <map>
#include <string>

#include "ProgramCase.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "ToolUsage.h"

namespace vmtest {

inline const std::string& usageOf(const std::string& program)
{
    static std::map<std::string, std::string> known;
    auto it = known.find(program);
    if (it == known.end()) {
        ScratchDir dir;
        it = known.emplace(program, runProgram(program, {"-help"}, dir.path()).out).first;
    }
    return it->second;
}

// The case with "<usage>" in its expected standard output replaced by the program's usage text,
// and in its expected standard error by what an argument error prints after its reason.
inline ProgramCase withUsage(const std::string& program, ProgramCase c)
{
    const std::string& usage = usageOf(program);
    const std::string name = std::filesystem::path(program).filename().string();
    const std::string token = "<usage>";
    const std::string errorText = vmtools::usageErrorText(name, "", usage);
    for (auto [text, with] : {std::pair{&c.out, &usage}, std::pair{&c.err, &errorText}})
        for (std::size_t at = text->find(token); at != std::string::npos;
             at = text->find(token, at + with->size()))
            text->replace(at, token.size(), *with);
    return c;
}

}  // namespace vmtest
