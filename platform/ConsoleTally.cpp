#include "platform/ConsoleTally.h"

namespace {

// The kinds of the calling thread's active tally; null while none is.
thread_local std::vector<ConsoleTally::Kind>* t_kinds = nullptr;

std::string summaryOf(const ConsoleTally::Kind& k)
{
    if (k.count == 1)
        return k.text;
    if (k.text == k.key)
        return k.text + " (" + std::to_string(k.count) + " times)";
    return k.text + " (and " + std::to_string(k.count - 1) + " more like it)";
}

}  // namespace

ConsoleTally::ConsoleTally() : active_(t_kinds == nullptr)
{
    if (active_)
        t_kinds = &kinds_;
}

ConsoleTally::~ConsoleTally()
{
    if (!active_)
        return;
    // A line that cannot be written now is lost rather than thrown from a destructor.
    try {
        writeTalliedLinesSoFar(false);
    } catch (...) {
    }
    t_kinds = nullptr;
}

void writeTalliedLine(ConsoleStream stream, const std::string& kind, const std::string& text,
                      ConsoleEnd end)
{
    if (t_kinds == nullptr) {
        writeConsoleLine(stream, text, end);
        return;
    }
    // A handful of kinds at most: the search costs less than a map would.
    for (ConsoleTally::Kind& k : *t_kinds) {
        if (k.key == kind && k.stream == stream) {
            ++k.count;
            return;
        }
    }
    t_kinds->push_back({kind, stream, text, end, 1});
}

void writeTalliedLinesSoFar(bool locked)
{
    if (t_kinds == nullptr || t_kinds->empty())
        return;
    // Taken out first: the lines written here come back through the console, finding none.
    std::vector<ConsoleTally::Kind> kinds;
    kinds.swap(*t_kinds);
    for (const ConsoleTally::Kind& k : kinds) {
        if (locked)
            writeConsoleLineUnlocked(k.stream, summaryOf(k), k.end);
        else
            writeConsoleLine(k.stream, summaryOf(k), k.end);
    }
}
