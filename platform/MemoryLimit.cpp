#include "platform/MemoryLimit.h"

#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

std::size_t addressSpaceLimit() noexcept
{
#if defined(__linux__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    if (limit.rlim_cur > std::numeric_limits<std::size_t>::max())
        return 0;
    // A limit of 0 bytes would read as none; no process runs under it anyway.
    return limit.rlim_cur == 0 ? 1 : std::size_t(limit.rlim_cur);
#else
    return 0;
#endif
}

std::size_t statusVmSizeBytes(std::string_view status) noexcept
{
    constexpr std::string_view key = "VmSize:";
    std::size_t at = 0;
    while (at < status.size() && status.compare(at, key.size(), key) != 0) {
        const std::size_t line = status.find('\n', at);
        if (line == std::string_view::npos)
            return 0;
        at = line + 1;
    }
    if (at >= status.size())
        return 0;
    at += key.size();
    while (at < status.size() && (status[at] == ' ' || status[at] == '\t'))
        ++at;
    std::uint64_t kib = 0;
    bool digits = false;
    for (; at < status.size() && status[at] >= '0' && status[at] <= '9'; ++at) {
        if (kib > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            return 0;
        kib = kib * 10 + std::uint64_t(status[at] - '0');
        digits = true;
    }
    if (!digits || kib > std::numeric_limits<std::size_t>::max() / 1024)
        return 0;
    return std::size_t(kib) * 1024;
}

std::size_t addressSpaceInUse() noexcept
{
#if defined(__linux__)
    // Read with plain calls into a buffer of its own: the caller may be short of memory.
    char text[8192];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t size = 0;
    while (size < sizeof text) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n <= 0)
            break;
        size += std::size_t(n);
    }
    ::close(fd);
    std::size_t mapped = statusVmSizeBytes(std::string_view(text, size));
#ifdef __GLIBC__
    // Freed memory stays in the heap (nothing is trimmed) and serves the next requests: it is
    // mapped, but not taken.
    const std::size_t heapFree = mallinfo2().fordblks;
    mapped = mapped > heapFree ? mapped - heapFree : 0;
#endif
    return mapped;
#else
    return 0;
#endif
}
