#pragma once
// Running test code or a built program as a user to whom permission bits apply. Root may write a
// file of mode 000, so as root the child becomes "nobody"; any other user stays itself.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace vmtest {

struct PlainUser {
    bool available = false;
    bool switches = false;  // the child changes to uid/gid (this process is root)
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;  // when not available: the reason, for the skip message
};

// The user the children run as: this one, or "nobody" when this process is root.
inline PlainUser plainUser()
{
    PlainUser user;
    if (::geteuid() != 0) {
        user.available = true;
        user.uid = ::geteuid();
        user.gid = ::getegid();
        return user;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) {
        user.why = "running as root and there is no user \"nobody\" to drop to";
        return user;
    }
    user.available = true;
    user.switches = true;
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    return user;
}

// The id of a process that has ended (a child that exited and was waited for): a leftover's name
// made with it counts as one of a run that has ended.
inline pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Lets everyone into folder and every folder below it, and create files there (a scratch folder
// is made private). Files keep their modes.
inline void openFoldersToEveryone(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory())
            fs::permissions(e.path(), fs::perms::all);
}

// In a child that has become user (when it switches), runs body and ends with its result as the
// exit code; gives that code, or -1 when the child could not switch or ended otherwise.
inline int runAs(const PlainUser& user, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (user.switches &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 126 ? WEXITSTATUS(status) : -1;
}

// runProgram as user: the program runs in cwd, standard input from /dev/null.
inline RunResult runProgramAs(const PlainUser& user, const std::string& program,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, int timeoutSeconds = 60)
{
    ScratchDir capture;
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + program);
    if (pid == 0) {
        if (!redirectChild(outPath, errPath, cwd))
            ::_exit(127);
        if (user.switches &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return waitForProgram(pid, outPath, errPath, timeoutSeconds);
}

}  // namespace vmtest
