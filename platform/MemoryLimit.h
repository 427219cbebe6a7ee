#pragma once
// What an address-space limit (ulimit -v, RLIMIT_AS) leaves the process: the limit, and the
// address space the process holds that a new allocation cannot take. Each call asks the system
// afresh. Where the system has no such limit, or it cannot be read, there is none (0).

#include <cstddef>
#include <string_view>

// The process's address-space limit in bytes; 0 when there is none.
std::size_t addressSpaceLimit() noexcept;

// The address space the process maps now (VmSize in /proc/self/status) less the bytes its C heap
// holds free for reuse; 0 when the mapped size cannot be read.
std::size_t addressSpaceInUse() noexcept;

// The VmSize line of a /proc/<pid>/status text, in bytes; 0 when it has none.
std::size_t statusVmSizeBytes(std::string_view status) noexcept;
