/*
 * Keeps recently seen report texts in one small list, which admit and drain change without a lock,
 * so callers must serialise them. Each admission first settles the counts that are due and drops
 * ended storms, then looks the text up. Summaries go to the caller's vector; summary_line formats
 * one.
 */
#include "zm_report_storm.h"

#include <algorithm>
#include <cstdio>

namespace ZM {

void ReportStorms::flush(Storm& storm, Clock::time_point now, std::vector<Summary>& due) {
    if (storm.repeats != 0) {
        due.push_back(Summary{storm.report, storm.repeats, storm.last_seen - storm.counting_since});
    }
    // This can leave last_seen before counting_since, but with repeats at zero no summary takes
    // that negative span.
    storm.repeats = 0;
    storm.counting_since = now;
}

bool ReportStorms::admit(const std::string& report, Clock::time_point now,
                         std::vector<Summary>& due) {
    for (Storm& storm : m_storms) {
        const bool ended = now - storm.last_seen > kWindow;
        // A text arriving every second from 0 s: at 10 s its 9 repeats are flushed with a 9 s
        // span, and that arrival starts the next count.
        if (ended || now - storm.counting_since >= kSummaryInterval) {
            flush(storm, now, due);
        }
    }
    // Must follow the flush, or counts would be lost, and precede the lookup, so that a text
    // returning later is written in full.
    m_storms.erase(
        std::remove_if(m_storms.begin(), m_storms.end(),
                       [&](const Storm& storm) { return now - storm.last_seen > kWindow; }),
        m_storms.end());

    const auto known = std::find_if(m_storms.begin(), m_storms.end(),
                                    [&](const Storm& storm) { return storm.report == report; });
    if (known != m_storms.end()) {
        ++known->repeats;
        known->last_seen = now;
        return false;
    }
    if (m_storms.size() == kTracked) {
        const auto oldest = std::min_element(
            m_storms.begin(), m_storms.end(),
            [](const Storm& a, const Storm& b) { return a.last_seen < b.last_seen; });
        flush(*oldest, now, due);
        m_storms.erase(oldest);
    }
    m_storms.push_back(Storm{report, now, now, 0});
    return true;
}

void ReportStorms::drain(std::vector<Summary>& due) {
    for (Storm& storm : m_storms) {
        flush(storm, storm.last_seen, due);
    }
    m_storms.clear();
}

std::string ReportStorms::summary_line(const Summary& summary) {
    const double seconds = std::chrono::duration<double>(summary.span).count();
    char head[96];
    std::snprintf(head, sizeof head, "[REPEATED] %llu more time%s in %.1f s: ",
                  static_cast<unsigned long long>(summary.repeats), summary.repeats == 1 ? "" : "s",
                  seconds);
    std::string line = head;
    for (char c : summary.report) {
        line += c == '\n' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    line += '\n';
    return line;
}

}  // namespace ZM
