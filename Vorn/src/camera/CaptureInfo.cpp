#include "camera/CaptureInfo.h"

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "camera/CaptureFolder.h"
#include "platform/FdStream.h"
#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"
#include "surfacefile/metadata/TimeStamp.h"

bool readCaptureInfo(CaptureInfo& info, const std::string& folder)
{
    info.error.clear();
    const std::string path = withTrailingSlash(folder) + "capture.cptr";
    Vorn::ifstream_utf8 in;
    // Opening a FIFO would wait for a writer for ever: only a plain file is a description.
    std::string why = plainFileProblem(path);
    errno = 0;
    try {
        if (why.empty())
            in.open(path, std::ios_base::binary);
    } catch (const std::runtime_error&) {
        // A malformed name cannot name a file; the conversion has already said why.
        errno = EILSEQ;
    }
    if (!in.is_open()) {
        if (why.empty())
            why = systemErrorText(errno != 0 ? errno : EIO);
        info.error =
            "failed to open " + quotedBytes(path, kAllBytes) + "; reason given was \"" + why + "\"";
        return false;
    }
    skipByteOrderMark(in);
    // Only the first word of each line counts (comments and other keys are passed over); the
    // value is the next word after "Taken", on its line or a later one.
    std::string line;
    bool first = true;
    while (readTextLine(in, line)) {
        // UTF-16 text holds no word this reader can match: the date would be lost without a word.
        if (first && line.size() >= 2) {
            first = false;
            const std::string utf16 = utf16Text(line);
            if (!utf16.empty()) {
                info.error =
                    quotedBytes(path, kAllBytes) + " is " + utf16 + ", and only UTF-8 is read";
                return false;
            }
        }
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "Taken")
            continue;
        std::string taken;
        while (!(words >> taken) && readTextLine(in, line)) {
            words.clear();
            words.str(line);
        }
        if (taken.size() == 19) {
            // A camera clock keeps local time; the offset is the one in force when the picture was
            // taken (summer or winter time of that date), not the one of today.
            taken += TOM::isoUtcOffsetAt(taken);
        }
        info.dateTaken = TOM::isIsoTimestamp(taken) ? taken : std::string();
        break;
    }
    return true;
}
