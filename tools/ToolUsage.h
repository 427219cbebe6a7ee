#pragma once
// What every tool does with its command line, as command-line tools are expected to: each option
// is taken with one dash or two alike ("-out" as "--out", "--generate" as "-generate"), and an
// option given twice is refused when it takes a value and taken when it does not; -help,
// --help, -h or --h anywhere prints the usage on standard output (exit code 0); a wrong or
// missing argument prints the reason and the usage's synopsis on standard error (exit code 1).
// A word of the command line that a message echoes goes through platform/PrintableBytes.h
// (quotedBytes, shownBytes; a file's path whole through printableBytes), so that no word acts on
// the terminal. Also the filter that keeps memory addresses, which some library messages carry,
// out of what a tool prints.

#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PrintableBytes.h"

namespace vmtools {

// The name of an option word: the word without its one or two leading dashes ("-out" and "--out"
// both give "out"); "" for a word that is no option (no dash, "-", "--", three dashes).
inline std::string_view optionName(std::string_view word)
{
    const std::size_t dashes = word.starts_with("--") ? 2 : word.starts_with('-') ? 1 : 0;
    if (dashes == 0 || word.size() == dashes || word[dashes] == '-')
        return {};
    return word.substr(dashes);
}

// One option of a tool, spelled as its usage spells it ("-generate", "--out"), and whether the
// word after it is its value. Each tool lists its options once, in an array of these (or of a
// record of its own with these two members and more), which spelledArguments and the tool's
// parsing (through findOption) both read.
struct Option {
    std::string_view spelling;
    bool takesValue = false;
};

// The words after the program name, each of the options given with one dash or two written as
// the tool spells it, so that the tool reads one spelling only. The value after an option that
// takes one, and every other word, stay as they are.
template <class OptionList>
std::vector<std::string> spelledArguments(int argc, char** argv, const OptionList& options)
{
    std::vector<std::string> words;
    for (int k = 1; k < argc; ++k) {
        words.emplace_back(argv[k]);
        const std::string_view name = optionName(words.back());
        for (const auto& option : options) {
            if (name.empty() || optionName(option.spelling) != name)
                continue;
            words.back() = option.spelling;
            if (option.takesValue && k + 1 < argc)
                words.emplace_back(argv[++k]);
            break;
        }
    }
    return words;
}

// The entry of options that a word spelledArguments gave is (in the usage's spelling); null for a
// word that is none of them.
template <class OptionList>
auto findOption(const OptionList& options, std::string_view word) -> decltype(&*std::begin(options))
{
    for (const auto& option : options)
        if (option.spelling == word)
            return &option;
    return nullptr;
}

// The reason the words cannot be taken when an option that takes a value is given twice
// ("--out given twice": which of the two values was meant would be a guess); "" when none is. An
// option without a value may be given again: it asks for the same thing twice. Every tool checks
// this before it reads its options, so that all of them treat a repeated option alike.
template <class OptionList>
std::string givenTwice(const std::vector<std::string>& words, const OptionList& options)
{
    std::vector<std::string_view> seen;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto* option = findOption(options, words[k]);
        if (!option || !option->takesValue)
            continue;
        for (const std::string_view earlier : seen)
            if (earlier == option->spelling)
                return std::string(option->spelling) + " given twice";
        seen.push_back(option->spelling);
        ++k;  // the value, which is no option whatever it looks like
    }
    return std::string();
}

// The words of a tool whose one option takes no value: whether the option is given (anywhere,
// once or more), and the other words, which name files. A word that starts with '-' and is not
// the option is refused: `refused` then says so.
struct SwitchAndFiles {
    bool given = false;
    std::vector<std::string> files;
    std::string refused;
};

inline SwitchAndFiles switchAndFiles(const std::vector<std::string>& words, std::string_view option)
{
    SwitchAndFiles out;
    for (const std::string& word : words) {
        if (word == option)
            out.given = true;
        else if (word.starts_with('-') && out.refused.empty())
            out.refused = "unknown option " + shownBytes(word);
        else
            out.files.push_back(word);
    }
    return out;
}

inline bool asksForHelp(int argc, char** argv)
{
    for (int k = 1; k < argc; ++k) {
        const std::string_view name = optionName(argv[k]);
        if (name == "help" || name == "h")
            return true;
    }
    return false;
}

inline int showUsage(std::string_view usage)
{
    std::cout << usage << std::flush;
    return std::cout ? 0 : 1;
}

// The synopsis of a usage text: its first lines, up to the first that starts neither with
// "usage:" nor with a blank.
inline std::string synopsisOf(std::string_view usage)
{
    std::size_t end = 0;
    while (end < usage.size() && (usage.compare(end, 6, "usage:") == 0 || usage[end] == ' ')) {
        const std::size_t eol = usage.find('\n', end);
        end = eol == std::string_view::npos ? usage.size() : eol + 1;
    }
    return std::string(usage.substr(0, end));
}

// What a wrong or missing argument prints on standard error: why (may be empty) after the
// program's name, the synopsis and where the whole usage is; the exit code to return.
inline std::string usageErrorText(std::string_view program, std::string_view why,
                                  std::string_view usage)
{
    std::string text;
    if (!why.empty())
        text.append(program).append(": ").append(why).append("\n");
    text += synopsisOf(usage);
    text.append(program).append(" -help says what each argument is\n");
    return text;
}

inline int usageError(std::string_view program, std::string_view why, std::string_view usage)
{
    std::cerr << usageErrorText(program, why, usage) << std::flush;
    return 1;
}

// Runs work with standard error (the C++ stream) caught, then writes each line it wrote there
// through edit, which may change the line or return false to drop it. Work runs on this thread;
// library code writes std::cerr under the console lock, so nothing else writes it meanwhile.
inline bool filteringStandardError(const std::function<bool()>& work,
                                   const std::function<bool(std::string&)>& edit)
{
    std::ostringstream caught;
    std::streambuf* const saved = std::cerr.rdbuf(caught.rdbuf());
    bool ok = false;
    try {
        ok = work();
    } catch (...) {
        std::cerr.rdbuf(saved);
        throw;
    }
    std::cerr.rdbuf(saved);
    std::istringstream lines(caught.str());
    std::string line;
    while (std::getline(lines, line))
        if (edit(line))
            std::cerr << line << "\n";
    std::cerr << std::flush;
    return ok;
}

// "the 1 "T" line above names" / "the 3 "T" lines above name": the start of a note on the lines.
inline std::string linesAbove(std::size_t count, std::string_view text, std::string_view verb)
{
    std::string s = "the " + std::to_string(count) + " \"" + std::string(text) + "\" line";
    s += count == 1 ? " above " : "s above ";
    s.append(verb);
    if (count != 1)
        s.resize(s.size() - 1);  // "names" -> "name"
    return s;
}

// Loads a surface file through work with the readers' lines caught, then says once, after those
// lines, what the lines it writes for every material use (OBJ) and every facet it cannot join to
// its neighbours (STL) mean, with their count and the file.
inline bool loadExplained(std::string_view program, const std::string& path,
                          const std::function<bool()>& work)
{
    std::size_t materials = 0, nonManifold = 0;
    const bool ok = filteringStandardError(work, [&](std::string& line) {
        if (line.rfind("OBJ usemtl statement - ", 0) == 0)
            ++materials;
        else if (line.rfind("non-manifold edge", 0) == 0)
            ++nonManifold;
        return true;
    });
    const std::string where = std::string(program) + ": " + printableBytes(path) + ": ";
    if (materials != 0)
        std::cerr << where << linesAbove(materials, "OBJ usemtl statement", "names")
                  << " the material whose texture image the faces after it take\n";
    if (nonManifold != 0)
        std::cerr << where << linesAbove(nonManifold, "non-manifold edge", "marks")
                  << " a facet that does not join its neighbour along an edge (the two run the "
                     "edge the same way, or more facets share it, as counted in brackets): the "
                     "facet starts a separate piece of the surface, with points of its own\n";
    std::cerr << std::flush;
    return ok;
}

}  // namespace vmtools
