#pragma once
// A second user racing a run for the files and folders it makes, at the worst moment and every
// time. The kernel holds the run at the first open of each new name in the folders watched
// (fanotify's permission events, root only), which is where a file is created or a folder just
// made is opened; while it waits, the other user takes that name: a file is moved into the other
// user's own folder and a symbolic link to a file of the runner's takes its place; a folder is
// renamed away and a folder of the other user's, mode 0777, takes its place (watched in turn, so
// that what the run makes in it is taken the same way). Only then does the run's open return. So
// a run that later reaches a name it made again, by that name, always meets the other user's
// link or folder: no race is lost to a fast or slow machine.
//
// The other user acts from a thread of this process whose file-system ids are theirs
// (setfsuid(2): the capabilities that pass permission checks go with a root fsuid, and this
// thread alone changes), so that what it makes is theirs and what it may do is what they may.

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RunAs.h"

namespace vmtest {

// What the other user did: the name taken, whether it was a folder, where the run's own file or
// folder went, and whether the run had made it inside a folder of the other user's (reached by a
// name that no longer led to the run's own folder).
struct TakenName {
    std::string path;
    bool folder = false;
    std::string movedTo;
    bool inTheirFolder = false;
};

class SecondUserRace {
public:
    using Key = std::pair<dev_t, ino_t>;

    // other: the user who races; stash: a folder of theirs, on the file system of the run's
    // folders, that the run's files are moved into; bait: the file the links lead to.
    SecondUserRace(const PlainUser& other, std::filesystem::path stash, std::filesystem::path bait)
        : other_(other), stash_(std::move(stash)), bait_(std::move(bait))
    {}
    ~SecondUserRace() { stop(); }
    SecondUserRace(const SecondUserRace&) = delete;
    SecondUserRace& operator=(const SecondUserRace&) = delete;

    // Why no race can be held here (not root, no second user, no permission events); empty
    // when it can.
    static std::string problem()
    {
        if (::geteuid() != 0)
            return "only root can hold another process at its opens (fanotify)";
        const PlainUser user = plainUser();
        if (!user.switches)
            return user.why;
        const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd < 0)
            return std::string("fanotify's permission events are not available: ") +
                   std::strerror(errno);
        ::close(fd);
        return std::string();
    }

    // Watches each of folders (not the folders below them) and starts the other user's thread;
    // false with why when it cannot.
    bool start(const std::vector<std::filesystem::path>& folders, std::string& why)
    {
        fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fan_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            why = std::string("fanotify_init: ") + std::strerror(errno);
            return false;
        }
        for (const std::filesystem::path& folder : folders)
            if (!watch(folder)) {
                why = "cannot watch " + folder.string() + ": " + std::strerror(errno);
                return false;
            }
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // Ends the thread and the watch; every open still held goes on.
    void stop()
    {
        if (thread_.joinable()) {
            const char c = 0;
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
        }
        for (int* fd : {&fan_, &stop_[0], &stop_[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    std::vector<TakenName> taken() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }
    // The folders the other user put in the run's way, wherever they are now.
    std::set<Key> planted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return planted_;
    }
    // What the other user tried and could not do (a race that did not happen as meant).
    std::vector<std::string> failures() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }

private:
    // The calling thread's file-system ids set to the other user's for the life of the object.
    class ActingAsOther {
    public:
        explicit ActingAsOther(const PlainUser& u)
        {
            ::setfsgid(u.gid);
            ::setfsuid(u.uid);
        }
        ~ActingAsOther()
        {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    };

    bool watch(const std::filesystem::path& folder)
    {
        return ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD | FAN_ONDIR,
                               AT_FDCWD, folder.c_str()) == 0;
    }

    static Key keyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

    void failed(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back(what + ": " + std::strerror(errno));
    }

    // The other user takes path, which the run has just made: its own file or folder goes, theirs
    // comes.
    void takeName(const std::filesystem::path& path, bool folder, bool inTheirFolder)
    {
        TakenName t{path.string(), folder, std::string(), inTheirFolder};
        {
            const ActingAsOther other(other_);
            if (::setfsuid(uid_t(-1)) != int(other_.uid)) {
                failed("acting as uid " + std::to_string(other_.uid));
                return;
            }
            // A folder can move within its own folder only: moving it elsewhere would change its
            // "..", which takes write permission on the folder itself.
            t.movedTo = folder
                            ? (path.parent_path() / (".taken-" + std::to_string(serial_))).string()
                            : (stash_ / std::to_string(serial_)).string();
            ++serial_;
            if (::rename(path.c_str(), t.movedTo.c_str()) != 0) {
                failed("the other user's rename of " + t.path);
                return;
            }
            if (folder ? ::mkdir(path.c_str(), 0777) != 0 || ::chmod(path.c_str(), 0777) != 0
                       : ::symlink(bait_.c_str(), path.c_str()) != 0) {
                failed("the other user's replacement of " + t.path);
                return;
            }
        }
        struct stat st {};
        if (folder && (::stat(path.c_str(), &st) != 0 || !watch(path))) {
            failed("watching the other user's folder " + t.path);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (folder) {
            planted_.insert(keyOf(st));
            seen_.insert(keyOf(st));
        }
        taken_.push_back(t);
    }

    // Whether an open of path (of the file st) by another process is the first of a name the run
    // made: a temporary name (".vm-..."), or any name in a folder of the other user's (inTheirs).
    bool madeByTheRun(const std::filesystem::path& path, const struct stat& st, bool& inTheirs)
    {
        if (!seen_.insert(keyOf(st)).second)
            return false;
        struct stat parent {};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inTheirs =
                ::stat(path.parent_path().c_str(), &parent) == 0 && planted_.count(keyOf(parent));
        }
        return inTheirs || path.filename().string().rfind(".vm-", 0) == 0;
    }

    void serve()
    {
        // No supplementary group of root's for the other user (this thread only: the raw call).
        ::syscall(SYS_setgroups, 0, nullptr);
        alignas(fanotify_event_metadata) char buffer[8192];
        for (;;) {
            pollfd fds[2] = {{fan_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            const ssize_t got = ::read(fan_, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                struct stat st {};
                char shown[64], target[4096];
                std::snprintf(shown, sizeof shown, "/proc/self/fd/%d", event->fd);
                const ssize_t length = ::readlink(shown, target, sizeof target - 1);
                if (event->pid != ::getpid() && length > 0 && ::fstat(event->fd, &st) == 0) {
                    target[length] = '\0';
                    bool inTheirs = false;
                    if (madeByTheRun(target, st, inTheirs))
                        takeName(target, S_ISDIR(st.st_mode), inTheirs);
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(fan_, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    PlainUser other_;
    std::filesystem::path stash_, bait_;
    int fan_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    unsigned serial_ = 0;
    std::set<Key> seen_;  // the serving thread's own
    mutable std::mutex mutex_;
    std::vector<TakenName> taken_;
    std::set<Key> planted_;
    std::vector<std::string> failures_;
};

}  // namespace vmtest
