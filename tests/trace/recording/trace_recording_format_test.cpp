// The recording thread's message formatting stores exactly what vsnprintf stores, on its own
// short path and where it hands over to vsnprintf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "recording/trace_recording_format.h"
#include "zm_trace.h"

namespace {

// Runs one format string with the same arguments through vsnprintf, as the reference, and through
// format_trace_message, each into a buffer of this capacity. Both results pass through stored(),
// which reduces them to failure, kept length and text, so bytes behind the terminator and the
// exact negative return value play no part. The parameterised cases pass two strings; the last
// test covers null, number and character arguments.
constexpr size_t kCapacity = ZMTrace::TracingFacility::kMessageMax;

// What the recording side keeps: nothing when formatting failed, else the text as cut.
struct Stored {
    bool failed;
    size_t length;
    std::string text;
};

// The result is the length the whole text would have had, as vsnprintf returns it, so a cut shows
// up here: "head %s tail" with 3000 characters gives 3010, kept as kCapacity - 1.
Stored stored(int result, const char* text) {
    // After a failure the buffer may hold partial output that differs between the two formatters,
    // so it is left out of the comparison.
    if (result < 0)
        return {true, 0, ""};
    return {false, std::min(static_cast<size_t>(result), kCapacity - 1), text};
}

__attribute__((format(printf, 1, 2))) Stored by_vsnprintf(const char* format, ...) {
    char text[kCapacity];
    va_list args;
    va_start(args, format);
    const int result = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return stored(result, text);
}

__attribute__((format(printf, 1, 2))) Stored by_recording(const char* format, ...) {
    char text[kCapacity];
    va_list args;
    va_start(args, format);
    const int result = ZMTrace::format_trace_message(text, sizeof text, format, args);
    va_end(args);
    return stored(result, text);
}

struct FormatCase {
    const char* title;
    const char* format;
    std::string first;
    std::string second;
};

class RecordingFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RecordingFormat, StoresWhatVsnprintfStores) {
    const FormatCase& c = GetParam();
    // Both strings are passed whatever the format uses; printf-style functions ignore surplus
    // arguments, so one call serves formats with none, one or two conversions.
    const Stored expected = by_vsnprintf(c.format, c.first.c_str(), c.second.c_str());
    const Stored actual = by_recording(c.format, c.first.c_str(), c.second.c_str());
    EXPECT_EQ(actual.failed, expected.failed);
    EXPECT_EQ(actual.length, expected.length);
    EXPECT_EQ(actual.text, expected.text);
}

// The longest text that still fits with its terminator; anything after it in a format is cut.
const std::string k2047(2047, 'e');
const std::string k3000(3000, 'l');

INSTANTIATE_TEST_SUITE_P(
    Formats, RecordingFormat,
    testing::Values(FormatCase{"TextOnly", "plain text", "", ""}, FormatCase{"Empty", "", "", ""},
                    FormatCase{"NodeName", "Node name: %s", "input_layer1", ""},
                    FormatCase{"TwoStrings", "%s (%s)", "Failed", "agent.cpp:12"},
                    FormatCase{"Percent", "100%% of %s%%", "frames", ""},
                    FormatCase{"EmptyArguments", "[%s][%s]", "", ""},
                    FormatCase{"Exactly2047", "%s", k2047, ""},
                    FormatCase{"CutInArgument", "head %s tail", k3000, ""},
                    FormatCase{"CutInText", "%s and some text after it", k2047, ""},
                    FormatCase{"CutBeforeSecond", "%s%s", k2047, "lost"},
                    // Handed over to vsnprintf, after output may have begun.
                    FormatCase{"Precision", "Node %s: %.3s", "a", "abcdef"},
                    FormatCase{"Width", "%s|%8s|", "x", "right"},
                    FormatCase{"TrailingPercentFails", "%s %", "x", ""}),
    [](const testing::TestParamInfo<FormatCase>& row) { return row.param.title; });

TEST(RecordingFormatOthers, NullStringAndOtherConversionsAsVsnprintf) {
    // Read through a volatile so that the compiler does not reject the known null.
    static const char* volatile null_source = nullptr;
    const char* const null_text = null_source;
    EXPECT_EQ(by_recording("name %s", null_text).text, by_vsnprintf("name %s", null_text).text);
    EXPECT_EQ(by_recording("%s: %d of %zu", "frames", -3, size_t{7}).text, "frames: -3 of 7");
    // The length counts the NUL written by %c, 4 + 1 + 4 = 9, while the text, built from a C
    // string, stops in front of it.
    const Stored with_nul = by_recording("%s%c%s", "head", 0, "tail");
    EXPECT_EQ(with_nul.length, 9u);
    EXPECT_EQ(with_nul.text, "head");
}

}  // namespace
