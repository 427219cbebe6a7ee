#include "surfacefile/metadata/TimeStamp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace TOM {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The layout of the first 19 characters: YYYY-MM-DDThh:mm:ss.
bool hasDateTimeLayout(const std::string& text)
{
    if (text.size() < 19)
        return false;
    for (std::size_t i = 0; i < 19; ++i) {
        const char c = text[i];
        switch (i) {
            case 4:
            case 7:
                if (c != '-')
                    return false;
                break;
            case 10:
                if (c != 'T')
                    return false;
                break;
            case 13:
            case 16:
                if (c != ':')
                    return false;
                break;
            default:
                if (!isDigit(c))
                    return false;
        }
    }
    return true;
}

int digitsAt(const std::string& text, std::size_t pos, std::size_t count)
{
    int value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value * 10 + (text[pos + i] - '0');
    return value;
}

// secondsEast is local time minus UTC. The sign follows the bias (UTC minus local): '+' only
// when local time is ahead, so zero is written "-00:00" as the stored files have it.
std::string formatOffset(long secondsEast)
{
    const long bias = -(secondsEast / 60);
    const long magnitude = std::labs(bias);
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", bias < 0 ? '+' : '-', magnitude / 60,
                  magnitude % 60);
    return text;
}

}  // namespace

std::string isoLocalTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return std::string();
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text + formatOffset(local.tm_gmtoff);
}

std::string isoUtcOffsetAt(const std::string& localDateTime)
{
    if (localDateTime.size() != 19 || !hasDateTimeLayout(localDateTime))
        return std::string();
    std::tm when{};
    when.tm_year = digitsAt(localDateTime, 0, 4) - 1900;
    when.tm_mon = digitsAt(localDateTime, 5, 2) - 1;
    when.tm_mday = digitsAt(localDateTime, 8, 2);
    when.tm_hour = digitsAt(localDateTime, 11, 2);
    when.tm_min = digitsAt(localDateTime, 14, 2);
    when.tm_sec = digitsAt(localDateTime, 17, 2);
    when.tm_isdst = -1;  // let the zone's rules decide summer time for that date
    errno = 0;
    // -1 is also a valid time (one second before the epoch); a failure sets errno as well.
    if (std::mktime(&when) == static_cast<std::time_t>(-1) && errno != 0)
        return std::string();
    return formatOffset(when.tm_gmtoff);
}

bool isIsoTimestamp(const std::string& text)
{
    if (text.size() != 20 && text.size() != 25)
        return false;
    if (!hasDateTimeLayout(text))
        return false;
    if (text.size() == 20)
        return text[19] == 'Z';
    return (text[19] == '+' || text[19] == '-') && isDigit(text[20]) && isDigit(text[21]) &&
           text[22] == ':' && isDigit(text[23]) && isDigit(text[24]);
}

}  // namespace TOM
