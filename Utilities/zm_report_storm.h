#pragma once

// Keeps a storm of repeated error reports from growing the log without bound: a report that came
// within the last kWindow is counted instead of written again. Its count is written as a line of
// its own at the first repeat (so that a process that dies in a storm leaves a log that shows
// it), then kFirstInterval later and at intervals that double up to kSummaryInterval while the
// storm lasts, when the storm ends (kWindow without it), when it is pushed out by kTracked other
// storms, and when the log closes; next_due() tells the owner when the next one is due without a
// report coming. Each count line counts the repeats since the previous one, so a storm's lines
// add up to its repeats. Only the log is spared: every report is still thrown, traced and kept in
// the error collection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ZM {

class ReportStorms {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kWindow = std::chrono::seconds(2);
    static constexpr Clock::duration kFirstInterval = std::chrono::seconds(1);
    static constexpr Clock::duration kSummaryInterval = std::chrono::seconds(10);
    // Distinct texts followed at once, so that reports that alternate are counted too.
    static constexpr size_t kTracked = 8;

    // A report that was not written `repeats` times over `span`.
    struct Summary {
        std::string report;
        uint64_t repeats;
        Clock::duration span;
    };

    // Whether `report`, arriving at `now`, is to be written in full. Two reports are the same
    // when their texts and the fingerprints of their whole texts (before any cut) are. The
    // counts that are due by `now` are appended to `due`, to be written before it.
    bool admit(const std::string& report, uint64_t fingerprint, Clock::time_point now,
               std::vector<Summary>& due);

    // The counts due by `now`, with no report arriving.
    void take_due(Clock::time_point now, std::vector<Summary>& due);

    // When take_due has a count to give next; nothing while no count waits.
    std::optional<Clock::time_point> next_due() const;

    // Every count not yet written, when the log closes; afterwards nothing is followed.
    void drain(std::vector<Summary>& due);

    // The line that stands for `summary` in the log: the count, the time it covers and the
    // report's lines joined into one.
    static std::string summary_line(const Summary& summary);

private:
    struct Storm {
        std::string report;
        uint64_t fingerprint;
        Clock::time_point last_seen;
        Clock::time_point counting_since;
        Clock::time_point next_count;  // the counted repeats are written from then on
        Clock::duration interval;      // from one count line to the next while the storm lasts
        uint64_t repeats = 0;          // counted since the last count line
    };

    static bool ended(const Storm& storm, Clock::time_point now);
    static void flush(Storm& storm, Clock::time_point now, std::vector<Summary>& due);

    std::vector<Storm> m_storms;
};

}  // namespace ZM
