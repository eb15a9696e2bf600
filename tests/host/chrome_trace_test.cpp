// The conversion of a trace file into a Chrome timeline: scopes, messages and statistics, the
// limits on lines and messages, and the progress it reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trace_export.h"
#include "trace_record_text.h"

namespace zm_host {
namespace {

using json = nlohmann::json;

const std::string header =
    "----------------------------------------\n"
    "Started: Thu Jan  4 10:00:00 2024\n"
    "\n"
    "Enabled trace groups:\n"
    "  HailoRuntimeAgent                = Full\n"
    "\n"
    "Trace statistics enabled\n"
    "\n\nLine format:\n"
    "[<Timestamp, us>:<delta, us] <thread ID> [<level>] <type> <name>: <message> <-- <duration, "
    "usec>\n"
    "* in first position means timing of this trace point is distorted by forced file flush\n\n";

const std::string footer =
    "\n--------------Statistics--------------\n\n"
    "HailoRuntimeAgent::Forward = [2.0 < 3.0/2 < 4.0] usec\n"
    "HailoRuntimeAgent::Configure = [1544.3 < 1544.3/1 < 1544.3] usec\n"
    "\nFinished: Thu Jan  4 10:00:01 2024\n"
    "\n\n--------------end of trace--------------\n";

// Checks that per thread every begin is closed by an end of the same name, in nesting order.
void expect_balanced(const json& events) {
    std::map<int, std::vector<std::string>> open;
    for (const json& e : events) {
        if (e["ph"] == "B") {
            open[e["tid"].get<int>()].push_back(e["name"]);
        } else if (e["ph"] == "E") {
            auto& stack = open[e["tid"].get<int>()];
            ASSERT_FALSE(stack.empty()) << e.dump();
            EXPECT_EQ(stack.back(), e["name"]) << e.dump();
            stack.pop_back();
        }
    }
    for (const auto& [tid, stack] : open) {
        EXPECT_TRUE(stack.empty())
            << "thread " << tid << " keeps " << stack.size() << " open scopes";
    }
}

// The timeline of a trace text, checking that the count returned is that of the events written.
json export_trace(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    const uint64_t count = write_chrome_trace(in, out, "zm_trace.libhailo_runtime_agent");
    json timeline = json::parse(out.str());
    EXPECT_EQ(timeline["traceEvents"].size(), count);
    return timeline;
}

TEST(TraceExport, ConvertsScopesMessagesAndStatistics) {
    const long long t0 = 1704362400'000000000LL;
    std::string trace = header;
    trace += record_line('[', t0 + 10'000, 10.0, "AA", 2, 0, '/', "HailoRuntimeAgent::Configure");
    trace +=
        record_line('[', t0 + 41'500, 31.5, "AA", 3, 1, '-', "HailoRuntimeAgent::Configure::nodes",
                    "first line\nsecond line\n\nfourth line");
    trace += record_line('[', t0 + 50'000, 0, "AB", 1, 0, '/', "HailoRuntimeAgent::Forward");
    trace +=
        record_line('[', t0 + 52'000, 2.0, "AB", 1, 0, '\\', "HailoRuntimeAgent::Forward", "", 2.0);
    trace += record_line('[', t0 + 60'000, 8.0, "AB", 1, -1, '\\', "HailoRuntimeAgent::Stray");
    trace += record_line('*', t0 + 1'544'300, 1502.8, "AA", 2, 0, '\\',
                         "HailoRuntimeAgent::Configure", "", 1534.3);
    trace += record_line('[', t0 + 2'000'000, 455.7, "AA", 2, 0, '/', "HailoRuntimeAgent::Forward");
    trace += record_line('[', t0 + 2'100'000, 2040.0, "AB", 1, 0, '/', "HailoRuntimeAgent::Forward",
                         "frame 7");
    // Recorded before the record above: the earliest time is the origin, wherever it appears.
    trace += record_line('[', t0, 0, "AC", 1, 0, '-', "HailoRuntimeAgent::early");
    trace += record_line('[', t0 + 2'200'000, 100.0, "AB", 2, 0, '\\', "HailoRuntimeAgent::Forward",
                         "", 100.0);
    trace += footer;

    const json exported = export_trace(trace);
    const json& events = exported["traceEvents"];
    expect_balanced(events);

    std::map<std::string, int> tid_of;
    std::vector<json> records;
    for (const json& e : events) {
        if (e["ph"] == "M" && e["name"] == "thread_name") {
            tid_of[e["args"]["name"]] = e["tid"];
        } else if (e["ph"] != "M") {
            records.push_back(e);
            // Nothing that varies between a begin and its end, nor the duration, is an argument.
            EXPECT_FALSE(e.contains("args") &&
                         (e["args"].contains("level") || e["args"].contains("duration_us") ||
                          e["args"].contains("forced_flush")))
                << e.dump();
        }
    }
    ASSERT_EQ(tid_of.size(), 3u);
    ASSERT_EQ(records.size(), 11u);  // ten records and the closing end of the unterminated scope

    EXPECT_EQ(records[0]["ph"], "B");
    EXPECT_EQ(records[0]["ts"], 10.0);
    EXPECT_EQ(records[0]["cat"], "HailoRuntimeAgent,level2");
    EXPECT_EQ(records[0]["tid"], tid_of["AA"]);
    EXPECT_FALSE(records[0].contains("args"));
    EXPECT_EQ(records[1]["ph"], "i");
    EXPECT_EQ(records[1]["s"], "t");
    EXPECT_EQ(records[1]["ts"], 41.5);
    EXPECT_EQ(records[1]["cat"], "HailoRuntimeAgent,level3");
    EXPECT_EQ(records[1]["args"]["message"], "first line\nsecond line\n\nfourth line");
    EXPECT_EQ(records[3]["ph"], "E");
    EXPECT_EQ(records[3]["tid"], tid_of["AB"]);
    EXPECT_EQ(records[4]["ph"], "i");
    EXPECT_EQ(records[4]["cat"], "HailoRuntimeAgent,level1,unmatched_end");
    EXPECT_EQ(records[5]["ph"], "E");
    EXPECT_EQ(records[5]["ts"], 1544.3);
    EXPECT_EQ(records[5]["cat"], "HailoRuntimeAgent,level2,forced_flush");
    // An end repeats its begin's arguments, even at another level.
    EXPECT_EQ(records[7]["args"], json({{"message", "frame 7"}}));
    EXPECT_EQ(records[8]["ts"], 0.0);
    EXPECT_EQ(records[9]["ph"], "E");
    EXPECT_EQ(records[9]["cat"], "HailoRuntimeAgent,level2");
    EXPECT_EQ(records[9]["args"], records[7]["args"]);
    EXPECT_EQ(records[10]["ph"], "E");
    EXPECT_EQ(records[10]["tid"], tid_of["AA"]);
    EXPECT_EQ(records[10]["ts"], 2200.0);
    EXPECT_EQ(records[10]["cat"], "HailoRuntimeAgent,unterminated");

    const json& metadata = exported["metadata"];
    EXPECT_EQ(metadata["started"], "Thu Jan  4 10:00:00 2024");
    EXPECT_EQ(metadata["finished"], "Thu Jan  4 10:00:01 2024");
    EXPECT_EQ(metadata["trace_groups"]["HailoRuntimeAgent"], "Full");
    EXPECT_EQ(metadata["statistics_enabled"], true);
    EXPECT_EQ(metadata["time_origin_us"], "1704362400000000.0");
    EXPECT_EQ(metadata["statistics"]["HailoRuntimeAgent::Forward"],
              json({{"min_us", 2.0}, {"avg_us", 3.0}, {"count", 2}, {"max_us", 4.0}}));
}

TEST(TraceExport, HeaderOnlyTraceGivesNoEventsAndOtherTextIsRejected) {
    EXPECT_EQ(export_trace(header + footer)["traceEvents"].size(), 1u);  // the process name alone

    std::istringstream not_a_trace("hello\nworld\n");
    std::ostringstream out;
    EXPECT_THROW(write_chrome_trace(not_a_trace, out, "p"), std::runtime_error);
    EXPECT_EQ(out.str(), "");
}

// Reading stops at the first line longer than the limit, before all of it is read or anything
// is written; a line of the limit's length is read whole.
TEST(TraceExport, ALineLongerThanTheLimitIsRejectedWithItsNumber) {
    const std::string record =
        record_line('[', 1'000'000'000LL, 1.0, "AA", 3, 0, '-', "HailoRuntimeAgent::note");
    const std::string longest(longest_trace_line_bytes, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {record + longest + "\n" + record, ""},
        {record + longest, ""},
        {record + longest + "x\n" + record, "line 2 is longer than 1048576 bytes"},
        {header + std::string(3 * longest_trace_line_bytes, '\0'),
         "line 14 is longer than 1048576 bytes"},
    };
    for (const auto& [text, error] : cases) {
        std::istringstream in(text);
        std::ostringstream out;
        try {
            write_chrome_trace(in, out, "p");
            EXPECT_EQ(error, "") << "accepted";
        } catch (const std::runtime_error& rejected) {
            EXPECT_EQ(rejected.what(), error);
            EXPECT_EQ(out.str(), "");
        }
    }
}

// Zero bytes without end, as /dev/zero or a damaged trace gives them; counts what it gave.
class EndlessZeros : public std::streambuf {
public:
    size_t given = 0;

protected:
    int_type underflow() override {
        given += sizeof m_block;
        setg(m_block, m_block, m_block + sizeof m_block);
        return 0;
    }

private:
    char m_block[4096] = {};
};

TEST(TraceExport, AnEndlessLineIsRejectedAfterTheLimit) {
    EndlessZeros zeros;
    std::istream in(&zeros);
    std::ostringstream out;
    EXPECT_THROW(write_chrome_trace(in, out, "p"), std::runtime_error);
    EXPECT_LE(zeros.given, longest_trace_line_bytes + 4096);
}

// Continuation lines make a message no longer than a line may be.
TEST(TraceExport, AMessageStopsGrowingAtTheLineLimit) {
    const std::string part(longest_trace_line_bytes / 3, 'm');
    std::string trace =
        record_line('[', 1'000'000'000LL, 1.0, "AA", 3, 0, '-', "HailoRuntimeAgent::note", "first");
    for (int i = 0; i < 5; ++i) {
        trace += part + "\n";
    }
    trace += std::string(longest_trace_line_bytes, '\n') + "after many blank lines\n";
    const json events = export_trace(trace)["traceEvents"];
    const std::string message = events.back()["args"]["message"];
    EXPECT_EQ(message, "first\n" + part + "\n" + part);
}

// Progress comes as bytes read, over both passes, ending at twice the size.
TEST(TraceExport, ReportsProgressInBytesOverBothPasses) {
    std::string trace = header;
    for (int i = 0; i < 40'000; ++i) {
        trace += record_line('[', 1'000'000'000LL + i * 1000LL, 1.0, "AA", 3, 0, '-',
                             "HailoRuntimeAgent::step", "message " + std::to_string(i));
    }
    std::istringstream in(trace);
    std::ostringstream out;
    std::vector<uint64_t> reports;
    write_chrome_trace(in, out, "p", [&](uint64_t bytes) { reports.push_back(bytes); });
    ASSERT_GE(reports.size(), 2u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GT(reports.back(), trace.size());
    EXPECT_LE(reports.back(), 2 * trace.size());
}

}  // namespace
}  // namespace zm_host
