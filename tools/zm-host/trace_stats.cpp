// Per-thread open scopes pair begins with ends as the writer does; names are interned once, so that
// a record costs a hash look-up and no allocation.
#include "trace_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "text_table.h"
#include "trace_record_line.h"

namespace zm_host {

namespace {

// Matched against the whole line, so a longer or shorter row of dashes does not count as a header.
constexpr std::string_view header_rule = "----------------------------------------";
constexpr int64_t exact_below = 256;  // tenths of a microsecond counted one by one
constexpr unsigned sub_bucket_bits = 7;

// The value must not be zero, for which __builtin_clzll is undefined; bucket_of passes 256 or
// more.
int highest_bit(uint64_t value) { return 63 - __builtin_clzll(value); }

// Keeps the top eight bits of a value from 256 on, which gives 128 buckets for each doubling. For
// 1000 the highest bit is 9, so shift is 2 and sub is 250; the bucket is 256 + 1 * 128 + 122 =
// 506. Negative durations share bucket 0. bucket_middle undoes this mapping, so the two must
// change together.
size_t bucket_of(int64_t tenth_us) {
    if (tenth_us < exact_below) {
        return static_cast<size_t>(std::max<int64_t>(tenth_us, 0));
    }
    const auto value = static_cast<uint64_t>(tenth_us);
    const int shift = highest_bit(value) - static_cast<int>(sub_bucket_bits);
    const uint64_t sub = value >> shift;  // from 128 to 255
    return static_cast<size_t>(exact_below) + static_cast<size_t>(shift - 1) * 128 +
           static_cast<size_t>(sub - 128);
}

// The middle of a bucket.
int64_t bucket_middle(size_t bucket) {
    if (bucket < static_cast<size_t>(exact_below)) {
        return static_cast<int64_t>(bucket);
    }
    // Bucket 506 is 250 above the exact ones, so shift is 250 / 128 + 1 = 2 and low is (128 + 122)
    // << 2 = 1000. The bucket spans 1000 to 1003 and its middle is 1002. Half a width is at most
    // 1/256 of low, which is where the 0.4 % comes from.
    const size_t above = bucket - static_cast<size_t>(exact_below);
    const auto shift = static_cast<int>(above / 128 + 1);
    const uint64_t low = (128 + above % 128) << shift;
    return static_cast<int64_t>(low + (uint64_t{1} << shift) / 2);
}

double microseconds_value(int64_t tenth_us) { return static_cast<double>(tenth_us) / 10; }

std::string microseconds_text(double us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", us);
    return text;
}

// Needs a count above zero; finish() leaves out histograms without durations, so the tables and
// the JSON meet this.
double mean_us(const DurationHistogram& durations) {
    return microseconds_value(durations.total()) / static_cast<double>(durations.count());
}

// The printed duration of an end, or the time since its begin when it has none that fits.
int64_t scope_duration(const TraceRecordView& end, int64_t begin) {
    // Times ten this is 1e18, which still fits the result of llround. Infinite, NaN and larger
    // printed durations fall back to the difference of the times.
    constexpr double longest_us = 1e17;
    if (end.duration_us && std::isfinite(*end.duration_us) &&
        std::fabs(*end.duration_us) < longest_us) {
        // Rounds rather than truncates, because a decimal such as 1544.3 has no exact binary form
        // and its product could land just below 15443.
        return std::llround(*end.duration_us * 10);
    }
    return end.time_tenth_us - begin;
}

// Names held once each; a name's index stands for it.
class NameTable {
public:
    // The look-up uses the caller's view and allocates nothing; only a new name is copied. The map
    // key must view the stored copy, not `name`, which points into the line buffer and is
    // overwritten by later reads. Indexes count up from 0 and never change, so they can serve as
    // vector positions.
    size_t index(std::string_view name) {
        const auto found = m_index.find(name);
        if (found != m_index.end()) {
            return found->second;
        }
        const std::string& stored = m_names.emplace_back(name);
        m_index.emplace(stored, m_names.size() - 1);
        return m_names.size() - 1;
    }
    const std::string& name(size_t index) const { return m_names[index]; }
    size_t size() const { return m_names.size(); }

private:
    std::deque<std::string> m_names;  // stable addresses for the views in m_index
    std::unordered_map<std::string_view, size_t> m_index;
};

struct OpenScope {
    size_t name;
    int64_t begin;
};

// One thread's state. Name indexes are shared by all threads, so `scopes` can have empty
// histograms for names that only other threads have closed.
struct ThreadState {
    ZMTrace::OpenScopes<OpenScope> open;
    std::vector<DurationHistogram> scopes;  // by name index
};

class StatsCollector {
public:
    void add(const TraceRecordView& record) {
        ThreadState& thread = thread_of(record.thread);
        switch (record.kind) {
            case TraceRecordKind::Begin:
                thread.open.open() =
                    OpenScope{m_scope_names.index(record.name), record.time_tenth_us};
                break;
            case TraceRecordKind::End:
                // An end counts as unmatched both when the writer marked it so and when no open
                // scope fits its name. It then adds no duration, and nothing is closed here.
                if (const OpenScope* scope =
                        scope_closed_by(thread.open, record, [&](const OpenScope& open) {
                            return m_scope_names.name(open.name) == record.name;
                        })) {
                    // `scope` points into the thread's open scopes, so its begin and name are read
                    // before close() gives the entry up.
                    const int64_t duration = scope_duration(record, scope->begin);
                    const size_t name = scope->name;
                    thread.open.close();
                    if (thread.scopes.size() <= name) {
                        thread.scopes.resize(name + 1);
                    }
                    thread.scopes[name].add(duration);
                } else {
                    ++m_unmatched_ends;
                }
                break;
            case TraceRecordKind::Message: {
                // Messages have a name table of their own, so a name used for both a scope and a
                // message is counted apart and each vector stays as short as its own names allow.
                const size_t name = m_message_names.index(record.name);
                if (m_messages.size() <= name) {
                    m_messages.resize(name + 1);
                }
                ++m_messages[name];
                break;
            }
        }
    }

    // Turns indexes back into names and sums the threads into the overall scopes. It changes
    // nothing in the collector; scopes still open are counted but add no duration.
    TraceStats finish() const {
        TraceStats stats;
        stats.unmatched_ends = m_unmatched_ends;
        for (const auto& [label, thread] : m_threads) {
            stats.unterminated_scopes += thread->open.depth();
            for (size_t name = 0; name < thread->scopes.size(); ++name) {
                const DurationHistogram& durations = thread->scopes[name];
                // A gap left by resizing, not a scope this thread has closed. Passing it on would
                // give a row with a mean of 0 / 0 and break the precondition of percentile().
                if (durations.count() == 0) {
                    continue;
                }
                stats.thread_scopes[label][m_scope_names.name(name)] = durations;
                stats.scopes[m_scope_names.name(name)].merge(durations);
            }
        }
        for (size_t name = 0; name < m_messages.size(); ++name) {
            stats.messages[m_message_names.name(name)] = m_messages[name];
        }
        return stats;
    }

private:
    // Remembers the last thread, so a run of records from one thread skips building a string and
    // searching the map. The null test covers the first call. The kept pointer stays valid as
    // threads are added, since each state has its own allocation and none is removed.
    ThreadState& thread_of(std::string_view label) {
        if (label == m_last_label && m_last_thread != nullptr) {
            return *m_last_thread;
        }
        std::unique_ptr<ThreadState>& state = m_threads[std::string(label)];
        if (!state) {
            state = std::make_unique<ThreadState>();
        }
        m_last_label.assign(label);
        m_last_thread = state.get();
        return *state;
    }

    NameTable m_scope_names;
    NameTable m_message_names;
    std::vector<uint64_t> m_messages;  // by message name index
    std::map<std::string, std::unique_ptr<ThreadState>> m_threads;
    std::string m_last_label;
    ThreadState* m_last_thread = nullptr;
    uint64_t m_unmatched_ends = 0;
};

}  // namespace

void DurationHistogram::add(int64_t tenth_us) {
    const size_t bucket = bucket_of(tenth_us);
    if (m_buckets.size() <= bucket) {
        m_buckets.resize(bucket + 1);
    }
    ++m_buckets[bucket];
    // The first duration sets both limits, as the initial zeros are not measurements. m_count
    // therefore has to be raised after these two lines. A negative duration is counted in bucket 0
    // but keeps its sign in the limits and the total.
    m_min = m_count == 0 ? tenth_us : std::min(m_min, tenth_us);
    m_max = m_count == 0 ? tenth_us : std::max(m_max, tenth_us);
    m_total += tenth_us;
    ++m_count;
}

int64_t DurationHistogram::percentile(double fraction) const {
    // The rank counts from 1: of five durations, fraction 0.5 gives ceil(2.5) = 3, the third
    // shortest. The lower limit of 1 makes fraction 0 mean the first filled bucket instead of
    // bucket 0.
    const auto rank = std::max<uint64_t>(
        1, static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(m_count))));
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < m_buckets.size(); ++bucket) {
        seen += m_buckets[bucket];
        if (seen >= rank) {
            // The middle can lie outside what was measured: a single duration of 1000 has the
            // bucket middle 1002, and the clamp brings it back to 1000.
            return std::clamp(bucket_middle(bucket), m_min, m_max);
        }
    }
    // Reached when the rank is above the number of durations, as with a fraction above 1.
    return m_max;
}

void DurationHistogram::merge(const DurationHistogram& other) {
    // An empty histogram has zeros for its limits, which must not pass for real durations.
    if (other.m_count == 0) {
        return;
    }
    if (m_buckets.size() < other.m_buckets.size()) {
        m_buckets.resize(other.m_buckets.size());
    }
    for (size_t bucket = 0; bucket < other.m_buckets.size(); ++bucket) {
        m_buckets[bucket] += other.m_buckets[bucket];
    }
    // Both limits test m_count for being empty so far, so the other count is added last. Buckets
    // mean the same range in every histogram, which is why adding them one by one loses nothing.
    m_min = m_count == 0 ? other.m_min : std::min(m_min, other.m_min);
    m_max = m_count == 0 ? other.m_max : std::max(m_max, other.m_max);
    m_total += other.m_total;
    m_count += other.m_count;
}

TraceStats collect_trace_stats(std::istream& trace, const TraceReadProgress& progress) {
    StatsCollector collector;
    TraceLineReader source(trace, 0, progress);
    std::string_view line;
    TraceRecordView record;
    bool seen_header = false;
    bool seen_record = false;
    while (source.next(&line)) {
        // Lines that are neither the rule nor a record are skipped without an error. The views in
        // `record` last until the next line is read, so the collector has to finish with them
        // within add().
        if (line == header_rule) {
            seen_header = true;
        } else if (parse_trace_record(line, &record)) {
            seen_record = true;
            collector.add(record);
        }
    }
    // A header alone is enough: a trace without records yields empty statistics, while a file of
    // another kind is reported.
    if (!seen_header && !seen_record) {
        throw std::runtime_error("no trace header and no trace record found");
    }
    return collector.finish();
}

}  // namespace zm_host

namespace zm_host {

namespace {

void add_scope_rows(const std::map<std::string, DurationHistogram>& scopes, TextTable* table) {
    // Rows come out in the order of the names, as the map keeps them, not by time spent.
    for (const auto& [name, durations] : scopes) {
        table->add_row({name, std::to_string(durations.count()),
                        microseconds_text(microseconds_value(durations.total())),
                        microseconds_text(mean_us(durations)),
                        microseconds_text(microseconds_value(durations.percentile(0.5))),
                        microseconds_text(microseconds_value(durations.percentile(0.99))),
                        microseconds_text(microseconds_value(durations.max()))});
    }
}

std::string scope_table(const std::map<std::string, DurationHistogram>& scopes) {
    TextTable table({{"Scope"},
                     {"Count", true},
                     {"Total us", true},
                     {"Mean us", true},
                     {"p50 us", true},
                     {"p99 us", true},
                     {"Max us", true}});
    add_scope_rows(scopes, &table);
    return table.render();
}

nlohmann::json scopes_json(const std::map<std::string, DurationHistogram>& scopes) {
    // Starts as an object because a default json value is null; without scopes the output is then
    // {} and keeps its type.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, durations] : scopes) {
        out[name] = {{"count", durations.count()},
                     {"total_us", microseconds_value(durations.total())},
                     {"mean_us", mean_us(durations)},
                     {"p50_us", microseconds_value(durations.percentile(0.5))},
                     {"p99_us", microseconds_value(durations.percentile(0.99))},
                     {"max_us", microseconds_value(durations.max())}};
    }
    return out;
}

}  // namespace

std::string trace_stats_table(const TraceStats& stats) {
    std::string text =
        "Scopes, all threads (percentiles within 0.4 %):\n" + scope_table(stats.scopes);
    // The overall table merges the same durations that these tables show by thread, so the counts
    // here add up to the counts there.
    for (const auto& [label, scopes] : stats.thread_scopes) {
        text += "\nScopes of thread " + label + ":\n" + scope_table(scopes);
    }
    TextTable messages({{"Message"}, {"Count", true}});
    for (const auto& [name, count] : stats.messages) {
        messages.add_row({name, std::to_string(count)});
    }
    text += "\nMessages:\n" + messages.render();
    text += "\nUnmatched ends: " + std::to_string(stats.unmatched_ends) +
            "; scopes still open at the end: " + std::to_string(stats.unterminated_scopes) + "\n";
    return text;
}

nlohmann::json trace_stats_json(const TraceStats& stats) {
    nlohmann::json threads = nlohmann::json::object();
    for (const auto& [label, scopes] : stats.thread_scopes) {
        // Nested under "scopes" so that a thread has the same shape as the top level. Durations
        // are written as unrounded numbers, unlike the one decimal of the tables.
        threads[label] = {{"scopes", scopes_json(scopes)}};
    }
    // The library makes an object of this list because each element is a pair that starts with a
    // string; an element of another form would turn the whole result into an array.
    return {{"scopes", scopes_json(stats.scopes)},
            {"threads", threads},
            {"messages", stats.messages},
            {"unmatched_ends", stats.unmatched_ends},
            {"unterminated_scopes", stats.unterminated_scopes},
            {"percentile_precision",
             "exact up to 25.5 us, within 0.4 % above (log buckets, 128 per octave)"}};
}

}  // namespace zm_host
