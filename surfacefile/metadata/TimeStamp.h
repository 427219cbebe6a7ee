#pragma once
// ISO 8601 date-time texts as the capture description and the surface metadata keep them.

#include <string>

namespace TOM {

// The current local time with its UTC offset, 25 characters: "YYYY-MM-DDThh:mm:ss" then a sign,
// two digits of hours, ':' and two digits of minutes. The sign is '+' when local time is ahead
// of UTC and '-' otherwise, so a zero offset reads "-00:00".
std::string isoLocalTimestamp();

// The UTC offset ("+hh:mm" / "-hh:mm", same sign rule as isoLocalTimestamp) that the local time
// zone had at the given local date-time "YYYY-MM-DDThh:mm:ss" (19 characters, digits where the
// layout has them). Summer time is decided for that date, not for today. Empty when the text
// does not have that layout or the time cannot be represented.
std::string isoUtcOffsetAt(const std::string& localDateTime);

// True for "YYYY-MM-DDThh:mm:ss" followed by "Z" (20 characters) or by a sign, two digits, ':'
// and two digits (25 characters). Only the layout is checked, not the ranges of the fields.
bool isIsoTimestamp(const std::string& text);

}  // namespace TOM
