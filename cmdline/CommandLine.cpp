#include "cmdline/CommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cmdline/LogFile.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

const std::string commonUsageText =
    " [-help | --help | -version | --version | <options>\n"
    "where options are drawn from the following (in any order, but each modifies context for "
    "following):\n"
    "[-l logfile]\n"
    "[-f file]\n"
    "[-D tag]\n"
    "[-Dfile tag]\n"
    "[-ifreadablefile name|-if (readablefile name|defined tag)|-else|-elsif (readablefile "
    "name|defined tag)|-fi]\n"
    "[-cd dir]\n";

namespace {

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The directory part of an argument file's name as "<>" stands for it.
std::string directoryWithSeparator(const std::string& file)
{
    const std::size_t pos = file.find_last_of("/\\");
    return pos == std::string::npos ? std::string("./") : file.substr(0, pos + 1);
}

// The name made absolute now, so that a later -cd does not change what it refers to.
std::string absoluteName(const std::string& file)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(file, ec);
    return ec ? file : p.string();
}

// True when both names reach the same file (also through links).
bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// "; reason given was "<the system's words>"", said after the text of a failed file operation.
// A name that is not UTF-8 reaches no file: the conversion has already said so, and the system's
// words for such a sequence say why.
std::string reasonGiven(int error)
{
    return "; reason given was \"" + systemErrorText(error != 0 ? error : EIO) + "\"";
}

// Calls open (which may throw for a malformed name) and gives the errno it left, or 0.
template <class Open>
int openError(Open open)
{
    errno = 0;
    if (!falseOnMalformedName([&] { return open(), true; }))
        return EILSEQ;
    return errno;
}

}  // namespace

void exitProcess(const std::string& program, int status)
{
    std::cerr.flush();
    std::exit(checkedOutputStatus(program, status));
}

int checkedOutputStatus(const std::string& program, int status)
{
    static std::atomic<bool> checked{false};
    if (checked.exchange(true))
        return status;
    const int error = standardOutputError();
    if (error == 0)
        return status;
    // Past std::cerr, which may be a log file: the console's standard output failed.
    const std::string line = program + ": failed to write standard output; reason given was \"" +
                             systemErrorText(error) + "\"\n";
    writeAllToDescriptor(STDERR_FILENO, line.data(), line.size());
    return status == 0 ? 1 : status;
}

void restoreStreamBuffer(StreamRedirection& redirection)
{
    if (redirection.savedBuffer != nullptr) {
        redirection.stream->flush();
        redirection.stream->rdbuf(redirection.savedBuffer);
        redirection.savedBuffer = nullptr;
    }
    redirection.log.reset();
}

bool readQuotedToken(std::istream& in, std::string& token)
{
    token.clear();
    int c = in.get();
    while (c != std::char_traits<char>::eof() && isSpace(c))
        c = in.get();
    if (c != '"')
        return false;
    for (;;) {
        c = in.get();
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == '"')
            return true;
        token += static_cast<char>(c);
    }
}

CommandLine::CommandLine(const std::string& name_, const std::string& version_,
                         const std::string& usage_, int argc, const char* const* argv)
    : name(name_),
      version(version_),
      programUsage(usage_),
      outRedirect(std::cout),
      errRedirect(std::cerr)
{
    const std::vector<std::string> words = getUtf8Args(argc, argv);
    if (!words.empty())
        args.assign(words.begin() + 1, words.end());
    expanded = std::make_shared<std::vector<std::string>>(args);
    current = expanded.get();
}

CommandLine::CommandLine(const std::string& name_, const std::string& version_,
                         const std::string& usage_, std::vector<std::string>& words)
    : name(name_),
      version(version_),
      programUsage(usage_),
      args(words),
      current(&words),
      outRedirect(std::cout),
      errRedirect(std::cerr)
{}

CommandLine::~CommandLine()
{
    restoreStreamBuffer(errRedirect);
    restoreStreamBuffer(outRedirect);
}

void CommandLine::fail(const std::string& text, int status) const
{
    writeConsoleLine(ConsoleStream::err, consoleText(name, text));
    exitProcess(name, status);
}

void CommandLine::failInConditional(const std::string& text, const std::string& where) const
{
    std::string message = name + text;
    if (!conditionStack.empty())
        message += "\n\t(was in " + where + conditionStack.back().description + ")";
    writeConsoleLine(ConsoleStream::err, message);
    exitProcess(name, 1);
}

void CommandLine::advance(std::int32_t n)
{
    const long long next = static_cast<long long>(index) + n;
    if (next > static_cast<long long>(current->size()))
        usage(2);
    index = static_cast<std::int32_t>(next);
}

void CommandLine::ranOutOfArgs(long long at, const std::string& note) const
{
    std::string text = consoleText(name, ": ran out of args - currently at arg no ", index,
                                   ", looking for arg no ", at,
                                   "\n current line is: ", printableBytes(currentLine()));
    if (!note.empty())
        text += "\n\t(" + note + ")";
    writeConsoleLine(ConsoleStream::err, text);
    exitProcess(name, 2);
}

const std::string& CommandLine::arg(std::int32_t k) const
{
    const long long at = static_cast<long long>(index) + k;
    if (at < 0 || at >= static_cast<long long>(current->size()))
        ranOutOfArgs(at, std::string());
    return (*current)[static_cast<std::size_t>(at)];
}

std::string CommandLine::expandedArg(std::int32_t k) const
{
    return expandArgFilePrefix(arg(k));
}

const std::string& CommandLine::optionValue(const std::string& option)
{
    const std::string name = option.empty() ? arg(0) : option;
    advance(1);
    // Taken as a value, a file's end would leave the file on argFileStack for ever, and an option
    // such as -l would write into a file named after its marker.
    if (atFileEnd(index))
        ranOutOfArgs(index, "the argument file " + printableBytes(argFileStack.back()) +
                                " ends after " + printableBytes(name) + ", which needs a value");
    return arg(0);
}

std::string CommandLine::expandedOptionValue(const std::string& option)
{
    return expandArgFilePrefix(optionValue(option));
}

std::string CommandLine::expandArgFilePrefix(const std::string& word) const
{
    if (word.compare(0, 2, "<>") != 0)
        return word;
    const std::string dir =
        argFileStack.empty() ? std::string() : directoryWithSeparator(argFileStack.back());
    return dir + word.substr(2);
}

std::string CommandLine::currentLine() const
{
    return joinStrings(*current, " ");
}

void CommandLine::usage(int status) const
{
    writeConsoleLine(status == 0 ? ConsoleStream::out : ConsoleStream::err,
                     consoleText(name, commonUsageText, programUsage));
    exitProcess(name, status);
}

void CommandLine::unrecognisedOption() const
{
    fail(": unrecognised option: " + shownBytes(arg(0)), 3);
}

bool CommandLine::processStandardOption()
{
    const std::string word = arg(0);
    if (word == "-help" || word == "-h" || word == "--help")
        usage(args.size() == 1 ? 0 : 1);
    if (word == "-version" || word == "-v" || word == "--version") {
        writeConsoleLine(ConsoleStream::out, consoleText(version));
        exitProcess(name, args.size() == 1 ? 0 : 1);
    }
    if (word == "-l") {
        openLogFile();
        return true;
    }
    if (word == "-f") {
        readArgumentFile();
        return true;
    }
    if (atFileEnd(index)) {
        leaveArgumentFile();
        return true;
    }
    // A file's end is where readArgumentFile put it: the word itself, typed or read from a file,
    // ends nothing.
    if (word == "-endf")
        fail(": unexpected \"-endf\" - giving up", 1);
    if (word == "-D") {
        definitions.insert(optionValue());
        return true;
    }
    if (word == "-Dfile") {
        const std::string file = expandedOptionValue();
        const std::string failed =
            ": failed to read contents of " + printableBytes(file) + " (-Dfile parameter)";
        Vorn::ifstream_utf8 in;
        const int error = openError([&] { in.open(file, std::ios_base::binary); });
        if (!in.is_open())
            fail(failed + reasonGiven(error), 1);
        std::string tag;
        if (!readWithinLimit(in, tag))
            fail(failed + "; reason given was \"it " + beyondLimit(file) + "\"", 1);
        if (in.ioError())
            fail(failed + reasonGiven(in.rdbuf()->error()), 1);
        dropByteOrderMark(tag);  // the content is the tag, the mark is no part of it
        definitions.insert(tag);
        return true;
    }
    if (word == "-if") {
        if (!evalCondition())
            skipFalseArm(0);
        return true;
    }
    if (word == "-ifreadablefile") {
        const std::string written = optionValue();
        const std::string file = expandArgFilePrefix(written);
        const bool value = falseOnMalformedName([&] { return isReadableFile(file); });
        if (!pushCondition(value, "-ifreadablefile " + printableBytes(written)))
            skipFalseArm(0);
        return true;
    }
    if (word == "-elsif" || word == "-else" || word == "-fi") {
        elsifElseOrFi(word);
        return true;
    }
    if (word == "-cd") {
        const std::string dir = expandedOptionValue();
        bool changed = false;
        const int error = openError([&] { changed = changeDirectory(dir); });
        if (!changed)
            fail(": failed to change directory to " + printableBytes(dir) + reasonGiven(error), 1);
        return true;
    }
    return false;
}

void CommandLine::openLogFile()
{
    const std::string file = expandedOptionValue();
    // Opening converts the name, and a malformed name is reported under consoleMutex, which is
    // not recursive: open before the lock is taken.
    auto stream = std::make_unique<Vorn::ofstream_utf8>();
    const int error = openError([&] { stream->open(file, std::ios_base::binary); });
    {
        ConsoleLock lock;
        if (stream->is_open()) {
            // A log that stops taking lines says "errno = <n>" before its own line.
            stream->rdbuf()->sayWriteErrors();
            // What the streams hold goes where they wrote so far (an earlier log, the console).
            std::cout.flush();
            std::cerr.flush();
            if (outRedirect.savedBuffer == nullptr)
                outRedirect.savedBuffer = std::cout.rdbuf();
            if (errRedirect.savedBuffer == nullptr)
                errRedirect.savedBuffer = std::cerr.rdbuf();
            auto log = std::make_shared<LogFile>(std::move(stream), name, file,
                                                 outRedirect.savedBuffer, errRedirect.savedBuffer);
            std::cout.rdbuf(log->buffer(ConsoleStream::out));
            std::cerr.rdbuf(log->buffer(ConsoleStream::err));
            // Neither stream writes into an earlier log file any more, so it may close now.
            outRedirect.log = log;
        } else {
            // Both streams go back to the console before an earlier log is dropped, so that
            // neither keeps writing into a closed file.
            restoreStreamBuffer(errRedirect);
            restoreStreamBuffer(outRedirect);
            writeConsoleLineUnlocked(
                ConsoleStream::err,
                name + ": failed to create log file " + printableBytes(file) + reasonGiven(error));
        }
    }
    if (printBanner) {
        writeConsoleLine(ConsoleStream::out,
                         consoleText(name, " version ", version, "\n", "cmd line as invoked: ",
                                     printableBytes(joinStrings(args, " "))));
    }
    logActive = true;
}

bool CommandLine::readWithinLimit(std::istream& in, std::string& text)
{
    const std::size_t left = kFileBytes - fileBytesRead_;
    text.clear();
    // One byte more than is left tells a file that ends there from one that goes on.
    char chunk[65536];
    while (text.size() <= left && in) {
        const std::size_t want = std::min(sizeof chunk, left + 1 - text.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > left)
        return false;
    fileBytesRead_ += text.size();
    return true;
}

std::string CommandLine::beyondLimit(const std::string& file) const
{
    const std::string most = std::to_string(kFileBytes);
    if (fileBytesRead_ == 0)
        return "goes beyond " + most +
               " bytes, the most the files of -f and -Dfile may hold together";
    // Files read before took part of the room: the total says which files filled it. A file
    // that is not a plain one (a device, a pipe) has no size to add.
    std::error_code ec;
    const std::uintmax_t size = isPlainFile(file) ? std::filesystem::file_size(file, ec) : 0;
    const bool known = !ec && size > kFileBytes - fileBytesRead_;
    const std::string total = known ? std::to_string(fileBytesRead_ + size) : "more than " + most;
    return "takes the files of -f and -Dfile together beyond " + most +
           " bytes, the most they may hold: " + total + " bytes, " +
           std::to_string(fileBytesRead_) + " of them read before it";
}

void CommandLine::readArgumentFile()
{
    const std::string file = expandedOptionValue();
    Vorn::ifstream_utf8 in;
    const int error = openError([&] { in.open(file, std::ios_base::binary); });
    if (!in.is_open())
        fail(": couldn't open argument file: " + printableBytes(file) + reasonGiven(error), 1);
    // A file that is being walked already would insert its own words again without end.
    for (const std::string& walked : argFileIdentities_)
        if (sameFile(file, walked))
            fail(": argument file includes itself: " + printableBytes(file), 1);
    if (argumentFilesRead_ == kArgumentFiles)
        fail(": argument file " + printableBytes(file) + " would be one more than the " +
                 std::to_string(kArgumentFiles) + " argument files a command line may read",
             1);
    ++argumentFilesRead_;
    std::string text;
    if (!readWithinLimit(in, text))
        fail(": argument file " + printableBytes(file) + " " + beyondLimit(file), 1);
    if (in.ioError())
        fail(": read error when reading : " + printableBytes(file) +
                 reasonGiven(in.rdbuf()->error()),
             1);
    argFileStack.push_back(file);
    argFileIdentities_.push_back(absoluteName(file));

    std::istringstream words(text);
    skipByteOrderMark(words);
    const int eof = std::char_traits<char>::eof();
    std::vector<std::string> tokens;
    for (;;) {
        int c = words.get();
        while (c != eof && isSpace(c))
            c = words.get();
        if (c == eof)
            break;
        if (c == '#') {
            // The comment ends with its line, whichever line end the file uses.
            std::string comment;
            readTextLine(words, comment);
            continue;
        }
        std::string token;
        if (c == '"') {
            words.unget();
            if (!readQuotedToken(words, token))
                fail(": mismatched quotes found while reading contents of " + printableBytes(file),
                     1);
        } else {
            token += static_cast<char>(c);
            while ((c = words.peek()) != eof && !isSpace(c))
                token += static_cast<char>(words.get());
        }
        tokens.push_back(std::move(token));
    }
    tokens.push_back("-endf");
    // All at once: the words after the insertion point move along once per file, not per word.
    const std::size_t insertAt = static_cast<std::size_t>(index) + 1;
    current->insert(current->begin() + static_cast<std::ptrdiff_t>(insertAt),
                    std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
    // The words go in before the ends of the files being walked, which move on by as many.
    for (std::size_t& end : argFileEnds_)
        end += tokens.size();
    argFileEnds_.push_back(insertAt + tokens.size() - 1);
}

bool CommandLine::atFileEnd(long long at) const
{
    return !argFileEnds_.empty() && at == static_cast<long long>(argFileEnds_.back());
}

bool CommandLine::evalCondition()
{
    const std::string kind = optionValue();
    const std::string condition = arg(-1) + " " + kind;
    bool value = false;
    if (kind == "readablefile") {
        const std::string file = expandedOptionValue(condition);
        value = falseOnMalformedName([&] { return isReadableFile(file); });
    } else if (kind == "defined") {
        value = definitions.count(optionValue(condition)) != 0;
    } else {
        fail(": unexpected option to " + printableBytes(arg(-1)) + ": " + shownBytes(arg(0)), 1);
    }
    // A file is shown whole, a name briefly.
    return pushCondition(value,
                         arg(-2) + " " + arg(-1) + " " +
                             (kind == "defined" ? shownBytes(arg(0)) : printableBytes(arg(0))));
}

bool CommandLine::pushCondition(bool value, const std::string& description)
{
    conditionStack.push_back({value, true, description});
    writeConsoleLine(ConsoleStream::out,
                     consoleText(description, ": ", (value ? "true" : "false")));
    return value;
}

void CommandLine::skipFalseArm(int mode)
{
    int depth = 0;
    for (;;) {
        index += 1;
        if (index < 0 || static_cast<std::size_t>(index) >= current->size()) {
            failInConditional(std::string(": ran out of args while looking for matching ") +
                                  (mode == 0 ? "\"-else\" or " : "") + "\"-fi\"",
                              "false arm of ");
        }
        const std::string& word = (*current)[static_cast<std::size_t>(index)];
        if (atFileEnd(index)) {
            leaveArgumentFile();
        } else if (word == "-if") {
            depth += 1;
            skipConditionWords(2);
        } else if (word == "-ifreadablefile") {
            depth += 1;
            skipConditionWords(1);
        } else if (depth == 0 && word == "-else") {
            if (mode == 0) {
                conditionStack.back().inIfPart = false;
                return;
            }
            if (mode == 1)
                failInConditional(": unexpected \"-else\"", "else arm of ");
        } else if (depth == 0 && word == "-elsif") {
            if (mode == 0) {
                conditionStack.pop_back();
                if (evalCondition())
                    return;
            } else if (mode == 1) {
                failInConditional(": unexpected \"-elsif\"", "else arm of ");
            }
        } else if (word == "-fi") {
            if (depth == 0) {
                conditionStack.pop_back();
                return;
            }
            depth -= 1;
        }
    }
}

void CommandLine::leaveArgumentFile()
{
    // Also at an end inside a skipped arm: the file's words are no longer walked, so "<>" and the
    // self-inclusion check must not refer to it any more.
    argFileStack.pop_back();
    argFileIdentities_.pop_back();
    argFileEnds_.pop_back();
}

void CommandLine::skipConditionWords(int count)
{
    // A file that ends among them is left as at any other skipped end.
    for (int k = 0; k < count; ++k) {
        index += 1;
        if (atFileEnd(index))
            leaveArgumentFile();
    }
}

void CommandLine::elsifElseOrFi(const std::string& word)
{
    if (!conditionStack.empty()) {
        Condition& innermost = conditionStack.back();
        const bool taken = innermost.value && innermost.inIfPart;
        const bool inElse = !innermost.value && !innermost.inIfPart;
        if (word == "-fi" && (taken || inElse)) {
            conditionStack.pop_back();
            return;
        }
        if (word != "-fi" && taken) {
            innermost.inIfPart = false;
            skipFalseArm(word == "-elsif" ? 2 : 1);
            return;
        }
        if (word != "-fi" && inElse)
            failInConditional(
                ": got \"" + word + "\" while still in an \"else\" clause - giving up", "");
    }
    failInConditional(": unexpected \"" + word + "\" - giving up", "");
}
