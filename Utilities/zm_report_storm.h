#pragma once

// Keeps a storm of repeated error reports from growing the log without bound: a report whose
// text came within the last kWindow is counted instead of written again, and its count is
// written as one line when the storm ends (kWindow without it), every kSummaryInterval while it
// lasts, when it is pushed out by kTracked other storms, and when the log closes. Only the log
// is spared: every report is still thrown, traced and kept in the error collection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZM {

class ReportStorms {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kWindow = std::chrono::seconds(2);
    static constexpr Clock::duration kSummaryInterval = std::chrono::seconds(10);
    // Distinct texts followed at once, so that reports that alternate are counted too.
    static constexpr size_t kTracked = 8;

    // A report that was not written `repeats` times over `span`.
    struct Summary {
        std::string report;
        uint64_t repeats;
        Clock::duration span;
    };

    // Whether `report`, arriving at `now`, is to be written in full. The counts that are due by
    // `now` are appended to `due`, to be written before it.
    bool admit(const std::string& report, Clock::time_point now, std::vector<Summary>& due);

    // Every count not yet written, when the log closes; afterwards nothing is followed.
    void drain(std::vector<Summary>& due);

    // The line that stands for `summary` in the log: the count, the time it covers and the
    // report's lines joined into one.
    static std::string summary_line(const Summary& summary);

private:
    struct Storm {
        std::string report;
        Clock::time_point last_seen;
        Clock::time_point counting_since;
        uint64_t repeats = 0;
    };

    static void flush(Storm& storm, Clock::time_point now, std::vector<Summary>& due);

    std::vector<Storm> m_storms;
};

}  // namespace ZM
