// trace-export against a stored timeline, the export of a window, and the subcommands' output
// files: written whole or not at all, never over their input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "trace_export.h"
#include "trace_stats.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZM_TRACE_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string export_text(const std::string& trace, const TraceWindow& window = {}) {
    std::istringstream in(trace);
    std::ostringstream out;
    write_chrome_trace(in, out, "trace_export_fixture", {}, window);
    return out.str();
}

// The fixture holds what traces hold in odd corners: messages over several lines, quotes and
// control characters, texts that are no UTF-8, unmatched and unterminated scopes, a record cut
// at the writer's line limit, two files one after the other and a last line without its line
// feed. Its timeline was written by an earlier converter; the output stays byte for byte the
// same.
TEST(TraceExportGolden, MatchesTheStoredTimelineByteForByte) {
    EXPECT_EQ(export_text(read_fixture("trace_export_fixture.txt")),
              read_fixture("trace_export_fixture.json"));
}

// A record line as the trace writer formats it; `ns` from the trace's start.
std::string line(long long us_tenths, const char* thread, char mark, const std::string& name,
                 const std::string& tail = "") {
    char text[256];
    const long long t = 17'043'624'000'000'000LL + us_tenths;
    std::snprintf(text, sizeof text, "[%lld.%06lld.%lld :       0.0] %s [2] %c %s%s\n",
                  t / 10'000'000, t % 10'000'000 / 10, t % 10, thread, mark, name.c_str(),
                  tail.c_str());
    return text;
}

// AA: Outer [0, 100] holding Inner [20, 30]; AB: Work [50, 400] and a message at 200. Times in
// tenths of a microsecond.
const std::string window_trace = line(0, "AA", '/', "G::Outer") + line(20, "AA", '/', "G::Inner") +
                                 line(30, "AA", '\\', "G::Inner", "  <-- 1.0 usec") +
                                 line(50, "AB", '/', "G::Work") +
                                 line(100, "AA", '\\', "G::Outer", "  <-- 10.0 usec") +
                                 line(200, "AB", '-', "G::note", ": hello") +
                                 line(400, "AB", '\\', "G::Work", "  <-- 35.0 usec");

// The events of an export as "tid phase name ts", metadata left out.
std::vector<std::string> events_of(const std::string& exported) {
    std::vector<std::string> events;
    const json timeline = json::parse(exported);
    for (const json& e : timeline["traceEvents"]) {
        if (e["ph"] != "M") {
            events.push_back(std::to_string(e["tid"].get<int>()) + " " +
                             e["ph"].get<std::string>() + " " + e["name"].get<std::string>() + " " +
                             json(e["ts"]).dump());
        }
    }
    return events;
}

TEST(TraceExportWindow, ScopesThatBeginInsideAreWrittenWholeAndTimesStayThoseOfTheTrace) {
    using Events = std::vector<std::string>;
    struct Case {
        TraceWindow window;
        Events events;
    };
    const Case cases[] = {
        {{},
         {"1 B G::Outer 0.0", "1 B G::Inner 2.0", "1 E G::Inner 3.0", "2 B G::Work 5.0",
          "1 E G::Outer 10.0", "2 i G::note 20.0", "2 E G::Work 40.0"}},
        // Inner and Work begin inside; Outer began before, its end is left out.
        {{15, 60, std::nullopt},
         {"1 B G::Inner 2.0", "1 E G::Inner 3.0", "2 B G::Work 5.0", "2 E G::Work 40.0"}},
        {{150, std::nullopt, std::nullopt}, {"2 i G::note 20.0"}},
        {{std::nullopt, std::nullopt, std::string("AB")},
         {"2 B G::Work 5.0", "2 i G::note 20.0", "2 E G::Work 40.0"}},
        {{0, 10, std::string("AB")}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(events_of(export_text(window_trace, c.window)), c.events);
    }
    // A thread without events in the window gets no name either.
    const json only_ab = json::parse(export_text(window_trace, {{}, {}, std::string("AB")}));
    for (const json& e : only_ab["traceEvents"]) {
        EXPECT_FALSE(e["name"] == "thread_name" && e["args"]["name"] == "AA") << e.dump();
    }
    try {
        export_text(window_trace, {{}, {}, std::string("AC")});
        ADD_FAILURE() << "an unknown thread was accepted";
    } catch (const UnknownTraceThread& error) {
        EXPECT_STREQ(error.what(), "the trace has no thread 'AC'; its threads are AA, AB");
    }
}

TraceStats stats_of(const std::string& trace) {
    std::istringstream in(trace);
    return collect_trace_stats(in);
}

TEST(TraceStats, CountsScopesPerNameAndThreadAndMessagesByName) {
    std::string trace = window_trace;
    trace += line(500, "AA", '/', "G::Outer") + line(600, "AA", '\\', "G::Outer");  // no "<--"
    trace += line(700, "AB", '\\', "G::Stray") + line(800, "AC", '/', "G::Open");
    trace += line(900, "AC", '-', "G::note", ": again");
    const TraceStats stats = stats_of(trace);

    ASSERT_EQ(stats.scopes.count("G::Outer"), 1u);
    const DurationHistogram& outer = stats.scopes.at("G::Outer");
    EXPECT_EQ(outer.count(), 2u);
    EXPECT_EQ(outer.total(), 100 + 100);  // the printed 10.0 us, then the times' difference
    EXPECT_EQ(outer.max(), 100);
    EXPECT_EQ(stats.thread_scopes.at("AB").at("G::Work").total(), 350);
    EXPECT_EQ(stats.thread_scopes.count("AC"), 0u);  // no scope of AC ended
    EXPECT_EQ(stats.messages, (std::map<std::string, uint64_t>{{"G::note", 2}}));
    EXPECT_EQ(stats.unmatched_ends, 1u);
    EXPECT_EQ(stats.unterminated_scopes, 1u);

    const json summary = trace_stats_json(stats);
    EXPECT_EQ(summary["scopes"]["G::Outer"]["mean_us"], 10.0);
    EXPECT_EQ(summary["threads"]["AA"]["scopes"]["G::Inner"]["p99_us"], 1.0);
    const std::string table = trace_stats_table(stats);
    EXPECT_NE(table.find("Scopes of thread AB:"), std::string::npos) << table;
    EXPECT_NE(table.find("G::note      2"), std::string::npos) << table;

    std::istringstream not_a_trace("hello\n");
    EXPECT_THROW(collect_trace_stats(not_a_trace), std::runtime_error);
}

// Percentiles against the exact ones, for durations from 0.1 us to 100 s spread evenly on a
// logarithmic scale: exact below 25.6 us, within 0.4 % above.
TEST(TraceStats, PercentilesStayWithinTheStatedPrecision) {
    DurationHistogram histogram;
    std::vector<int64_t> values;
    for (int i = 0; i < 20'000; ++i) {
        values.push_back(static_cast<int64_t>(std::pow(10.0, 9.0 * i / 20'000)));
        histogram.add(values.back());
    }
    std::sort(values.begin(), values.end());
    for (const double fraction : {0.001, 0.01, 0.2, 0.5, 0.9, 0.99, 1.0}) {
        const auto exact = values[static_cast<size_t>(std::ceil(fraction * 20'000)) - 1];
        const int64_t estimate = histogram.percentile(fraction);
        if (exact < 256) {
            EXPECT_EQ(estimate, exact) << fraction;
        } else {
            EXPECT_LE(std::abs(static_cast<double>(estimate - exact)),
                      0.004 * static_cast<double>(exact))
                << fraction;
        }
    }
    EXPECT_EQ(histogram.max(), values.back());
}

}  // namespace
}  // namespace zm_host
