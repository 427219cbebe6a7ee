#pragma once
// Console messages caught through the replaceable sink, each with whether consoleMutex was held
// while it was written.

#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Process.h"

namespace vmtest {

struct CapturedMessage {
    ConsoleStream stream;
    std::string text;
    ConsoleEnd end;
    bool locked;  // consoleMutex was held (by someone) while the sink ran

    bool operator==(const CapturedMessage&) const = default;
};

inline void PrintTo(const CapturedMessage& m, std::ostream* out)
{
    *out << (m.stream == ConsoleStream::out ? "out" : "err") << " \"" << m.text << "\" end "
         << int(m.end) << (m.locked ? " locked" : " unlocked");
}

// Whether another thread finds consoleMutex taken; asked from a thread of its own because
// try_lock on a mutex the caller holds is undefined.
inline bool consoleLockIsHeld()
{
    return std::async(std::launch::async,
                      [] {
                          if (!consoleMutex.try_lock())
                              return true;
                          consoleMutex.unlock();
                          return false;
                      })
        .get();
}

// Records every console message written during its lifetime instead of printing it.
class ConsoleRecorder {
public:
    std::vector<CapturedMessage> messages;

private:
    ScopedConsoleSink sink_{[this](ConsoleStream s, const std::string& text, ConsoleEnd end) {
        messages.push_back({s, text, end, consoleLockIsHeld()});
    }};
};

}  // namespace vmtest
