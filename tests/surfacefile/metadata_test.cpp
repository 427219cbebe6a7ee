// Surface metadata: lookups, the typed text form of serial numbers and lighting, the dump, the
// NUL-terminated texts, the raw 8-byte read and the ISO time texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "surfacefile/metadata/Metadata.h"
#include "surfacefile/metadata/TimeStamp.h"

namespace {

using namespace std::string_literals;

TEST(Metadata, LookupsNeverInsert)
{
    TOM::Metadata m{{"capture system", "rig"}, {"capture context", "face"}};
    EXPECT_EQ(m.getCaptureSystem(), "rig");
    EXPECT_EQ(m.getValue("capture context"), "face");
    EXPECT_EQ(m.getValue("absent"), "");
    // Both missing keys give the address of one shared empty string, so getValue answers an absent
    // key without adding an entry; the size checks before and after confirm it.
    EXPECT_EQ(&m.getValue("absent"), &m.getValue("other"));
    EXPECT_EQ(m.size(), 2u);
    EXPECT_TRUE(m.getCameraSerialNumbers().empty());
    // The typed getters on absent keys return empty results and, as the last size check shows,
    // insert nothing either.
    EXPECT_TRUE(m.getLighting().lights.empty());
    EXPECT_EQ(m.size(), 2u);
}

TEST(Metadata, DumpBytes)
{
    const TOM::Metadata m{{"b"s, "x\0y"s}, {"a\0hidden"s, ""s}};
    std::ostringstream out;
    out << m;
    // Entries come in key order, so the key "a\0hidden" comes before "b" and prints only up to its
    // NUL, as "a". Each entry is a tab, the key, a newline, two tabs, the value with inner NULs
    // shown as '@', one NUL, then two newlines.
    EXPECT_EQ(out.str(), "\ta\n\t\t\0\n\n\tb\n\t\tx@y\0\n\n"s);
    EXPECT_EQ(m.at("b"), "x\0y"s);  // the map keeps its NUL
    std::ostringstream none;
    // Empty metadata dumps nothing at all, not even a newline.
    none << TOM::Metadata();
    EXPECT_EQ(none.str(), "");
}

TEST(Metadata, SerialNumbers)
{
    // Each list must come back unchanged, including a lone ")" and items with tabs or newlines. By
    // the form checked below, {} stores as "()" and {""} as "(\0)", so the two stay distinct.
    const std::vector<std::vector<std::string>> cases = {
        {"A1", "B2"}, {"A 1", " B2 "}, {}, {""}, {")x"}, {")"}, {"tab\there", "new\nline"}};
    for (const auto& serials : cases) {
        TOM::Metadata m;
        m.setCameraSerialNumbers(serials);
        EXPECT_EQ(m.getCameraSerialNumbers(), serials) << m.getValue("camera serial numbers");
    }
    TOM::Metadata m;
    m.setCameraSerialNumbers({"A1", "B2"});
    // Every item is followed by its own NUL, and items are split by commas inside one pair of
    // parentheses.
    EXPECT_EQ(m.getValue("camera serial numbers"), "(A1\0,B2\0)"s);
    m.setCameraSerialNumbers({});
    EXPECT_EQ(m.getValue("camera serial numbers"), "()");
    // A text missing its last NUL and ")" yields an empty list, not the items read so far.
    m["camera serial numbers"] = "(A1\0,B2"s;  // cut off
    EXPECT_TRUE(m.getCameraSerialNumbers().empty());
}

// 0.123456789f has more digits than the text form keeps and 1e-7f needs an exponent, while second
// and the "" text cover an empty list and an empty text.
TOM::Light sampleLight()
{
    TOM::Light light;
    light.name = "key light";
    light.texts = {"soft", ""};
    light.first = {0.123456789f, -2.5f};
    light.second = {};
    light.third = {1e-7f};
    light.transform.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    light.transform.vector = {10, 20, 30};
    return light;
}

// Floats are compared exactly, so any rounding by the text form must be put into the expected
// value. The size ASSERT stops before indexing past the shorter list.
void expectSameLighting(const TOM::Lighting& a, const TOM::Lighting& b)
{
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    ASSERT_EQ(a.lights.size(), b.lights.size());
    for (std::size_t i = 0; i < a.lights.size(); ++i) {
        EXPECT_EQ(a.lights[i].name, b.lights[i].name);
        EXPECT_EQ(a.lights[i].texts, b.lights[i].texts);
        EXPECT_EQ(a.lights[i].first, b.lights[i].first);
        EXPECT_EQ(a.lights[i].second, b.lights[i].second);
        EXPECT_EQ(a.lights[i].third, b.lights[i].third);
        EXPECT_EQ(a.lights[i].transform.matrix, b.lights[i].transform.matrix);
        EXPECT_EQ(a.lights[i].transform.vector, b.lights[i].transform.vector);
    }
}

TEST(Metadata, LightingRoundTrips)
{
    TOM::Lighting none{"studio", "two words", {}};
    TOM::Lighting two{"", "b", {sampleLight(), sampleLight()}};
    two.lights[1].name = "";
    for (const TOM::Lighting& lighting : {none, two}) {
        TOM::Metadata m;
        m.setLighting(lighting);
        TOM::Lighting expected = lighting;
        // The first value is the only one with more than six significant digits; -2.5, 1e-7 and
        // the transform's whole numbers come back exact.
        for (TOM::Light& l : expected.lights)
            l.first[0] = 0.123457f;  // six significant digits
        expectSameLighting(m.getLighting(), expected);
    }
    TOM::Metadata m;
    m.setLighting(none);
    // The record is the two texts, each NUL-ended, then the lights as a parenthesised list, empty
    // here.
    EXPECT_EQ(m.getValue("lighting"), "(studio\0,two words\0,())"s);
}

TEST(Metadata, LightTransformText)
{
    std::ostringstream out;
    out << sampleLight().transform;
    // Whole numbers print with no decimal point: nine matrix values, then three vector values,
    // each group in its own parentheses.
    EXPECT_EQ(out.str(), "((1,0,0,0,1,0,0,0,1),(10,20,30))");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"((1,2,3,4,5,6,7,8,9),(1,2,3))", true},     {"((1,2,3,4,5,6,7,8),(1,2,3))", false},
        {"((1,2,3,4,5,6,7,8,9,10),(1,2,3))", false}, {"((1,2,3,4,5,6,7,8,9),(1,2))", false},
        {"((1,2,3,4,5,6,7,8,9),(1,2,3)", false},     {"(1,2,3,4,5,6,7,8,9,1,2,3)", false}};
    for (const auto& [text, ok] : cases) {
        TOM::LightTransform t;
        // The -1 sentinel shows whether a parse wrote into t. Only the fully valid text, with
        // exactly nine and three values and both closing parentheses, may change it.
        t.vector = {-1, -1, -1};
        std::istringstream in(text);
        in >> t;
        EXPECT_EQ(!in.fail(), ok) << text;
        EXPECT_EQ(t.vector[0], ok ? 1.0f : -1.0f) << text;  // unchanged on failure
    }
}

TEST(Metadata, BrokenLightingGivesAnEmptyRecord)
{
    TOM::Metadata m;
    m.setLighting({"a", "b", {sampleLight()}});
    const std::string whole = m.getValue("lighting");
    // rfind finds the last "),(", which lies between the last light's matrix and vector. Two past
    // it is just after the comma, so the first broken text ends there.
    const std::size_t comma = whole.rfind("),(") + 2;  // inside the transform, after a ","
    for (const std::string& broken :
         {whole.substr(0, comma), whole.substr(0, whole.size() - 1), "x"s + whole, ""s}) {
        m["lighting"] = broken;
        const TOM::Lighting l = m.getLighting();
        // A cut, a missing last ")", leading junk and an empty text each give a fully empty
        // record, never a part-filled one.
        EXPECT_TRUE(l.first.empty() && l.second.empty() && l.lights.empty()) << broken;
    }
}

TEST(Metadata, FloatListsAndEmptyLists)
{
    using TOM::operator>>;  // lists of std types are not found by argument lookup
    const std::vector<std::pair<std::string, std::vector<float>>> cases = {
        {"()", {}}, {"(1)", {1}}, {"(1.5,-2,3e+10)", {1.5f, -2, 3e10f}}};
    for (const auto& [text, values] : cases) {
        // Starting from {99} shows that the read replaces the list rather than appending to it;
        // "()" is a valid empty list.
        std::vector<float> list{99};
        std::istringstream in(text);
        in >> list;
        EXPECT_FALSE(in.fail()) << text;
        EXPECT_EQ(list, values) << text;
    }
    // A trailing comma, a wrong separator, a missing "(", an empty item and a missing ")" each
    // fail the stream and leave {99} untouched.
    for (const std::string text : {"(1,", "(1;2)", "1,2)", "(,)", "(1"}) {
        std::vector<float> list{99};
        std::istringstream in(text);
        in >> list;
        EXPECT_TRUE(in.fail()) << text;
        EXPECT_EQ(list, std::vector<float>{99}) << text;
    }
}

TEST(Metadata, NulTerminatedTexts)
{
    std::ostringstream out;
    TOM::writeNulTerminated(out, " a b ");
    TOM::writeNulTerminated(out, "");
    // Each text is written followed by one NUL, so an empty text adds just a NUL.
    EXPECT_EQ(out.str(), " a b \0\0"s);
    std::istringstream in(out.str() + "cut");
    std::string text = "old";
    EXPECT_TRUE(TOM::readNulTerminated(in, text));
    EXPECT_EQ(text, " a b ");
    EXPECT_TRUE(TOM::readNulTerminated(in, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(TOM::readNulTerminated(in, text));  // no NUL before the end
    // On failure the text still holds what was read before the end.
    EXPECT_EQ(text, "cut");
}

TEST(Metadata, ReadBinary)
{
    const double value = -1.25;
    // The double's own eight bytes in host byte order, followed by three extra bytes.
    std::string bytes(reinterpret_cast<const char*>(&value), 8);
    std::istringstream in(bytes + "abc");
    double d = 0;
    EXPECT_TRUE(TOM::readBinary(in, d));
    EXPECT_EQ(d, -1.25);
    // Only three bytes remain, so the read fails and d keeps its old value.
    EXPECT_FALSE(TOM::readBinary(in, d));
    EXPECT_EQ(d, -1.25);
}

TEST(Metadata, IsoTimestamps)
{
    // The check is on form only, so month 13 and hour 99 pass. Only "Z" or a ±hh:mm offset after a
    // "T" separator is accepted, so lowercase z, a space, +0100 and +01-00 fail, as does an empty
    // text.
    const std::vector<std::pair<std::string, bool>> cases = {{"2017-05-01T10:00:00Z", true},
                                                             {"2017-05-01T10:00:00+01:00", true},
                                                             {"2017-13-45T99:99:99Z", true},
                                                             {"2017-05-01T10:00:00-00:00", true},
                                                             {"2017-05-01T10:00:00z", false},
                                                             {"2017-05-01 10:00:00Z", false},
                                                             {"2017-05-01T10:00:00+0100", false},
                                                             {"2017-05-01T10:00:00+01-00", false},
                                                             {"", false}};
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(TOM::isIsoTimestamp(text), ok) << text;
}

TEST(Metadata, LocalTimestampAtZeroOffset)
{
    const char* old = std::getenv("TZ");
    // Copied, since the pointer getenv returns may not stay valid after setenv.
    const std::string saved = old ? old : "";
    // UTC pins the local offset to zero. The old TZ is then restored, or removed if there was
    // none, and tzset is rerun so later tests see the original zone.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string now = TOM::isoLocalTimestamp();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // 19 characters for the date and time plus 6 for the offset.
    EXPECT_EQ(now.size(), 25u);
    EXPECT_TRUE(TOM::isIsoTimestamp(now)) << now;
    // At zero offset the local form writes "-00:00" rather than "Z" or "+00:00", and the checker
    // accepts it, as the cases above show.
    EXPECT_EQ(now.substr(19), "-00:00");
}

}  // namespace
