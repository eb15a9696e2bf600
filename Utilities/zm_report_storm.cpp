#include "zm_report_storm.h"

#include <algorithm>
#include <cstdio>

namespace ZM {

bool ReportStorms::ended(const Storm& storm, Clock::time_point now) {
    return now - storm.last_seen >= kWindow;
}

void ReportStorms::flush(Storm& storm, Clock::time_point now, std::vector<Summary>& due) {
    if (storm.repeats != 0) {
        due.push_back(Summary{storm.report, storm.repeats, storm.last_seen - storm.counting_since});
        storm.next_count = now + storm.interval;
        storm.interval = std::min(storm.interval * 2, kSummaryInterval);
    }
    storm.repeats = 0;
    storm.counting_since = now;
}

void ReportStorms::take_due(Clock::time_point now, std::vector<Summary>& due) {
    for (Storm& storm : m_storms) {
        if (storm.repeats != 0 && (ended(storm, now) || now >= storm.next_count)) {
            flush(storm, now, due);
        }
    }
    m_storms.erase(std::remove_if(m_storms.begin(), m_storms.end(),
                                  [&](const Storm& storm) { return ended(storm, now); }),
                   m_storms.end());
}

bool ReportStorms::admit(const std::string& report, uint64_t fingerprint, Clock::time_point now,
                         std::vector<Summary>& due) {
    take_due(now, due);
    const auto known = std::find_if(m_storms.begin(), m_storms.end(), [&](const Storm& storm) {
        return storm.fingerprint == fingerprint && storm.report == report;
    });
    if (known != m_storms.end()) {
        ++known->repeats;
        known->last_seen = now;
        if (now >= known->next_count) {
            flush(*known, now, due);
        }
        return false;
    }
    if (m_storms.size() == kTracked) {
        const auto oldest = std::min_element(
            m_storms.begin(), m_storms.end(),
            [](const Storm& a, const Storm& b) { return a.last_seen < b.last_seen; });
        flush(*oldest, now, due);
        m_storms.erase(oldest);
    }
    // The first repeat is due at once.
    m_storms.push_back(Storm{report, fingerprint, now, now, now, kFirstInterval, 0});
    return true;
}

std::optional<ReportStorms::Clock::time_point> ReportStorms::next_due() const {
    std::optional<Clock::time_point> next;
    for (const Storm& storm : m_storms) {
        if (storm.repeats != 0) {
            const Clock::time_point at = std::min(storm.next_count, storm.last_seen + kWindow);
            next = next ? std::min(*next, at) : at;
        }
    }
    return next;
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
