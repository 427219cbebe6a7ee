#pragma once
// A text written with LF line ends, written again with the line ends of another system: CRLF,
// CR alone (classic Mac OS), or a mix of the three, line by line.

#include <string>
#include <vector>

namespace vmtest {

enum class LineEnds { lf, crlf, cr, mixed };

inline const char* lineEndsName(LineEnds ends)
{
    switch (ends) {
        case LineEnds::lf:
            return "LF";
        case LineEnds::crlf:
            return "CRLF";
        case LineEnds::cr:
            return "CR";
        case LineEnds::mixed:
            return "mixed";
    }
    return "?";
}

inline const std::vector<LineEnds>& allLineEnds()
{
    static const std::vector<LineEnds> all = {LineEnds::lf, LineEnds::crlf, LineEnds::cr,
                                              LineEnds::mixed};
    return all;
}

// The mix takes LF, CRLF and CR in turn, except that a CR before an empty line becomes CRLF: the
// two together would read as one CRLF, the file holding a line fewer.
inline std::string withLineEnds(const std::string& lfText, LineEnds ends)
{
    static const char* const kTurn[] = {"\n", "\r\n", "\r"};
    std::string out;
    std::size_t turn = 0;
    for (std::size_t i = 0; i < lfText.size(); ++i) {
        if (lfText[i] != '\n') {
            out.push_back(lfText[i]);
            continue;
        }
        const bool emptyLineNext = i + 1 < lfText.size() && lfText[i + 1] == '\n';
        switch (ends) {
            case LineEnds::lf:
                out += "\n";
                break;
            case LineEnds::crlf:
                out += "\r\n";
                break;
            case LineEnds::cr:
                out += "\r";
                break;
            case LineEnds::mixed: {
                const std::string end = kTurn[turn++ % 3];
                out += end == "\r" && emptyLineNext ? "\r\n" : end;
                break;
            }
        }
    }
    return out;
}

}  // namespace vmtest
