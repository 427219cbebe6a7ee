#pragma once
// The processors a program run as a process may be held to (with taskset), for runs whose
// outcome depends on how many images go at once.

#include <sched.h>

#include <string>

namespace vmtest {

// The first n processors this process may use, as taskset's -c takes them ("0,1"); empty when it
// may use fewer.
inline std::string allowedProcessors(int n)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "";
    std::string cpus;
    int found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < n; ++c)
        if (CPU_ISSET(c, &set))
            cpus += (found++ ? "," : "") + std::to_string(c);
    return found == n ? cpus : "";
}

}  // namespace vmtest
