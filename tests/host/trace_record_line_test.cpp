// One line of a trace file read back as its record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trace_record_line.h"
#include "trace_record_text.h"

namespace zm_host {
namespace {

// record_line() ends its text with a line feed, while the parser is given the line without one.
// The line must not be empty, as pop_back() needs a character to remove.
std::string without_line_feed(std::string line) {
    line.pop_back();
    return line;
}

TEST(TraceRecordLine, ParsesEveryKindOfRecord) {
    struct Case {
        std::string line;
        TraceRecordLine::Kind kind;
        // Tenths of a microsecond, so nanoseconds divided by 100: 5'000'000'100 ns is expected
        // back as 50000001.
        int64_t time;
        unsigned level;
        std::string name;
        std::optional<std::string> message;
        bool unmatched;
        bool forced;
        std::optional<double> duration;
    };
    using K = TraceRecordLine::Kind;
    // The lines come from record_line(), so writer format and parser are checked against each
    // other. A first character '*' must give forced, and a nest of -1, printed as "?", must give
    // unmatched. An empty message is written without ": " and must come back as nullopt, not as an
    // empty string.
    const Case cases[] = {
        {record_line('[', 1704362400123456700LL, 0, "AA", 2, 0, '/',
                     "HailoRuntimeAgent::Configure"),
         K::Begin, 17043624001234567LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false,
         false, std::nullopt},
        {record_line('[', 1704362400123498200LL, 41.5, "AA", 3, 1, '-',
                     "HailoRuntimeAgent::Configure::nodes", "Node name: input"),
         K::Message, 17043624001234982LL, 3, "HailoRuntimeAgent::Configure::nodes",
         "Node name: input", false, false, std::nullopt},
        {record_line('[', 1704362400125001000LL, 1502.8, "AA", 2, 0, '\\',
                     "HailoRuntimeAgent::Configure", "", 1544.3),
         K::End, 17043624001250010LL, 2, "HailoRuntimeAgent::Configure", std::nullopt, false, false,
         1544.3},
        {record_line('*', 5'000'000'100LL, 3.0, "BC", 1, -1, '\\', "HailoRuntimeAgent::Forward"),
         K::End, 50000001LL, 1, "HailoRuntimeAgent::Forward", std::nullopt, true, true,
         std::nullopt},
        {record_line('[', 12'000'000'000LL, 0, "AB", 0, 2, '-', "HailoRuntimeAgent::error", ""),
         K::Message, 120000000LL, 0, "HailoRuntimeAgent::error", std::nullopt, false, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto record = parse_trace_record_line(without_line_feed(c.line));
        // Fatal, since the checks below dereference the record.
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->kind, c.kind);
        EXPECT_EQ(record->time_tenth_us, c.time);
        EXPECT_EQ(record->level, c.level);
        EXPECT_EQ(record->name, c.name);
        EXPECT_EQ(record->message, c.message);
        EXPECT_EQ(record->unmatched, c.unmatched);
        EXPECT_EQ(record->forced_flush, c.forced);
        // Exact comparison works because 1544.3 has one decimal, which is all that the line
        // prints; a line without a duration must give nullopt, not 0.
        EXPECT_EQ(record->duration_us, c.duration);
    }

    // Text around the records must be rejected without an exception, from the empty line to a
    // summary line with brackets and numbers. The last one starts like a record but breaks off
    // after its time.
    for (const char* not_a_record :
         {"", "----------------------------------------", "Started: Thu Jan  4 10:00:00 2024",
          "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- "
          "<duration, usec>",
          "* in first position means timing of this trace point is distorted by forced file flush",
          "HailoRuntimeAgent::Forward = [1.0 < 2.0/3 < 4.0] usec", "[1704362400.123456.7 :"}) {
        EXPECT_FALSE(parse_trace_record_line(not_a_record).has_value()) << not_a_record;
    }
}

}  // namespace
}  // namespace zm_host
