#include "zm_report_storm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using ZM::ReportStorms;
using Summaries = std::vector<ReportStorms::Summary>;

// Feeds `texts`, one every `step`, and returns which were written in full and every count due
// along the way and at the end.
struct Outcome {
    std::string written;  // the texts admitted in full, in order
    std::vector<std::pair<std::string, uint64_t>> counts;
};

Outcome feed(const std::vector<std::string>& texts, ReportStorms::Clock::duration step) {
    ReportStorms storms;
    Outcome outcome;
    Summaries due;
    auto now = ReportStorms::Clock::time_point{} + std::chrono::hours(1);
    for (const std::string& text : texts) {
        if (storms.admit(text, /*fingerprint=*/0, now, due)) {
            outcome.written += text;
        }
        now += step;
    }
    storms.drain(due);
    for (const auto& summary : due) {
        outcome.counts.emplace_back(summary.report, summary.repeats);
    }
    return outcome;
}

// Repeats the whole cycle, not each text in turn: {"A", "B"} twice gives A, B, A, B.
std::vector<std::string> repeated(const std::vector<std::string>& cycle, size_t times) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < times; ++i) {
        texts.insert(texts.end(), cycle.begin(), cycle.end());
    }
    return texts;
}

using Counts = std::vector<std::pair<std::string, uint64_t>>;

// The first repeat is counted at once, the rest when the storm ends (here: when it is drained).
TEST(ReportStorms, OneTextIsWrittenOnceAndCountedOnce) {
    const Outcome outcome = feed(repeated({"A"}, 1000), milliseconds(1));
    EXPECT_EQ(outcome.written, "A");
    EXPECT_EQ(outcome.counts, (Counts{{"A", 1}, {"A", 998}}));
}

TEST(ReportStorms, AlternatingTextsAreEachWrittenOnceAndCounted) {
    const Outcome outcome = feed(repeated({"A", "B"}, 500), milliseconds(1));
    EXPECT_EQ(outcome.written, "AB");
    EXPECT_EQ(outcome.counts, (Counts{{"A", 1}, {"B", 1}, {"A", 498}, {"B", 498}}));
}

TEST(ReportStorms, DistinctTextsAreAllWritten) {
    std::vector<std::string> texts;
    for (char c = 'a'; c <= 'z'; ++c) {
        texts.emplace_back(1, c);
    }
    const Outcome outcome = feed(texts, milliseconds(1));
    EXPECT_EQ(outcome.written, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_TRUE(outcome.counts.empty());
}

TEST(ReportStorms, ALongStormIsCountedAtEveryInterval) {
    // 25 s of one report every 10 ms: the first repeat at once, counts 1, 3, 7 and 15 s after
    // it (the interval doubles up to 10 s), and the rest at the end.
    const Outcome outcome = feed(repeated({"A"}, 2500), milliseconds(10));
    EXPECT_EQ(outcome.written, "A");
    ASSERT_EQ(outcome.counts.size(), 6u);
    EXPECT_EQ(outcome.counts.front().second, 1u);
    uint64_t total = 0;
    for (const auto& count : outcome.counts) {
        total += count.second;
    }
    EXPECT_EQ(total, 2499u);
}

// What the logger's timer relies on: with no report coming, next_due says when the counted
// repeats are due, and take_due gives them then, the last when the storm ends.
TEST(ReportStorms, CountsComeDueWithoutAFurtherReport) {
    ReportStorms storms;
    Summaries due;
    const auto start = ReportStorms::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(storms.admit("A", 0, start, due));
    EXPECT_FALSE(storms.next_due());  // nothing counted yet
    for (int i = 1; i <= 49; ++i) {
        EXPECT_FALSE(storms.admit("A", 0, start + milliseconds(i), due));
    }
    ASSERT_EQ(due.size(), 1u);  // the first repeat, at once
    EXPECT_EQ(due[0].repeats, 1u);
    due.clear();

    // The next count is due a first interval after the first repeat.
    const auto first_count = start + milliseconds(1) + ReportStorms::kFirstInterval;
    ASSERT_EQ(storms.next_due(), first_count);
    storms.take_due(first_count - milliseconds(1), due);
    EXPECT_TRUE(due.empty());
    storms.take_due(first_count, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].repeats, 48u);
    EXPECT_FALSE(storms.next_due());

    // A repeat after that is due at the next, doubled, interval.
    due.clear();
    const auto late = first_count + milliseconds(500);
    EXPECT_FALSE(storms.admit("A", 0, late, due));
    EXPECT_TRUE(due.empty());
    ASSERT_EQ(storms.next_due(), first_count + 2 * ReportStorms::kFirstInterval);
    storms.take_due(late + ReportStorms::kWindow, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].repeats, 1u);
    // The storm is over: the same text is written again.
    EXPECT_TRUE(storms.admit("A", 0, late + ReportStorms::kWindow, due));
}

// Reports whose shown texts are alike but whose whole texts differ (past the cut) are storms
// of their own.
TEST(ReportStorms, SameTextWithAnotherFingerprintIsAnotherReport) {
    ReportStorms storms;
    Summaries due;
    const auto now = ReportStorms::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(storms.admit("A...[cut, 5000 bytes]", 1, now, due));
    EXPECT_TRUE(storms.admit("A...[cut, 5000 bytes]", 2, now, due));
    EXPECT_FALSE(storms.admit("A...[cut, 5000 bytes]", 1, now, due));
    EXPECT_FALSE(storms.admit("A...[cut, 5000 bytes]", 2, now, due));
    EXPECT_EQ(due.size(), 2u);
}

// Each gap is 1 ms longer than the window, so every A starts anew and there are no repeats to
// summarise.
TEST(ReportStorms, AReportAfterAQuietWindowIsWrittenAgain) {
    const Outcome outcome = feed({"A", "A", "A"}, ReportStorms::kWindow + milliseconds(1));
    EXPECT_EQ(outcome.written, "AAA");
    EXPECT_TRUE(outcome.counts.empty());
}

// Two texts more than can be tracked, fed in turn, force storms out of the table before they end.
// Their counts must still come out as summaries.
TEST(ReportStorms, MoreStormsThanTrackedLoseNoCount) {
    std::vector<std::string> cycle;
    for (size_t i = 0; i < ReportStorms::kTracked + 2; ++i) {
        cycle.push_back("T" + std::to_string(i));
    }
    const Outcome outcome = feed(repeated(cycle, 3), milliseconds(1));
    uint64_t counted = 0;
    for (const auto& count : outcome.counts) {
        counted += count.second;
    }
    // Every arrival is either written or counted.
    EXPECT_EQ(outcome.written.size() / 2 + counted, cycle.size() * 3);
}

TEST(ReportStorms, SummaryIsOneLine) {
    const ReportStorms::Summary summary{"[ERROR]Operation failed\nbad thing\nf.cpp: 1 [f]\n", 41,
                                        std::chrono::milliseconds(2500)};
    EXPECT_EQ(
        ReportStorms::summary_line(summary),
        "[REPEATED] 41 more times in 2.5 s: [ERROR]Operation failed bad thing f.cpp: 1 [f]\n");
}

}  // namespace
