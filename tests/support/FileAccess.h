#pragma once
// What a file lets whom do: its POSIX ACL (through the acl package's setfacl and getfacl, so that
// the tests read it as a user does), its user.* extended attributes, its append-only and
// immutable flags, and, as root, whether a given user of given groups may open it, tried in a
// child that has become that user.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace vmtest {

inline const char* const kSetfacl = "/usr/bin/setfacl";
inline const char* const kGetfacl = "/usr/bin/getfacl";

// setfacl with args, then path; false when it refused.
inline bool setfacl(const std::vector<std::string>& args, const std::filesystem::path& path)
{
    std::vector<std::string> all = args;
    all.push_back(path.string());
    return runProgram(kSetfacl, all, path.has_parent_path() ? path.parent_path() : ".").exitCode ==
           0;
}

// The ACL of path as getfacl shows it without its header, ids as numbers (the mode's three
// entries alone where the file has no ACL of its own; with default ACL entries for a folder).
inline std::string aclOf(const std::filesystem::path& path)
{
    return runProgram(kGetfacl, {"-c", "-n", path.string()}, path.parent_path()).out;
}

// The value of the extended attribute name of path, "(none)" where it has none.
inline std::string attributeOf(const std::filesystem::path& path, const std::string& name)
{
    char value[256];
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
    return got < 0 ? std::string("(none)") : std::string(value, std::size_t(got));
}

inline bool setAttribute(const std::filesystem::path& path, const std::string& name,
                         const std::string& value)
{
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Why ACLs and user.* attributes cannot be tried in folder, for a skip message; empty when they
// can (the tools are there and its file system keeps both).
inline std::string aclProblem(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    if (!fs::exists(kSetfacl) || !fs::exists(kGetfacl))
        return "setfacl and getfacl are not installed (Debian package acl)";
    const fs::path probe = folder / ".acl-probe";
    {
        std::ofstream(probe) << "x";
    }
    std::string problem;
    if (!setfacl({"-m", "u:4003:r"}, probe))
        problem = "the file system of " + folder.string() + " keeps no POSIX ACLs";
    else if (!setAttribute(probe, "user.probe", "1"))
        problem = "the file system of " + folder.string() + " keeps no user.* attributes (" +
                  std::strerror(errno) + ")";
    fs::remove(probe);
    return problem;
}

// A user with one group, as the access checks take them.
// One of the flags chattr sets (FS_APPEND_FL: +a, FS_IMMUTABLE_FL: +i) on a folder for the life of
// this object, taken off again at its end. Setting one needs root (CAP_LINUX_IMMUTABLE) and a
// file system that keeps such flags: problem() says why it could not be set, empty when it is.
class FolderFlag {
public:
    FolderFlag(const std::filesystem::path& folder, int flag) : flag_(flag)
    {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            problem_ = std::string("its flags cannot be read: ") + std::strerror(errno);
            return;
        }
        flags |= flag_;
        if (::ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0)
            problem_ = std::string("the flag cannot be set: ") + std::strerror(errno);
    }
    ~FolderFlag()
    {
        int flags = 0;
        if (problem_.empty() && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~flag_;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderFlag(const FolderFlag&) = delete;
    FolderFlag& operator=(const FolderFlag&) = delete;
    const std::string& problem() const { return problem_; }

private:
    int flag_;
    int fd_ = -1;
    std::string problem_;
};

struct Principal {
    const char* who;  // for messages
    uid_t uid;
    gid_t gid;
};

// Whether principal may open path with flags (O_RDONLY, O_WRONLY), tried in a child that has
// become that user with that group alone. Root only; false when the child could not switch.
inline bool mayOpen(const Principal& p, const std::filesystem::path& path, int flags)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (::setgroups(1, &p.gid) != 0 || ::setgid(p.gid) != 0 || ::setuid(p.uid) != 0)
            ::_exit(2);
        const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What each principal may do with path: "r", "w", "rw" or "-", one word each.
inline std::vector<std::string> accessOf(const std::vector<Principal>& principals,
                                         const std::filesystem::path& path)
{
    std::vector<std::string> out;
    for (const Principal& p : principals) {
        std::string a;
        if (mayOpen(p, path, O_RDONLY))
            a += 'r';
        if (mayOpen(p, path, O_WRONLY))
            a += 'w';
        out.push_back(a.empty() ? "-" : a);
    }
    return out;
}

// Whether every principal may do no more with the file now than before ("rw" then "r" is
// fewer; "r" then "w" is more).
inline bool noneMayDoMore(const std::vector<std::string>& before,
                          const std::vector<std::string>& now)
{
    for (std::size_t i = 0; i < before.size() && i < now.size(); ++i)
        for (const char c : now[i])
            if (c != '-' && before[i].find(c) == std::string::npos)
                return false;
    return before.size() == now.size();
}

}  // namespace vmtest
