#include "app/ReplaceFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

namespace {

std::atomic<unsigned> tempCounter{0};

// Removes the temporary file unless it was handed over to its final name.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& finalPath)
    {
        // Exclusive creation: never take over a file someone else is writing. Several tries in case
        // a name of an earlier, killed run is still lying around.
        for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
            path_ =
                finalPath + "." + toString(processId()) + "-" + toString(tempCounter++) + ".part";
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

}  // namespace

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
