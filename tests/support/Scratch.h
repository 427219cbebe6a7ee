#pragma once
// A fresh scratch folder for tests that write files, and whole-file reading.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtest {

inline std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of text, without their line ends.
inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The regular files under root, by their paths relative to it, with their contents.
inline std::map<std::string, std::string> filesUnder(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), root).string()] = readWholeFile(e.path());
    return files;
}

// Every name under root, folders too, that a temporary file or folder of a replacing write has
// (".vm-..."), relative to root.
inline std::vector<std::string> temporariesUnder(const std::filesystem::path& root)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".vm-", 0) == 0)
            found.push_back(std::filesystem::relative(e.path(), root).string());
    return found;
}

// Rewrites a text file with every line that begins with start replaced by line.
inline void replaceLine(const std::filesystem::path& file, const std::string& start,
                        const std::string& line)
{
    std::ifstream in(file);
    std::string text;
    for (std::string l; std::getline(in, l);)
        text += (l.compare(0, start.size(), start) == 0 ? line : l) + "\n";
    in.close();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A fresh folder under the temporary directory, removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vmtest_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
    // The path of rel inside the folder, as text.
    std::string file(const std::string& rel) const { return (path_ / rel).string(); }
    // True while the folder holds nothing.
    bool empty() const { return std::filesystem::is_empty(path_); }

    // A name ending in '/' makes a folder; otherwise a file with the content (parents made).
    void put(const std::string& rel, const std::string& content = std::string()) const
    {
        const std::filesystem::path p = path_ / rel;
        if (!rel.empty() && rel.back() == '/') {
            std::filesystem::create_directories(p);
            return;
        }
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << content;
    }
    bool exists(const std::string& rel) const
    {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path_ / rel, ec));
    }
    std::string read(const std::string& rel) const { return readWholeFile(path_ / rel); }

private:
    std::filesystem::path path_;
};

}  // namespace vmtest
