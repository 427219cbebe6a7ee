// The capture date of capture.cptr and the ISO time texts it is checked and completed with.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "Scratch.h"
#include "camera/CaptureInfo.h"
#include "surfacefile/metadata/TimeStamp.h"

namespace {

// Sets the process's time zone for one test and puts the old one back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        tz_.emplace("TZ", zone);
        tzset();
    }
    ~TimeZone()
    {
        tz_.reset();
        tzset();
    }

private:
    std::optional<vmtest::ScopedEnv> tz_;
};

TEST(IsoTimestamp, ChecksLayoutOnly)
{
    const char* accepted[] = {"2017-05-01T10:00:00Z", "2017-05-01T10:00:00+01:00",
                              "2017-13-45T99:99:99Z", "2017-05-01T10:00:00-00:00"};
    for (const char* t : accepted)
        EXPECT_TRUE(TOM::isIsoTimestamp(t)) << t;
    const char* rejected[] = {"2017-05-01T10:00:00z",
                              "2017-05-01 10:00:00Z",
                              "2017-05-01T10:00:00+0100",
                              "2017-05-01T10:00:00",
                              "",
                              "2017-05-01T10:00:00+01-00",
                              "2017-05-01T10:00:00*01:00",
                              "2017/05-01T10:00:00Z",
                              "2017-05-01T10:00:00+0a:00",
                              "2017-05-01t10:00:00Z",
                              "2017-05-01T10:00:00ZZ",
                              "2017-05-01T10:00:00+01:000"};
    for (const char* t : rejected)
        EXPECT_FALSE(TOM::isIsoTimestamp(t)) << t;
}

TEST(IsoTimestamp, LocalTimeCarriesCurrentOffset)
{
    struct Row {
        const char* zone;
        const char* offset;
    } rows[] = {{"UTC", "-00:00"}, {"Asia/Kolkata", "+05:30"}, {"Pacific/Chatham", nullptr}};
    for (const Row& r : rows) {
        TimeZone tz(r.zone);
        const std::string now = TOM::isoLocalTimestamp();
        ASSERT_EQ(now.size(), 25u) << r.zone;
        EXPECT_TRUE(TOM::isIsoTimestamp(now)) << now;
        if (r.offset != nullptr) {
            EXPECT_EQ(now.substr(19), r.offset) << r.zone;
        } else {
            EXPECT_EQ(now[19], '+') << now;  // +12:45 or +13:45, whichever is in force
        }
    }
}

// The offset belongs to the date asked about: summer time in July, winter time in January.
TEST(IsoTimestamp, OffsetAtGivenLocalTime)
{
    struct Row {
        const char* zone;
        const char* when;
        const char* offset;
    } rows[] = {
        {"Europe/London", "2017-07-01T12:00:00", "+01:00"},
        {"Europe/London", "2017-01-15T12:00:00", "-00:00"},
        {"America/New_York", "2017-07-01T12:00:00", "-04:00"},
        {"America/New_York", "2017-01-15T12:00:00", "-05:00"},
        {"Asia/Kolkata", "2017-01-15T12:00:00", "+05:30"},
        {"Australia/Sydney", "2017-01-15T12:00:00", "+11:00"},
        {"Australia/Sydney", "2017-07-01T12:00:00", "+10:00"},
        {"Europe/London", "2017-07-01 12:00:00", ""},
        {"Europe/London", "2017-07-01T12:00:0", ""},
        {"Europe/London", "2017-07-01T12:00:00Z", ""},
    };
    for (const Row& r : rows) {
        TimeZone tz(r.zone);
        EXPECT_EQ(TOM::isoUtcOffsetAt(r.when), r.offset) << r.zone << " " << r.when;
    }
}

class CaptureDescription : public testing::Test {
protected:
    // Reads a capture.cptr holding text, with dateTaken preset to "preset".
    CaptureInfo read(const std::string& text)
    {
        dir.put("capture.cptr", text);
        CaptureInfo info;
        info.error = "old error";
        info.dateTaken = "preset";
        EXPECT_TRUE(readCaptureInfo(info, dir.path().string()));
        EXPECT_EQ(info.error, "");
        return info;
    }
    vmtest::ScratchDir dir;
};

TEST_F(CaptureDescription, FirstTakenLineGivesDate)
{
    TimeZone tz("Europe/London");
    struct Row {
        std::string text, date;
    } rows[] = {
        {"Taken 2017-05-01T10:00:00Z\n", "2017-05-01T10:00:00Z"},
        {"# capture\nName x\n\nTaken 2017-05-01T10:00:00+02:00 more words\n",
         "2017-05-01T10:00:00+02:00"},
        {"Taken 2017-07-01T12:00:00\r\n", "2017-07-01T12:00:00+01:00"},  // summer time
        {"Taken 2017-01-15T12:00:00", "2017-01-15T12:00:00-00:00"},      // winter time
        {"Taken\n2017-05-01T10:00:00Z\n", "2017-05-01T10:00:00Z"},
        {"Taken 2017-05-01 10:00:00\nTaken 2017-05-01T10:00:00Z\n", ""},  // first one counts
        {"Taken yesterday\n", ""},
        {"Taken", ""},
        {"# Taken 2017-05-01T10:00:00Z\n", "preset"},
        {"Name Taken 2017-05-01T10:00:00Z\n", "preset"},
        {"#Taken\nTakenx 2017-05-01T10:00:00Z\n", "preset"},
        {"", "preset"},
        {std::string("\0\xff\x01 Taken\n\xfe", 9), "preset"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(read(r.text).dateTaken, r.date) << r.text;
}

// LF, CRLF, CR alone or a mix: the lines of a description read alike, a comment before the
// "Taken" line ending with its own line.
TEST_F(CaptureDescription, AnyLineEnds)
{
    const std::vector<std::string> lines = {"# capture description", "Name x y", "",
                                            "Taken 2017-05-01T10:00:00Z",
                                            "Taken 2018-01-01T00:00:00Z"};
    const std::vector<std::string> ends[] = {{"\n"}, {"\r\n"}, {"\r"}, {"\r", "\n", "\r\n"}};
    for (const std::vector<std::string>& end : ends) {
        std::string text;
        for (std::size_t k = 0; k < lines.size(); ++k)
            text += lines[k] + end[k % end.size()];
        EXPECT_EQ(read(text).dateTaken, "2017-05-01T10:00:00Z") << testing::PrintToString(text);
        // The value may stand on the line after "Taken", as between any two words.
        EXPECT_EQ(read("Taken" + end[0] + end[0] + "2017-05-01T10:00:00Z" + end[0]).dateTaken,
                  "2017-05-01T10:00:00Z");
    }
}

TEST_F(CaptureDescription, MissingFileIsReportedWithQuotedPath)
{
    CaptureInfo info;
    info.dateTaken = "preset";
    const std::string folder = (dir / "a\"b\\").string();
    EXPECT_FALSE(readCaptureInfo(info, folder));
    EXPECT_EQ(info.error, "failed to open \"" + dir.path().string() +
                              "/a\\\"b\\\\capture.cptr\"; reason given was \"No such file or "
                              "directory\"");
    EXPECT_EQ(info.dateTaken, "preset");
}

}  // namespace
