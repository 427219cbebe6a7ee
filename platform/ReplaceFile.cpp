#include "platform/ReplaceFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/FileUtil.h"
#include "platform/Process.h"

namespace {

// The folder part of path, up to and including its last '/' (empty for a bare name): where the
// system puts the file, so that the final rename stays within one folder.
std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A short name of its own for each try: the final name may already be as long as a file name
// can be, so nothing is appended to it. Process id, a counter and a random number keep the
// names of concurrent writers and of earlier runs apart.
std::string temporaryName(const std::string& folder)
{
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random(std::random_device{}());
    const std::uint64_t mixed =
        random() ^ (std::uint64_t(processId()) << 32) ^ counter.fetch_add(1);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (std::uint64_t v = mixed; suffix.size() < 12; v /= 36)
        suffix += digits[v % 36];
    return folder + ".vm-" + suffix + ".part";
}

// Removes the temporary file unless it was handed over to its final name.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& finalPath)
    {
        // Exclusive creation: never take over a file someone else is writing. Several tries in case
        // a name is taken already.
        const std::string folder = folderPart(finalPath);
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            path_ = temporaryName(folder);
            file_ = fopen_utf8(path_, "wbx");
            if (!file_ && errno != EEXIST)
                break;
        }
        if (!file_)
            path_.clear();
    }
    ~TemporaryFile()
    {
        if (file_)
            std::fclose(file_);
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* file() const { return file_; }
    // Closes the stream; false when its last writes or the close failed.
    bool close()
    {
        std::FILE* f = file_;
        file_ = nullptr;
        const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
        return std::fclose(f) == 0 && flushed;
    }
    // Gives the file its final name; afterwards it is no longer removed here.
    bool moveTo(const std::string& finalPath)
    {
        if (std::rename(path_.c_str(), finalPath.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// A file at path that this process may not write stays as it is, as a plain save would have
// failed to open it. (A rename would replace it regardless of its own permissions.)
bool mayReplace(const std::string& path)
{
    std::FILE* existing = fopen_utf8(path, "rb");
    if (!existing)
        return true;  // nothing there, a directory (the rename fails), or unreadable
    std::fclose(existing);
    std::FILE* forWriting = fopen_utf8(path, "r+b");  // opens without changing the file
    if (!forWriting)
        return false;
    std::fclose(forWriting);
    return true;
}

// The earlier file under a final name, kept under a temporary name until every file of the set
// has moved. A second link leaves the final name in place, so the replacing rename stays atomic;
// where links are not available the file itself moves aside.
struct Replaced {
    std::string finalPath;
    std::string backup;  // empty: nothing was there
};

bool keepAside(const std::string& finalPath, std::string& backup)
{
    backup.clear();
    struct stat st;
    if (::lstat(finalPath.c_str(), &st) != 0)
        return errno == ENOENT;
    const std::string folder = folderPart(finalPath);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = temporaryName(folder);
        if (::link(finalPath.c_str(), name.c_str()) == 0) {
            backup = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (::lstat(name.c_str(), &st) == 0 || std::rename(finalPath.c_str(), name.c_str()) != 0)
            return false;
        backup = name;
        return true;
    }
    return false;
}

// Puts the earlier file back under its final name, or removes the new one where there was none.
void putBack(const Replaced& r)
{
    if (r.backup.empty())
        std::remove(r.finalPath.c_str());
    else
        std::rename(r.backup.c_str(), r.finalPath.c_str());
}

}  // namespace

bool replaceFilesTogether(const std::vector<std::pair<std::string, std::string>>& moves,
                          std::size_t& failedAt)
{
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (isDirectory(moves[i].second) || !mayReplace(moves[i].second)) {
            failedAt = i;
            return false;
        }
    }
    std::vector<Replaced> done;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [temp, finalPath] = moves[i];
        Replaced r{finalPath, std::string()};
        const bool aside = keepAside(finalPath, r.backup);
        if (!aside || std::rename(temp.c_str(), finalPath.c_str()) != 0) {
            // A file moved aside (no link) goes back first; a linked one is still in place.
            if (aside && !r.backup.empty() && ::access(finalPath.c_str(), F_OK) != 0)
                std::rename(r.backup.c_str(), finalPath.c_str());
            else if (aside && !r.backup.empty())
                std::remove(r.backup.c_str());
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                putBack(*it);
            failedAt = i;
            return false;
        }
        done.push_back(std::move(r));
    }
    for (const Replaced& r : done)
        if (!r.backup.empty())
            std::remove(r.backup.c_str());
    return true;
}

bool writeFileReplacing(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    TemporaryFile temp(path);
    if (!temp.file())
        return false;
    if (!write(temp.file()))
        return false;
    if (!temp.close())
        return false;
    if (!mayReplace(path))
        return false;
    return temp.moveTo(path);
}
