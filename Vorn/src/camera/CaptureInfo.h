#pragma once
// The capture description "capture.cptr" of a capture folder: only its capture date is read.

#include <string>

struct CaptureInfo {
    std::string error;      // why readCaptureInfo failed
    std::string dateTaken;  // ISO 8601 with "Z" (20 characters) or a UTC offset (25); empty if none
};

// Reads folder + "capture.cptr", with a separator between them unless the folder ends in one.
// Only the first word of each line counts; at the first line starting with "Taken" the next word
// is the capture date-time. A date without an offset (19 characters) gets the offset that the
// local time zone had at that date and time. A value that is not an ISO date-time leaves
// dateTaken empty. Without a "Taken" line dateTaken is left as it was. False with the reason in
// error when the file cannot be opened ("failed to open " + the quoted path + "; reason given
// was \"" + the system's words, or "not a regular file" + "\"") or is UTF-16 text (recognised by
// its byte-order mark or NUL bytes), whose date this reader cannot read.
bool readCaptureInfo(CaptureInfo& info, const std::string& folder);
