// The standard options of the command line as viewmint's users meet them: run the program and
// compare what it prints, returns and writes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"

namespace {

using vmtest::ProgramCase;

// VIEWMINT_PROGRAM is a preprocessor macro giving the path of the program that every case in this
// file runs.
const std::string program = VIEWMINT_PROGRAM;
// The exact version text the program prints for -version and puts in each banner and capture
// record. A change to the program's version must be made here too, or every case comparing a
// banner, a record or -version output fails.
const std::string version = "0.6.1 (2017-04-10) (w.x64.gcc)";
// The usage text is expected in two places. It goes on standard output with exit code 0 when a
// help word is the only word. It goes on standard error with exit code 1 when there are no words,
// when help follows another word, or when help comes from an argument file. It ends with an empty
// line.
const std::string usage =
    "viewmint [-help | --help | -version | --version | <options>\n"
    "where options are drawn from the following (in any order, but each modifies context for "
    "following):\n"
    "[-l logfile]\n[-f file]\n[-D tag]\n[-Dfile tag]\n"
    "[-ifreadablefile name|-if (readablefile name|defined tag)|-else|-elsif (readablefile "
    "name|defined tag)|-fi]\n"
    "[-cd dir]\n"
    "[-verbose]\n[-3d capture-tom]\n[-cf capture-folder]\n\n";

// Builds the first two lines a log file receives: the version line, then the command line as the
// cases write it, words joined by single blanks. For example, banner("-l log.txt -bogus") gives
// the version line followed by "cmd line as invoked: -l log.txt -bogus". When the log cannot be
// created, the banner is expected on standard output instead.
std::string banner(const std::string& cmdLine)
{
    return "viewmint version " + version + "\ncmd line as invoked: " + cmdLine + "\n";
}

// Builds the standard-error line the run ends with when the folder given to -cf does not exist.
// Many cases use it as the sign that parsing got through. Its argument shows which -cf value won
// and how "<>" was expanded: for example "./data" for a file with no folder, "a/x" for a file in
// "a".
std::string noFolder(const std::string& folder)
{
    return "capture folder \"" + folder + "\" doesn't seem to exist\n";
}

// What a failed open adds to its message: the system's reason.
const std::string missing = "; reason given was \"No such file or directory\"\n";
// Has the same form as missing, with the reason the system gives when a folder is opened as a
// file. Cases with a files entry ending in "/" expect it.
const std::string isFolder = "; reason given was \"Is a directory\"\n";

// A capture folder the run gets through: two raw files, a date and a context.
const std::vector<std::pair<std::string, std::string>> capture = {
    {"cap/x.CR2", "raw"},
    {"cap/capture.cptr", "Taken 2017-05-01T10:00:00Z\n"},
    {"cap/context", "White\n"}};

// Takes the list by value and appends the three capture entries at its end. The caller's list is
// left unchanged. Only cases that must get past the capture-folder checks use it.
std::vector<std::pair<std::string, std::string>> withCapture(
    std::vector<std::pair<std::string, std::string>> files)
{
    files.insert(files.end(), capture.begin(), capture.end());
    return files;
}

// The expected contents of cap/derived-2d-images when a run reaches its images. The expanded
// command line has each argument file's words inlined and closed by -endf, with comments and quote
// marks gone. For example, an opts file holding -D "A B" and -cf cap turns "-f opts" into "-f opts
// -D A B -cf cap -endf".
std::string record(const std::string& cmdLine)
{
    return "version " + version + "\nexpandedCmdLine " + cmdLine + "\nimagesGenerated\n";
}

// Each case gives, in order: a name, the words passed to the program, and the files made first (a
// name ending in "/" makes a folder). Then come the expected standard output, the expected
// standard error and the exit code, and optionally files expected afterwards and a further list.
// The exit codes seen here are: 0 for a help or version word alone, 3 for an unrecognised option,
// 2 for running out of words, and 1 for everything else, including -version among other words.
const std::vector<ProgramCase> cases = {
    // Help, version and usage.
    {"NoArguments", {}, {}, "", usage, 1},
    {"HelpAlone", {"-help"}, {}, usage, "", 0},
    {"ShortHelpAlone", {"-h"}, {}, usage, "", 0},
    {"LongHelpAlone", {"--help"}, {}, usage, "", 0},
    {"HelpAfterAnotherWord", {"-verbose", "-help"}, {}, "", usage, 1},
    {"HelpFromArgumentFile", {"-f", "opts"}, {{"opts", "-help"}}, "", usage, 1},
    {"VersionAlone", {"-version"}, {}, version + "\n", "", 0},
    {"ShortVersionAlone", {"-v"}, {}, version + "\n", "", 0},
    {"VersionWithOtherWords", {"-cf", "x", "--version"}, {}, version + "\n", "", 1},
    {"UnknownOption", {"-bogus"}, {}, "", "viewmint: unrecognised option: -bogus\n", 3},
    {"OptionsAreCaseSensitive", {"-CF", "cap"}, {}, "", "viewmint: unrecognised option: -CF\n", 3},
    {"ValueMissing",
     {"-cf"},
     {},
     "",
     "viewmint: ran out of args - currently at arg no 1, looking for arg no 1\n"
     " current line is: -cf\n",
     2},
    {"TagMissing",
     {"-verbose", "-D"},
     {},
     "",
     "viewmint: ran out of args - currently at arg no 2, looking for arg no 2\n"
     " current line is: -verbose -D\n",
     2},

    // Argument files.
    ProgramCase{"ArgumentFileCommentsAndQuotes",
                {"-f", "opts", "-if", "defined", "A B", "-verbose", "-fi"},
                withCapture({{"opts", "# options of the run\n-D \"A B\" # the tag\n-cf cap\n"}}),
                "-if defined A B: true\n",
                "",
                1,
                {{"cap/derived-2d-images",
                  record("-f opts -D A B -cf cap -endf -if defined A B -verbose -fi")}}}
        .reachingImageLoop(),
    {"QuotedTokenWithLineBreakAndNeighbour",
     {"-f", "opts"},
     {{"opts", "\"-cf\"\"two\nlines\""}},
     "",
     noFolder("two\\x0alines"),
     1},
    // Only double quotes quote, and only at the start of a word; nothing escapes.
    {"QuotedWordWithBlank",
     {"-f", "opts"},
     {{"opts", "-cf \"my folder\""}},
     "",
     noFolder("my folder"),
     1},
    {"SingleQuotesAreNoQuoting",
     {"-f", "opts"},
     {{"opts", "-D 'A B'"}},
     "",
     "viewmint: unrecognised option: B'\n",
     3},
    {"BackslashEscapesNoBlank",
     {"-f", "opts"},
     {{"opts", "-cf a\\ b"}},
     "",
     "viewmint: unrecognised option: b\n",
     3},
    {"QuoteInsideWordIsText",
     {"-f", "opts"},
     {{"opts", "-cf a\"b c\""}},
     "",
     "viewmint: unrecognised option: c\"\n",
     3},
    {"EmptyQuotedToken",
     {"-f", "opts"},
     {{"opts", "-cf \"\""}},
     "",
     "must specify -ct or -cf\n",
     1},
    {"HashInsideTokenIsText", {"-f", "opts"}, {{"opts", "-cf a#b"}}, "", noFolder("a#b"), 1},
    {"MismatchedQuotes",
     {"-f", "opts"},
     {{"opts", "-D \"open\n"}},
     "",
     "viewmint: mismatched quotes found while reading contents of opts\n",
     1},
    {"ArgumentFileMissing",
     {"-f", "nofile"},
     {},
     "",
     "viewmint: couldn't open argument file: nofile" + missing,
     1},
    {"ArgumentFileIsFolder",
     {"-f", "dir"},
     {{"dir/", ""}},
     "",
     "viewmint: couldn't open argument file: dir" + isFolder,
     1},
    {"ArgumentFileIncludesItself",
     {"-f", "opts"},
     {{"opts", "-D x -f opts\n"}},
     "",
     "viewmint: argument file includes itself: opts\n",
     1},
    {"ArgumentFilesIncludeEachOther",
     {"-f", "a/one"},
     {{"a/one", "-f <>two"}, {"a/two", "-f <>one"}},
     "",
     "viewmint: argument file includes itself: a/one\n",
     1},
    {"ArgumentFileIncludedTwiceInTurn",
     {"-f", "opts", "-f", "opts", "-cf", "nothere"},
     {{"opts", "-verbose"}},
     "",
     noFolder("nothere"),
     1},
    {"NestedArgumentFileEndsBeforeOuterWords",
     {"-f", "a/one", "-if", "defined", "T", "-fi"},
     {{"a/one", "-f <>b/two -cf <>x"}, {"a/b/two", "-D T -cf <>y"}},
     "-if defined T: true\n",
     noFolder("a/x"),
     1},
    {"SameNameAfterChangeOfDirectoryIsAnotherFile",
     {"-f", "opts"},
     {{"opts", "-cd sub -f opts"}, {"sub/opts", "-cf nothere"}},
     "",
     noFolder("nothere"),
     1},
    // A false arm that starts inside an argument file and ends after it leaves that file.
    {"SkippedArmClosesArgumentFile",
     {"-f", "a/opts", "-fi", "-f", "a/opts", "-fi", "-cf", "<>y"},
     {{"a/opts", "-if defined B -cf X"}},
     "-if defined B: false\n-if defined B: false\n",
     noFolder("y"),
     1},
    // An inner file that ends inside a false arm: "<>" names the outer file's folder again.
    {"SkippedArmClosesInnerArgumentFile",
     {"-f", "a/outer"},
     {{"a/outer", "-f <>b/inner -fi -cf <>x"}, {"a/b/inner", "-if defined B -cf Y"}},
     "-if defined B: false\n",
     noFolder("a/x"),
     1},
    // A file that ends among the condition words of an -if in a skipped arm is left there too.
    {"FileEndingInsideSkippedConditionIsLeft",
     {"-f", "a/opts", "-fi", "-fi", "-cf", "<>y"},
     {{"a/opts", "-if defined B -if defined"}},
     "-if defined B: false\n",
     noFolder("y"),
     1},
    {"PrefixInFileWithFolder",
     {"-f", "a/opts"},
     {{"a/opts", "-cf <>data"}},
     "",
     noFolder("a/data"),
     1},
    {"PrefixInBareFile", {"-f", "opts"}, {{"opts", "-cf <>data"}}, "", noFolder("./data"), 1},
    {"PrefixOnCommandLine", {"-cf", "<>data"}, {}, "", noFolder("data"), 1},
    {"EndfWithoutFile", {"-endf"}, {}, "", "viewmint: unexpected \"-endf\" - giving up\n", 1},
    // The word -endf read from a file ends no file: the command line keeps the ends apart from
    // the words. Taken for the end, it would let the file include itself without end.
    {"EndfWordInArgumentFile",
     {"-f", "a.txt", "-cf", "."},
     {{"a.txt", "-endf -f <>a.txt\n"}},
     "",
     "viewmint: unexpected \"-endf\" - giving up\n",
     1},
    {"EndfWordIsAValue",
     {"-f", "opts", "-if", "defined", "-endf", "-cf", "A", "-else", "-cf", "B", "-fi"},
     {{"opts", "-D -endf"}},
     "-if defined -endf: true\n",
     noFolder("A"),
     1},
    {"EndfWordTypedIsAValue", {"-cf", "-endf"}, {}, "", noFolder("-endf"), 1},
    // Skipped in a false arm, the word leaves the file open: "<>" still names its folder.
    {"EndfWordInSkippedArm",
     {"-f", "a/opts"},
     {{"a/opts", "-if defined B -endf -fi -cf <>x"}},
     "-if defined B: false\n",
     noFolder("a/x"),
     1},

    // Conditionals.
    {"ElsifTakenAfterFalseIf",
     {"-D", "A", "-if", "defined", "B", "-cf", "X", "-elsif", "defined", "A", "-cf", "Y", "-else",
      "-cf", "Z", "-fi"},
     {},
     "-if defined B: false\n-elsif defined A: true\n",
     noFolder("Y"),
     1},
    {"ElseTakenAfterFalseArms",
     {"-if", "defined", "B", "-cf", "X", "-elsif", "defined", "A", "-cf", "Y", "-else", "-cf", "Z",
      "-fi"},
     {},
     "-if defined B: false\n-elsif defined A: false\n",
     noFolder("Z"),
     1},
    {"TakenIfSkipsElsifAndElse",
     {"-D", "A", "-if", "defined", "A", "-cf", "X", "-elsif", "defined", "A", "-cf", "Y", "-else",
      "-cf", "Z", "-fi"},
     {},
     "-if defined A: true\n",
     noFolder("X"),
     1},
    {"FalseArmSkipsInnerConditionalWhole",
     {"-if", "defined", "B", "-if", "readablefile", "nofile", "-bogus", "-else", "-bogus", "-fi",
      "-ifreadablefile", "x", "-bogus", "-fi", "-bogus", "-fi", "-cf", "nothere"},
     {},
     "-if defined B: false\n",
     noFolder("nothere"),
     1},
    {"SkippedArmReadsNoArgumentFile",
     {"-if", "defined", "B", "-f", "nofile", "-fi", "-cf", "nothere"},
     {},
     "-if defined B: false\n",
     noFolder("nothere"),
     1},
    {"FiWithoutIf", {"-fi"}, {}, "", "viewmint: unexpected \"-fi\" - giving up\n", 1},
    {"ElseWithoutIf", {"-else"}, {}, "", "viewmint: unexpected \"-else\" - giving up\n", 1},
    {"ElsifWithoutIf", {"-elsif"}, {}, "", "viewmint: unexpected \"-elsif\" - giving up\n", 1},
    {"RanOutInFalseArm",
     {"-if", "defined", "B", "-cf", "x"},
     {},
     "-if defined B: false\n",
     "viewmint: ran out of args while looking for matching \"-else\" or \"-fi\"\n"
     "\t(was in false arm of -if defined B)\n",
     1},
    {"RanOutSkippingElse",
     {"-D", "A", "-if", "defined", "A", "-else", "-cf", "x"},
     {},
     "-if defined A: true\n",
     "viewmint: ran out of args while looking for matching \"-fi\"\n"
     "\t(was in false arm of -if defined A)\n",
     1},
    {"SecondElseAfterTakenArm",
     {"-D", "A", "-if", "defined", "A", "-else", "-else", "-fi"},
     {},
     "-if defined A: true\n",
     "viewmint: unexpected \"-else\"\n\t(was in else arm of -if defined A)\n",
     1},
    {"ElsifAfterElseOfTakenArm",
     {"-D", "A", "-if", "defined", "A", "-else", "-elsif", "defined", "A", "-fi"},
     {},
     "-if defined A: true\n",
     "viewmint: unexpected \"-elsif\"\n\t(was in else arm of -if defined A)\n",
     1},
    {"ElseInElseClause",
     {"-if", "defined", "B", "-else", "-else", "-fi"},
     {},
     "-if defined B: false\n",
     "viewmint: got \"-else\" while still in an \"else\" clause - giving up\n"
     "\t(was in -if defined B)\n",
     1},
    {"ElsifInElseClause",
     {"-if", "defined", "B", "-else", "-elsif", "defined", "B", "-fi"},
     {},
     "-if defined B: false\n",
     "viewmint: got \"-elsif\" while still in an \"else\" clause - giving up\n"
     "\t(was in -if defined B)\n",
     1},
    {"UnknownConditionKind",
     {"-if", "exists", "x"},
     {},
     "",
     "viewmint: unexpected option to -if: exists\n",
     1},
    {"IfReadableFileTrue",
     {"-ifreadablefile", "present", "-cf", "A", "-else", "-cf", "B", "-fi"},
     {{"present", ""}},
     "-ifreadablefile present: true\n",
     noFolder("A"),
     1},
    {"IfReadableFileOfFolderIsFalse",
     {"-ifreadablefile", "dir", "-cf", "A", "-else", "-cf", "B", "-fi"},
     {{"dir/", ""}},
     "-ifreadablefile dir: false\n",
     noFolder("B"),
     1},
    {"ReadablefileConditionExpandsPrefix",
     {"-f", "a/opts"},
     {{"a/opts", "-if readablefile <>p -cf Y -fi"}, {"a/p", "x"}},
     "-if readablefile <>p: true\n",
     noFolder("Y"),
     1},
    {"DfileKeepsLineFeed",
     {"-Dfile", "tag", "-if", "defined", "X", "-cf", "A", "-else", "-cf", "B", "-fi"},
     {{"tag", "X\n"}},
     "-if defined X: false\n",
     noFolder("B"),
     1},
    {"DfileWholeContentIsTag",
     {"-Dfile", "tag", "-if", "defined", "X", "-cf", "A", "-else", "-cf", "B", "-fi"},
     {{"tag", "X"}},
     "-if defined X: true\n",
     noFolder("A"),
     1},
    {"DfileMissing",
     {"-Dfile", "nofile"},
     {},
     "",
     "viewmint: failed to read contents of nofile (-Dfile parameter)" + missing,
     1},
    {"DfileIsFolder",
     {"-Dfile", "dir"},
     {{"dir/", ""}},
     "",
     "viewmint: failed to read contents of dir (-Dfile parameter)" + isFolder,
     1},

    // Working directory.
    {"ChangeDirectory",
     {"-cd", "sub", "-cf", "inner"},
     {{"sub/inner/", ""}},
     "",
     "viewmint: no CR2 files found in \"inner/\"\n",
     1},
    {"ChangeDirectoryFromArgumentFile",
     {"-f", "a/opts", "-cf", "inner"},
     {{"a/opts", "-cd <>sub"}, {"a/sub/inner/", ""}},
     "",
     "viewmint: no CR2 files found in \"inner/\"\n",
     1},
    {"ChangeDirectoryFails",
     {"-cd", "nothere"},
     {},
     "",
     "viewmint: failed to change directory to nothere" + missing,
     1},
    {"ChangeDirectoryToFile",
     {"-cd", "file"},
     {{"file", ""}},
     "",
     "viewmint: failed to change directory to file; reason given was \"Not a directory\"\n",
     1},

    // Log file.
    {"LogFileTakesBothStreams",
     {"-l", "log.txt", "-cf", "nothere"},
     {},
     "",
     "",
     1,
     {{"log.txt", banner("-l log.txt -cf nothere") + noFolder("nothere")}}},
    {"LogFileKeepsMessagesOfEndingErrors",
     {"-l", "log.txt", "-bogus"},
     {},
     "",
     "",
     3,
     {{"log.txt", banner("-l log.txt -bogus") + "viewmint: unrecognised option: -bogus\n"}}},
    {"LogFileReplacesExistingFile",
     {"-l", "log.txt", "-cf", "nothere"},
     {{"log.txt", std::string(5000, 'o')}},
     "",
     "",
     1,
     {{"log.txt", banner("-l log.txt -cf nothere") + noFolder("nothere")}}},
    {"SecondLogFileReplacesFirst",
     {"-l", "one.txt", "-l", "two.txt", "-cf", "nothere"},
     {},
     "",
     "",
     1,
     {{"one.txt", banner("-l one.txt -l two.txt -cf nothere")},
      {"two.txt", banner("-l one.txt -l two.txt -cf nothere") + noFolder("nothere")}}},
    {"LogFileCannotBeCreated",
     {"-l", "nodir/log.txt", "-cf", "nothere"},
     {},
     banner("-l nodir/log.txt -cf nothere"),
     "viewmint: failed to create log file nodir/log.txt; reason given was \"No such file or "
     "directory\"\n" +
         noFolder("nothere"),
     1,
     {},
     {"nodir"}},
    {"LogFileIsFolder",
     {"-l", "dir", "-cf", "nothere"},
     {{"dir/", ""}},
     banner("-l dir -cf nothere"),
     "viewmint: failed to create log file dir" + isFolder + noFolder("nothere"),
     1},
    // After a good log file, a failed one gives both streams back to the console.
    {"FailedLogAfterGoodLog",
     {"-l", "good.txt", "-l", "nodir/bad.txt", "-cf", "nothere"},
     {},
     banner("-l good.txt -l nodir/bad.txt -cf nothere"),
     "viewmint: failed to create log file nodir/bad.txt; reason given was \"No such file or "
     "directory\"\n" +
         noFolder("nothere"),
     1,
     {{"good.txt", banner("-l good.txt -l nodir/bad.txt -cf nothere")}}},
    // A malformed name is reported by its conversion, and the run goes on (no self-deadlock).
    {"LogFileNameMalformed",
     {"-l", "\xff.txt", "-cf", "nothere"},
     {},
     banner("-l \\xff.txt -cf nothere"),
     "utf8_to_utf16wstring: failed to convert \"\\xff.txt\"\n"
     "viewmint: failed to create log file \\xff.txt; reason given was \"Invalid or incomplete "
     "multibyte or wide character\"\n" +
         noFolder("nothere"),
     1},
    {"LogFileNamedInArgumentFile",
     {"-f", "a/opts", "-cf", "nothere"},
     {{"a/opts", "-l <>log.txt"}},
     "",
     "",
     1,
     {{"a/log.txt", banner("-f a/opts -cf nothere") + noFolder("nothere")}}},
    {"UsageIntoLogFile",
     {"-l", "log.txt", "-help"},
     {},
     "",
     "",
     1,
     {{"log.txt", banner("-l log.txt -help") + usage}}},
};

// Words shown in messages, from the command line or an argument file, cannot act on the terminal:
// their control bytes and format characters are escaped as the file readers' messages escape a
// file's bytes (here a title set and the screen cleared, and a right-to-left override).
std::vector<ProgramCase> escapedWordCases()
{
    // The word is passed unchanged, on the command line or as an argument file's line, to each
    // option that echoes a value in a message.
    const std::string hostile = "\x1b]0;pwned\x07\x1b[2J";
    // This is the text each message is expected to show: the same bytes, with every control byte
    // written as a backslash, "x" and two lowercase hex digits. The printable bytes between them
    // stay as they are.
    const std::string shown = "\\x1b]0;pwned\\x07\\x1b[2J";
    const std::string unrecognised = "viewmint: unrecognised option: ";
    // The list is built only when the function is called, so EscapedWords gets it when the suite
    // is instantiated. Names such as ArgumentFileMissing repeat names in the main table. That
    // works only because the two lists are separate instantiations with different prefixes.
    return {
        {"UnrecognisedWordFromFile",
         {"-f", "opts"},
         {{"opts", hostile + "\n"}},
         "",
         unrecognised + shown + "\n",
         3},
        {"UnrecognisedWordTyped", {hostile}, {}, "", unrecognised + shown + "\n", 3},
        // A word is shown briefly, as a file's names are; a file's path whole.
        {"UnrecognisedLongWordFromFile",
         {"-f", "opts"},
         {{"opts", "-" + std::string(99, 'x') + "\n"}},
         "",
         unrecognised + "-" + std::string(79, 'x') + "... (100 bytes)\n",
         3},
        {"LongConditionNameEcho",
         {"-if", "defined", std::string(100, 'n'), "-fi", "-cf", "nothere"},
         {},
         "-if defined " + std::string(80, 'n') + "... (100 bytes): false\n",
         noFolder("nothere"),
         1},
        {"UnrecognisedWordTurningTheLine",
         {"-\xE2\x80\xAE"
          "bogus"},
         {},
         "",
         unrecognised + "-\\xe2\\x80\\xaebogus\n",
         3},
        {"ConditionEcho",
         {"-if", "defined", hostile, "-fi", "-cf", "nothere"},
         {},
         "-if defined " + shown + ": false\n",
         noFolder("nothere"),
         1},
        {"ReadableFileConditionEcho",
         {"-ifreadablefile", hostile, "-fi", "-cf", "nothere"},
         {},
         "-ifreadablefile " + shown + ": false\n",
         noFolder("nothere"),
         1},
        {"ArgumentFileMissing",
         {"-f", hostile},
         {},
         "",
         "viewmint: couldn't open argument file: " + shown + missing,
         1},
        {"DfileMissing",
         {"-Dfile", hostile},
         {},
         "",
         "viewmint: failed to read contents of " + shown + " (-Dfile parameter)" + missing,
         1},
        {"ChangeDirectoryFails",
         {"-cd", hostile},
         {},
         "",
         "viewmint: failed to change directory to " + shown + missing,
         1},
        {"UnknownConditionKind",
         {"-if", hostile, "x"},
         {},
         "",
         "viewmint: unexpected option to -if: " + shown + "\n",
         1},
        {"RanOutOfArgs",
         {"-D", hostile, "-cf"},
         {},
         "",
         "viewmint: ran out of args - currently at arg no 3, looking for arg no 3\n"
         " current line is: -D " +
             shown + " -cf\n",
         2},
        {"RanOutInFalseArm",
         {"-if", "defined", hostile, "-cf", "x"},
         {},
         "-if defined " + shown + ": false\n",
         "viewmint: ran out of args while looking for matching \"-else\" or \"-fi\"\n"
         "\t(was in false arm of -if defined " +
             shown + ")\n",
         1},
        {"LogBanner",
         {"-l", "log.txt", "-D", hostile, "-cf", "nothere"},
         {},
         "",
         "",
         1,
         {{"log.txt", banner("-l log.txt -D " + shown + " -cf nothere") + noFolder("nothere")}}},
        {"CaptureFolder", {"-cf", hostile}, {}, "", noFolder(shown), 1},
        {"SurfaceFile",
         {"-3d", hostile + "\".tom"},
         {},
         "",
         "can't find 3d file \"" + shown + "\\\".tom\"\n",
         1},
    };
}

// An option that ends an argument file has no value: the word that marks the file's end is
// none. Each runs out of args, naming the file and the option, with nothing written (-l would
// have logged into a file named "-endf"); the words after the file are not reached.
std::vector<ProgramCase> endOfFileCases()
{
    // Each row gives three things: the suffix of a case name, an argument file's whole contents
    // that end on an option still waiting for its value, and the option as the closing note names
    // it. For the conditions, the note names the words read so far, such as "-if defined".
    struct Row {
        const char* name;
        std::string words;   // the argument file's
        std::string option;  // as the note names it
    };
    // The LogFile row puts "-cf nothere" ahead of -l, so the words before the option differ from
    // the option itself. The expected current line and arg number are derived from the words, not
    // from the option.
    const Row rows[] = {
        {"LogFile", "-cf nothere -l", "-l"},
        {"CaptureFolder", "-cf", "-cf"},
        {"Surface", "-3d", "-3d"},
        {"Tag", "-D", "-D"},
        {"TagFile", "-Dfile", "-Dfile"},
        {"ArgumentFile", "-f", "-f"},
        {"ChangeDirectory", "-cd", "-cd"},
        {"ReadableFileCondition", "-ifreadablefile", "-ifreadablefile"},
        {"ConditionKind", "-if", "-if"},
        {"DefinedCondition", "-if defined", "-if defined"},
    };
    std::vector<ProgramCase> cases;
    for (const Row& r : rows) {
        // The expanded command line the program reports starts with the outer "-f opts". The
        // file's words follow, split on blanks; the file contents here use no quotes or comments,
        // so a plain split matches the program's.
        std::vector<std::string> words = {"-f", "opts"};
        std::istringstream split(r.words);
        for (std::string w; split >> w;)
            words.push_back(w);
        // The marker that closes the argument file. It is the word the pending option would
        // wrongly take as its value.
        words.push_back("-endf");
        // The marker's index, counting the first word as 0, is both the position reached and the
        // one sought. For the row "-cf", the words are -f, opts, -cf, -endf, so the index is 3.
        // This matches ValueMissing, where a lone -cf gives 1.
        const std::size_t at = words.size() - 1;
        // Joins the words with single blanks and no leading blank. The outer words " -cf nothere"
        // are then appended to the expected current line, since the program shows the whole
        // expanded line even though it never reaches them.
        std::string line;
        for (const std::string& w : words)
            line += (line.empty() ? "" : " ") + w;
        // Every case runs the same outer words and expects exit code 2 with nothing on standard
        // output. Its last entry, {"-endf"}, is the name the note above says no file may be
        // written under.
        cases.push_back({std::string("OptionEndingArgumentFile") + r.name,
                         {"-f", "opts", "-cf", "nothere"},
                         {{"opts", r.words + "\n"}},
                         "",
                         "viewmint: ran out of args - currently at arg no " + std::to_string(at) +
                             ", looking for arg no " + std::to_string(at) + "\n current line is: " +
                             line + " -cf nothere\n\t(the argument file opts ends after " +
                             r.option + ", which needs a value)\n",
                         2,
                         {},
                         {"-endf"}});
    }
    return cases;
}

// An argument file's lines end in LF, CRLF, CR alone or a mix: a comment ends with its line.
std::vector<ProgramCase> lineEndCases()
{
    // Each label has a cycle of line endings, and line k gets entry k modulo the cycle's length.
    // "Mixed" gives the four lines CR, LF, CRLF, CR in turn. The single endings give every line
    // the same one.
    const std::pair<const char*, std::vector<std::string>> ends[] = {
        {"Lf", {"\n"}}, {"CrLf", {"\r\n"}}, {"Cr", {"\r"}}, {"Mixed", {"\r", "\n", "\r\n"}}};
    // Each line's comment must end at that line's ending. If an ending were missed, the first
    // line's comment would run on over "-cf nothere", and the expected missing-folder message
    // would not appear. The last line has no comment, so the final ending is tested too.
    const std::vector<std::string> lines = {"# the folder of the run", "-cf nothere # not made yet",
                                            "-D x # a tag", "-verbose"};
    std::vector<ProgramCase> cases;
    for (const auto& [name, end] : ends) {
        std::string text;
        // For "Cr", the text becomes "# the folder of the run\r-cf nothere # not made yet\r-D x #
        // a tag\r-verbose\r".
        for (std::size_t k = 0; k < lines.size(); ++k)
            text += lines[k] + end[k % end.size()];
        // All four cases expect the same outcome, so any difference between them comes only from
        // how line endings are read.
        cases.push_back({std::string("ArgumentFileLineEnds") + name,
                         {"-f", "opts"},
                         {{"opts", text}},
                         "",
                         noFolder("nothere"),
                         1});
    }
    return cases;
}

// An empty fixture whose only role is to carry a ProgramCase parameter. All four suites below
// share it.
class CommandLineProgram : public testing::TestWithParam<ProgramCase> {};

// The single test body used by every case in every suite. What it checks is set by the case's
// fields alone.
TEST_P(CommandLineProgram, BehavesAsDocumented)
{
    // Runs the program from the path above with the case's words and files, then compares its
    // output, exit code and files with what the case expects.
    vmtest::checkProgramCase(program, GetParam());
}

// vmtest::caseName turns each case into the test's name. Within one instantiation, names must be
// unique, or Google Test rejects the suite.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineProgram, testing::ValuesIn(cases), vmtest::caseName);
// endOfFileCases, like the two generators below, is called once, while the suite is registered
// before any test runs.
INSTANTIATE_TEST_SUITE_P(EndOfFile, CommandLineProgram, testing::ValuesIn(endOfFileCases()),
                         vmtest::caseName);
// This suite contributes four cases, one for each line-ending label.
INSTANTIATE_TEST_SUITE_P(LineEnds, CommandLineProgram, testing::ValuesIn(lineEndCases()),
                         vmtest::caseName);
// Each message case here has a twin in the main table that uses plain words. Together they show
// that escaping changes only the way a word is shown.
INSTANTIATE_TEST_SUITE_P(EscapedWords, CommandLineProgram, testing::ValuesIn(escapedWordCases()),
                         vmtest::caseName);

}  // namespace
