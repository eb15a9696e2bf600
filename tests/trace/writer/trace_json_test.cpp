// JSON lines on standard output: every line parses, whatever the names and messages contain.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "captured_facility.h"
#include "text_lines.h"
#include "zm_trace.h"

namespace {

using nlohmann::json;
using ZMTrace::Message;

// Sends awkward names and messages through a facility that prints JSON to standard output, then
// parses what came out line by line. The capture starts before the first record and is read after
// finish(), so that it holds the whole output. Lines are matched to records by position, which is
// why the number of lines is asserted before they are indexed.
struct JsonCase {
    const char* title;
    std::string message;
    const char* key;  // "details" or "body"
    json expected;
};

std::vector<JsonCase> json_cases() {
    // A line feed becomes a blank, and a message that is an object goes to "body" instead of
    // "details". ObjectWithRawLineFeedInString would be valid after that replacement but is still
    // expected as text. Each invalid byte gives its own replacement character. The 1100 quotes
    // double to 2200 characters when escaped, past the limit, while 1800 plain letters fit.
    return {
        {"Quotes", "say \"hi\"", "details", "say \"hi\""},
        {"Backslashes", "C:\\dir\\ and \\u0041", "details", "C:\\dir\\ and \\u0041"},
        {"LineFeedsBecomeBlanks", "one\ntwo\n", "details", "one two "},
        {"ControlCharacters", "tab\there\rbell\x07", "details", "tab\there\rbell\x07"},
        {"InvalidUtf8Replaced", "bad \xff\xfe end", "details", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
        {"Utf8Kept", "gr\xc3\xbc\xc3\x9f", "details", "gr\xc3\xbc\xc3\x9f"},
        {"Object", "{\"a\": [1, 2],\n \"b\": \"x\"}", "body", json{{"a", {1, 2}}, {"b", "x"}}},
        {"BracesButNoObject", "{not json}", "details", "{not json}"},
        {"ObjectWithRawLineFeedInString", "{\"a\": \"x\ny\"}", "details", "{\"a\": \"x y\"}"},
        {"Empty", "", "body", json::object()},
        {"TooLong", std::string(3000, 'x'), "details", "...too long"},
        {"TooLongOnlyOnceEscaped", std::string(1100, '"'), "details", "...too long"},
        {"FitsWhenShortEnough", std::string(1800, 'y'), "details", std::string(1800, 'y')},
    };
}

TEST(TraceJson, HostileMessagesGiveValidLines) {
    const std::vector<JsonCase> cases = json_cases();
    zm_test::CapturedFacility facility;
    facility->traceToStdout = true;
    testing::internal::CaptureStdout();
    for (const JsonCase& c : cases)
        facility->tracePrintfDo(Message, c.title, 1, "%s", c.message.c_str());
    facility.finish();
    const std::vector<std::string> out =
        zm_test::split_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        // The added one is the line feed that splitting removed.
        EXPECT_LE(out[i].size() + 1, 2048u);
        const json line = json::parse(out[i]);
        EXPECT_EQ(line.at("message"), cases[i].title);
        EXPECT_EQ(line.at("level"), "INFO");
        EXPECT_EQ(line.at(cases[i].key), cases[i].expected);
        // The fifth field is either "details" or "body", never both; the others are the timestamp,
        // thread, level and message.
        EXPECT_EQ(line.size(), 5u);
    }
}

// Like 2024-01-04T10:00:00.125001Z.
bool is_utc_timestamp(const std::string& text) {
    // A '0' stands for a digit and other characters for themselves, so only the shape is checked:
    // month 13 would pass.
    const std::string pattern = "0000-00-00T00:00:00.000000Z";
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can have.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == '0' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

TEST(TraceJson, FieldsOfScopesAndLevels) {
    zm_test::CapturedFacility facility;
    facility->traceToStdout = true;
    testing::internal::CaptureStdout();
    unsigned group = 3;
    { ZMTrace::Tracer scope(facility.get(), &group, "Odd \"name\"\\", 2, nullptr); }
    facility->traceDo(Message, "Error", 0, nullptr, 0);
    facility->traceDo(Message, "Debug", 3, nullptr, 0);
    facility->traceDo(ZMTrace::End, "Unmatched", 1, nullptr, 0);
    facility.finish();
    const std::vector<std::string> out =
        zm_test::split_lines(testing::internal::GetCapturedStdout());
    // The Tracer gives two lines, at its construction and at the closing brace; the three direct
    // calls give one each.
    ASSERT_EQ(out.size(), 5u);
    std::vector<json> lines;
    for (const std::string& text : out)
        lines.push_back(json::parse(text));
    for (const json& line : lines) {
        EXPECT_TRUE(is_utc_timestamp(line.at("@timestamp").get<std::string>())) << line;
        EXPECT_EQ(line.at("thread"), "AA");
    }
    EXPECT_EQ(lines[0].at("message"), "Odd \"name\"\\");
    EXPECT_FALSE(lines[0].contains("duration_us"));
    EXPECT_EQ(lines[0].at("body"), json::object());
    EXPECT_TRUE(lines[1].at("duration_us").is_number());
    EXPECT_GE(lines[1].at("duration_us").get<double>(), 0.0);
    EXPECT_EQ(lines[2].at("level"), "ERROR");
    EXPECT_EQ(lines[3].at("level"), "DEBUG");
    // An End without a Begin still has a duration, of zero.
    EXPECT_EQ(lines[4].at("duration_us"), 0.0);
}

}  // namespace
