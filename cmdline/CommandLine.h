#pragma once
// The command line every program of the system shares: words walked by an index, with standard
// options for help, version, a log file, argument files, definitions, conditionals and a change
// of working directory. Errors end the process with a message and a fixed exit code.
//
// A program's main loop:
//   while (cl.index < static_cast<long long>(cl.current->size())) {
//     if (!cl.processStandardOption()) { ...own options via cl.arg / cl.advance...
//                                         or cl.unrecognisedOption(); }
//     cl.advance(1);
//   }

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

class LogFile;

// Where one of the standard streams writes while a log file is active.
struct StreamRedirection {
    explicit StreamRedirection(std::ostream& s) : stream(&s) {}
    std::ostream* stream;
    std::streambuf* savedBuffer = nullptr;  // the console buffer while redirected, else null
    std::shared_ptr<LogFile> log;           // the log file this record keeps alive
};

// Flushes the stream and gives it back its console buffer (when it was redirected), then drops
// the log stream the record holds.
void restoreStreamBuffer(StreamRedirection& redirection);

// Reads a double-quoted token (no escapes; may be empty) after optional white space. False when
// the first other character is not '"' or the input ends before the closing quote.
bool readQuotedToken(std::istream& in, std::string& token);

// The process-wide text that usage() prints between the program name and its own usage lines.
extern const std::string commonUsageText;

class CommandLine {
public:
    struct Condition {
        bool value;
        bool inIfPart;            // true until the conditional's -else or -elsif is met
        std::string description;  // as messages show it: its words escaped, a name cut short
    };

    // From the process's words (the first is the program's own name and is not kept in args).
    CommandLine(const std::string& name, const std::string& version, const std::string& usage,
                int argc, const char* const* argv);
    // Over a word list the caller owns; argument files extend that list in place.
    CommandLine(const std::string& name, const std::string& version, const std::string& usage,
                std::vector<std::string>& words);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // index += n; walking beyond the end of the list ends the process with usage(2).
    void advance(std::int32_t n);
    // The word at index + k; outside the list the ran-out-of-args error (exit code 2).
    const std::string& arg(std::int32_t k) const;
    std::string expandedArg(std::int32_t k) const;
    // Steps onto the value of the option at the current word and gives it. The end of an argument
    // file is no value: the file ended before it, which is the ran-out-of-args error naming the
    // file and the option (the current word, or option when given).
    const std::string& optionValue(const std::string& option = std::string());
    std::string expandedOptionValue(const std::string& option = std::string());
    // A leading "<>" becomes the directory of the argument file being walked ("./" for a bare file
    // name, nothing outside argument files).
    std::string expandArgFilePrefix(const std::string& word) const;
    std::string currentLine() const;

    [[noreturn]] void usage(int status) const;
    [[noreturn]] void unrecognisedOption() const;

    // True when the current word was a standard option and has been handled; the index is then on
    // its last word.
    bool processStandardOption();
    bool evalCondition();
    // mode 0: skip a false arm (may stop at -else or a true -elsif); 1: skip an -else arm after a
    // taken arm; 2: skip the remaining -elsif/-else arms after a taken arm.
    void skipFalseArm(int mode);

    std::string name;
    std::string version;
    std::string programUsage;
    std::vector<std::string> args;
    std::shared_ptr<std::vector<std::string>> expanded;
    std::vector<std::string>* current;
    std::int32_t index = 0;
    bool printBanner = true;
    bool logActive = false;
    StreamRedirection outRedirect;
    StreamRedirection errRedirect;
    std::vector<std::string> argFileStack;
    std::vector<Condition> conditionStack;
    std::set<std::string> definitions;

    // What the files of -f and -Dfile may hold together, in bytes (a file read twice counts
    // twice): an endless one (/dev/zero, a pipe that never ends) would fill the memory.
    static constexpr std::size_t kFileBytes = std::size_t(1) << 20;
    // How many argument files one command line reads: each splices its words in before the rest,
    // which moves along every time.
    static constexpr std::size_t kArgumentFiles = 256;

private:
    void openLogFile();
    void readArgumentFile();
    void elsifElseOrFi(const std::string& word);
    // While skipping: passes over the condition words after a skipped -if or -ifreadablefile.
    void skipConditionWords(int count);
    // Pushes an open conditional and prints its description and value; returns the value.
    bool pushCondition(bool value, const std::string& description);
    [[noreturn]] void fail(const std::string& text, int status) const;
    // The ran-out-of-args error while looking for the word at position at, with a further line
    // when note is not empty.
    [[noreturn]] void ranOutOfArgs(long long at, const std::string& note) const;
    [[noreturn]] void failInConditional(const std::string& text, const std::string& where) const;

    // True when position at of the current list is the end of the innermost argument file.
    bool atFileEnd(long long at) const;
    void leaveArgumentFile();

    // Reads in to its end into text, within what is left of kFileBytes, and counts what it read.
    // False when in holds more; a read error is left for the caller to ask the stream.
    bool readWithinLimit(std::istream& in, std::string& text);
    // Why file, which readWithinLimit found beyond what was left, is refused: it goes beyond
    // kFileBytes alone, or takes the files read before it beyond, with their total.
    std::string beyondLimit(const std::string& file) const;

    std::size_t fileBytesRead_ = 0;
    std::size_t argumentFilesRead_ = 0;
    // Absolute forms of the files on argFileStack, to refuse a file that includes itself.
    std::vector<std::string> argFileIdentities_;
    // Where each file on argFileStack ends: the position of the "-endf" put after its words. The
    // ends are kept here, apart from the words, so that a word "-endf" read from a file or typed
    // is never taken for one.
    std::vector<std::size_t> argFileEnds_;
};

// Flushes both standard streams and ends the process with the status, as checkedOutputStatus
// gives it.
[[noreturn]] void exitProcess(const std::string& program, int status);

// status, unless standard output did not take all that was written to it (a full disk, a pipe
// closed early): then the one line "<program>: failed to write standard output; reason given
// was "<the system's reason>"" goes to the standard error descriptor, and a status of 0 becomes 1
// (a run that failed already keeps its own code). Standard output is checked once: later calls
// give status unchanged.
int checkedOutputStatus(const std::string& program, int status);
