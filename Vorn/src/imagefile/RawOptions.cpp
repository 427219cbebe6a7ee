// The decoder's command-line language: the usage text and the options.

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "imagefile/RawDecoderInternal.h"
#include "platform/Console.h"

namespace {

const char* const kUsage[] = {
    "-v        Print verbose messages",
    "-c        Write image data to standard output",
    "-e        Extract embedded thumbnail image",
    "-i        Identify files without decoding them",
    "-i -v     Identify files and show metadata",
    "-z        Change file dates to camera timestamp",
    "-w        Use camera white balance, if possible",
    "-a        Average the whole image for white balance",
    "-A <x y w h> Average a grey box for white balance",
    "-r <r g b g> Set custom white balance",
    "+M/-M     Use/don't use an embedded color matrix",
    "-C <r b>  Correct chromatic aberration",
    "-P <file> Fix the dead pixels listed in this file",
    "-K <file> Subtract dark frame (16-bit raw PGM)",
    "-k <num>  Set the darkness level",
    "-S <num>  Set the saturation level",
    "-n <num>  Set threshold for wavelet denoising",
    "-H [0-9]  Highlight mode (0=clip, 1=unclip, 2=blend, 3+=rebuild)",
    "-t [0-7]  Flip image (0=none, 3=180, 5=90CCW, 6=90CW)",
    "-o [0-5]  Output colorspace (raw,sRGB,Adobe,Wide,ProPhoto,XYZ)",
    "-d        Document mode (no color, no interpolation)",
    "-D        Document mode without scaling (totally raw)",
    "-E        Document mode with the masked border pixels",
    "-j        Don't stretch or rotate raw pixels",
    "-W        Don't automatically brighten the image",
    "-b <num>  Adjust brightness (default = 1.0)",
    "-g <p ts> Set custom gamma curve (default = 2.222 4.5)",
    "-q [0-3]  Set the interpolation quality",
    "-h        Half-size color image (twice as fast as \"-q 0\")",
    "-f        Interpolate RGGB as four colors",
    "-m <num>  Apply a 3x3 median filter to R-G and B-G",
    "-s [0..N-1] Select one raw image or \"all\" from each file",
    "-6        Write 16-bit instead of 8-bit",
    "-4        Linear 16-bit, same as \"-6 -W -g 1 1\"",
    "-T        Write TIFF instead of PPM",
    "-I        Read the raw data from standard input",
};

void printUsage(const char* program)
{
    std::string text = consoleText("\nRaw photo decoder \"dcraw\" v9.26\n\nUsage:  ", program,
                                   " [OPTION]... [FILE]...\n");
    for (const char* line : kUsage)
        text += consoleText('\n', line);
    writeConsoleLine(ConsoleStream::out, text, ConsoleEnd::plain);
}

// The options followed by numeric arguments, and how many each takes.
const char kNumeric[] = "nbrkStqmHACg";
const char kCounts[] = "114111111422";

}  // namespace

int RawDecoder::rawDecoderMain(int argc, char** argv)
{
    if (argc <= 1) {
        printUsage(argc == 1 && argv[0] ? argv[0] : "dcraw");
        return 1;
    }
    // runDcrawArgv keeps the file name out of reach of the options, so a name beginning with '-'
    // is still a file.
    const int optionEnd = optionLimit_ > 0 && optionLimit_ < argc ? optionLimit_ : argc;
    OptionWords words{argv, optionEnd};
    DriverOptions opts;
    writeToStdout_ = false;
    while (words.next < optionEnd && (argv[words.next][0] == '-' || argv[words.next][0] == '+'))
        if (!applyOption(words, opts))
            return 1;
    int arg = words.next;
    if (optionLimit_ > 0 && arg > optionEnd)
        arg = optionEnd;
    if (arg >= argc)
        return refuse("No files to process.");
    if (writeToStdout_ && isatty(STDOUT_FILENO))
        return refuse("Will not write an image to the terminal!");

    int status = 0;
    for (; arg < argc; ++arg) {
        status = decodeFile(argv[arg], opts);
        if (status == 2)
            return 2;
    }
    return status;
}

bool RawDecoder::applyOption(OptionWords& words, DriverOptions& options)
{
    const char sign = words.argv[words.next][0];
    const char letter = words.argv[words.next][1];
    ++words.next;
    if (letter != 0)
        if (const char* cp = std::strchr(kNumeric, letter))
            for (int i = 0; i < kCounts[cp - kNumeric] - '0'; ++i)
                if (!std::isdigit((unsigned char)words.at(words.next + i)[0]))
                    return refuse(consoleText("Non-numeric argument to \"-", letter, '"')) == 0;
    if (applySettingOption(sign, letter, words, settings) ||
        applyDriverOption(letter, words, options))
        return true;
    return refuse(consoleText("Unknown option \"-", letter ? std::string(1, letter) : std::string(),
                              "\".")) == 0;
}

int RawDecoder::refuse(const std::string& message)
{
    errorText = message;
    writeConsoleLine(ConsoleStream::err, message, ConsoleEnd::plain);
    return 1;
}

// The settings that take arguments; switches go on to applySettingFlag.
bool RawDecoder::applySettingOption(char sign, char letter, OptionWords& words, Settings& s)
{
    switch (letter) {
        case 'n':
            s.threshold = (float)std::atof(words.take());
            return true;
        case 'b':
            s.bright = (float)std::atof(words.take());
            return true;
        case 'r':
            for (float& m : s.user_mul)
                m = (float)std::atof(words.take());
            return true;
        case 'C':
            s.aber[0] = 1 / std::atof(words.take());
            s.aber[2] = 1 / std::atof(words.take());
            return true;
        case 'g':
            s.gamm[0] = std::atof(words.take());
            s.gamm[1] = std::atof(words.take());
            if (s.gamm[0] != 0)
                s.gamm[0] = 1 / s.gamm[0];
            return true;
        case 'm':
            s.med_passes = std::atoi(words.take());
            return true;
        case 'H':
            s.highlight = std::atoi(words.take());
            return true;
        case 's': {
            const char* w = words.take();
            // The absolute value taken wide: the most negative int has none of its own.
            s.shot_select = (unsigned)std::llabs((long long)std::atoi(w));
            s.multi_out = !std::strcmp(w, "all");
            return true;
        }
        case 'o':
            if (std::isdigit((unsigned char)words.at(words.next)[0]) && !words.at(words.next)[1])
                s.output_color = std::atoi(words.take());
            return true;
        case 'A':
            for (unsigned& g : s.greybox)
                g = (unsigned)std::atoi(words.take());
            s.use_auto_wb = 1;
            return true;
    }
    return applySettingFlag(sign, letter, s);
}

// The settings that are switches.
bool RawDecoder::applySettingFlag(char sign, char letter, Settings& s)
{
    switch (letter) {
        case 'v':
            s.verbose = 1;
            return true;
        case 'h':
            s.half_size = 1;
            return true;
        case 'f':
            s.four_color_rgb = 1;
            return true;
        case 'a':
            s.use_auto_wb = 1;
            return true;
        case 'w':
            s.use_camera_wb = 1;
            return true;
        case 'M':
            s.use_camera_matrix = 3 * (sign == '+');
            return true;
        case 'W':
            s.no_auto_bright = 1;
            return true;
        case 'T':
            s.output_tiff = 1;
            return true;
        case '4':
            s.gamm[0] = s.gamm[1] = 1;
            s.no_auto_bright = 1;
            s.output_bps = 16;
            return true;
        case '6':
            s.output_bps = 16;
            return true;
    }
    return false;
}

bool RawDecoder::applyDriverOption(char letter, OptionWords& words, DriverOptions& options)
{
    switch (letter) {
        case 'k':
            options.userBlack = std::atoi(words.take());
            return true;
        case 'S':
            options.userSat = std::atoi(words.take());
            return true;
        case 't':
            options.userFlip = std::atoi(words.take());
            return true;
        case 'q':
            options.userQual = std::atoi(words.take());
            return true;
        case 'P':
            options.badPixelFile = words.take();
            return true;
        case 'K':
            options.darkFrame = words.take();
            return true;
        case 'z':
            options.timestampOnly = true;
            return true;
        case 'e':
            options.thumbnailOnly = true;
            return true;
        case 'i':
            options.identifyOnly = true;
            return true;
        case 'c':
            writeToStdout_ = true;
            return true;
        case 'I':
            options.readFromStdin = true;
            return true;
        case 'E':
            settings.document_mode += 3;
            options.useFujiRotate = false;
            return true;
        case 'D':
            settings.document_mode += 2;
            options.useFujiRotate = false;
            return true;
        case 'd':
            settings.document_mode += 1;
            options.useFujiRotate = false;
            return true;
        case 'j':
            options.useFujiRotate = false;
            return true;
    }
    return false;
}
