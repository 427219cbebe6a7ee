#pragma once
// Console messages of one thread held back and written later, or dropped.

#include <string>
#include <vector>

#include "platform/Console.h"

// Holds back the messages the calling thread writes while it is active, so that work started
// before it is known whether its output is wanted (an image decoded while the run is still being
// prepared) prints nothing out of order: release writes them afterwards, in their order, each
// whole under consoleMutex; discard drops them. Messages of other threads pass as before.
// Holds nothing when made inactive; one active hold per thread at a time. The destructor
// releases what is still held.
class ConsoleHold {
public:
    explicit ConsoleHold(bool active = true);
    ~ConsoleHold();
    ConsoleHold(const ConsoleHold&) = delete;
    ConsoleHold& operator=(const ConsoleHold&) = delete;

    // Writes the held messages and stops holding. The caller must not hold consoleMutex.
    void release();
    // Drops the held messages and stops holding.
    void discard() noexcept;

    struct Message {
        ConsoleStream stream;
        std::string text;
        ConsoleEnd end;
    };

private:
    bool active_;
    std::vector<Message> held_;
};
