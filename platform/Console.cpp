#include "platform/Console.h"

#include <iostream>
#include <mutex>

namespace {

void defaultSink(ConsoleStream stream, const std::string& text, ConsoleEnd end)
{
    std::ostream& out = stream == ConsoleStream::out ? std::cout : std::cerr;
    if (end == ConsoleEnd::plain) {
        out << text << '\n';
        return;
    }
    if (end == ConsoleEnd::none) {
        out << text;
        return;
    }
    // Line by line, each with std::endl, as the messages were written before they had one text.
    std::string::size_type from = 0;
    for (std::string::size_type nl; (nl = text.find('\n', from)) != std::string::npos;
         from = nl + 1)
        out.write(text.data() + from, std::streamsize(nl - from)) << std::endl;
    out.write(text.data() + from, std::streamsize(text.size() - from)) << std::endl;
}

ConsoleSink g_sink;

}  // namespace

void writeConsoleLineUnlocked(ConsoleStream stream, const std::string& text, ConsoleEnd end)
{
    if (g_sink)
        g_sink(stream, text, end);
    else
        defaultSink(stream, text, end);
}

void writeConsoleLine(ConsoleStream stream, const std::string& text, ConsoleEnd end)
{
    std::lock_guard<std::mutex> lock(consoleMutex);
    writeConsoleLineUnlocked(stream, text, end);
}

ConsoleSink setConsoleSink(ConsoleSink sink)
{
    ConsoleSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}
