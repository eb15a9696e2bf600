/*
 * Feeds sequences of report texts to ReportStorms and checks which are admitted in full and which
 * are merely counted as repeats. Time is a made-up clock value that feed moves on by a fixed step,
 * so storms of many seconds run without waiting. Summaries gather in one list, first from the
 * admit calls and then from a final drain, and the tests compare them with the number of texts fed
 * in.
 */
#include "zm_report_storm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ZM::ReportStorms;
using std::chrono::milliseconds;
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
        // admit decides about this text and may also add summaries that have come due to the list,
        // so the same list is passed through the whole run.
        if (storms.admit(text, now, due)) {
            outcome.written += text;
        }
        now += step;
    }
    // Storms still open at the end have counts that no later admit would report; drain hands them
    // over.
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

TEST(ReportStorms, OneTextIsWrittenOnceAndCountedOnce) {
    const Outcome outcome = feed(repeated({"A"}, 1000), milliseconds(1));
    EXPECT_EQ(outcome.written, "A");
    EXPECT_EQ(outcome.counts, (Counts{{"A", 999}}));
}

// A different text in between does not end a storm: of 500 arrivals of each text, one is written
// and 499 are counted.
TEST(ReportStorms, AlternatingTextsAreEachWrittenOnceAndCounted) {
    const Outcome outcome = feed(repeated({"A", "B"}, 500), milliseconds(1));
    EXPECT_EQ(outcome.written, "AB");
    EXPECT_EQ(outcome.counts, (Counts{{"A", 499}, {"B", 499}}));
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
    // 25 s of one report every 10 ms: a count at 10 s, at 20 s, and the rest at the end.
    const Outcome outcome = feed(repeated({"A"}, 2500), milliseconds(10));
    EXPECT_EQ(outcome.written, "A");
    ASSERT_EQ(outcome.counts.size(), 3u);
    uint64_t total = 0;
    for (const auto& count : outcome.counts) {
        total += count.second;
    }
    // 2500 arrivals less the one written in full; the split over the three counts is left open.
    EXPECT_EQ(total, 2499u);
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
    EXPECT_EQ(ReportStorms::summary_line(summary),
              "[REPEATED] 41 more times in 2.5 s: [ERROR]Operation failed bad thing f.cpp: 1 [f]\n");
}

}  // namespace
