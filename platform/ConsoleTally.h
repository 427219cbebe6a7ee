#pragma once
// Console lines of one kind counted instead of repeated. A hostile or broken file can make a
// reader warn once per record, millions of times; while a ConsoleTally is active on a thread,
// the lines written through writeTalliedLine are kept once per kind with their count, and written
// one line per kind, in the order the kinds first came, when the tally ends or before any other
// console line of the thread (so that lines keep their order).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Console.h"

class ConsoleTally {
public:
    // Active unless the thread has an active tally already, which then counts for both.
    ConsoleTally();
    // Writes one line per kind counted (see writeTalliedLine).
    ~ConsoleTally();
    ConsoleTally(const ConsoleTally&) = delete;
    ConsoleTally& operator=(const ConsoleTally&) = delete;

    struct Kind {
        std::string key;
        ConsoleStream stream;
        std::string text;  // the first line of the kind
        ConsoleEnd end;
        std::uint64_t count;
    };

private:
    bool active_;
    std::vector<Kind> kinds_;
};

// Writes text at once, or counts it as a line of kind while the thread's tally is active. A kind
// that came once is written as its line was; one that came n times as its first line followed by
// " (n times)" when that line is the kind's text itself, else by " (and n - 1 more like it)"
// (the first line names its own element: a triangle, an edge).
void writeTalliedLine(ConsoleStream stream, const std::string& kind, const std::string& text,
                      ConsoleEnd end = ConsoleEnd::flush);
// Writes what the thread's tally has counted so far (nothing without one); the console calls it
// before each other line, locked telling whether the caller holds consoleMutex already.
void writeTalliedLinesSoFar(bool locked);
inline void writeTalliedLine(ConsoleStream stream, const std::string& text,
                             ConsoleEnd end = ConsoleEnd::flush)
{
    writeTalliedLine(stream, text, text, end);
}
