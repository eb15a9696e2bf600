#include "trace_export.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "trace_record_line.h"

namespace zm_host {

namespace {

using json = nlohmann::json;

const std::string header_rule(40, '-');
const std::string statistics_banner = "--------------Statistics--------------";
const std::string end_banner = "--------------end of trace--------------";
constexpr int process_id = 1;

std::string trim_blanks(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Reads the file line by line into records and the header and statistics texts.
class TraceTextReader {
public:
    void feed(const std::string& line) {
        if (line == header_rule) {
            m_section = Section::Header;
            m_seen_header = true;
            return;
        }
        if (line == statistics_banner) {
            m_section = Section::Statistics;
            return;
        }
        if (line == end_banner) {
            m_section = Section::Footer;
            return;
        }
        if (starts_with(line, "Finished: ")) {
            m_metadata["finished"] = line.substr(10);
            m_section = Section::Footer;
            return;
        }
        if (auto record = parse_trace_record_line(line)) {
            m_records.push_back(std::move(*record));
            m_blank_lines_pending = 0;
            m_section = Section::Records;
            return;
        }
        switch (m_section) {
            case Section::Header: feed_header(line); break;
            case Section::Groups: feed_group(line); break;
            case Section::Records: feed_continuation(line); break;
            case Section::Statistics: feed_statistics(line); break;
            case Section::Footer: break;
        }
    }

    bool found_anything() const { return m_seen_header || !m_records.empty(); }
    const std::vector<TraceRecordLine>& records() const { return m_records; }
    json take_metadata() { return std::move(m_metadata); }

private:
    enum class Section { Header, Groups, Records, Statistics, Footer };

    void feed_header(const std::string& line) {
        if (starts_with(line, "Started: ")) {
            m_metadata["started"] = line.substr(9);
        } else if (line == "Enabled trace groups:") {
            m_metadata["trace_groups"] = json::object();
            m_section = Section::Groups;
        } else if (line == "Trace statistics enabled") {
            m_metadata["statistics_enabled"] = true;
        } else if (starts_with(line, "Immediate flush enabled")) {
            m_metadata["immediate_flush"] = true;
        }
    }

    void feed_group(const std::string& line) {
        if (line.empty()) {
            m_section = Section::Header;
            return;
        }
        const size_t at = line.rfind(" = ");
        if (at != std::string::npos) {
            m_metadata["trace_groups"][trim_blanks(line.substr(0, at))] = line.substr(at + 3);
        }
    }

    // The text line of a message keeps the message's line feeds, so a line that is no record
    // continues the message of the record before it. Blank lines count only when more text
    // follows: the statistics section and the footer are preceded by one.
    void feed_continuation(const std::string& line) {
        if (line.empty()) {
            ++m_blank_lines_pending;
            return;
        }
        if (m_records.empty()) {
            return;
        }
        std::optional<std::string>& message = m_records.back().message;
        std::string text = message.value_or("");
        text += std::string(m_blank_lines_pending + 1, '\n') + line;
        message = std::move(text);
        m_blank_lines_pending = 0;
    }

    void feed_statistics(const std::string& line) {
        const size_t at = line.rfind(" = [");
        double min_us = 0;
        double avg_us = 0;
        double max_us = 0;
        unsigned long long count = 0;
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, " = [%lf < %lf/%llu < %lf] usec", &min_us, &avg_us, &count, &max_us) != 4) {
            return;
        }
        m_metadata["statistics"][line.substr(0, at)] =
            json{{"min_us", min_us}, {"avg_us", avg_us}, {"count", count}, {"max_us", max_us}};
    }

    Section m_section = Section::Header;
    bool m_seen_header = false;
    size_t m_blank_lines_pending = 0;
    std::vector<TraceRecordLine> m_records;
    json m_metadata = json::object();
};

std::string category_of(const std::string& name) {
    return name.substr(0, name.find("::"));
}

std::string exact_microseconds(int64_t tenth_us) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%d", tenth_us / 10, static_cast<int>(tenth_us % 10));
    return text;
}

// Turns records into events, keeping per thread the names of the open scopes so that only
// properly nested begin and end pairs reach the viewer.
class EventBuilder {
public:
    explicit EventBuilder(int64_t origin) : m_origin(origin) {}

    void add(const TraceRecordLine& record) {
        m_last_time = std::max(m_last_time, record.time_tenth_us);
        ThreadScopes& thread = thread_of(record.thread);
        json args = {{"level", record.level}};
        if (record.forced_flush) {
            args["forced_flush"] = true;
        }
        if (record.message) {
            args["message"] = *record.message;
        }
        switch (record.kind) {
            case TraceRecordLine::Kind::Begin:
                thread.open.push_back(record.name);
                emit("B", record.name, thread.tid, record.time_tenth_us, std::move(args));
                break;
            case TraceRecordLine::Kind::End:
                if (record.duration_us) {
                    args["duration_us"] = *record.duration_us;
                }
                if (!record.unmatched && !thread.open.empty() && thread.open.back() == record.name) {
                    thread.open.pop_back();
                    emit("E", record.name, thread.tid, record.time_tenth_us, std::move(args));
                } else {
                    args["unmatched_end"] = true;
                    emit_instant(record.name, thread.tid, record.time_tenth_us, std::move(args));
                }
                break;
            case TraceRecordLine::Kind::Message:
                emit_instant(record.name, thread.tid, record.time_tenth_us, std::move(args));
                break;
        }
    }

    json finish(const std::string& process_name) {
        for (auto& [label, thread] : m_threads) {
            while (!thread.open.empty()) {
                emit("E", thread.open.back(), thread.tid, m_last_time, json{{"unterminated", true}});
                thread.open.pop_back();
            }
        }
        json names = json::array();
        names.push_back(json{{"name", "process_name"}, {"ph", "M"}, {"pid", process_id}, {"tid", 0},
                             {"args", {{"name", process_name}}}});
        for (const auto& [label, thread] : m_threads) {
            names.push_back(json{{"name", "thread_name"}, {"ph", "M"}, {"pid", process_id}, {"tid", thread.tid},
                                 {"args", {{"name", label}}}});
        }
        for (json& event : m_events) {
            names.push_back(std::move(event));
        }
        return names;
    }

private:
    struct ThreadScopes {
        int tid = 0;
        std::vector<std::string> open;
    };

    ThreadScopes& thread_of(const std::string& label) {
        auto [it, inserted] = m_threads.try_emplace(label);
        if (inserted) {
            it->second.tid = static_cast<int>(m_threads.size());
        }
        return it->second;
    }

    void emit(const char* phase, const std::string& name, int tid, int64_t time, json args) {
        m_events.push_back(json{{"name", name}, {"cat", category_of(name)}, {"ph", phase}, {"pid", process_id},
                                {"tid", tid}, {"ts", static_cast<double>(time - m_origin) / 10.0},
                                {"args", std::move(args)}});
    }

    void emit_instant(const std::string& name, int tid, int64_t time, json args) {
        emit("i", name, tid, time, std::move(args));
        m_events.back()["s"] = "t";
    }

    int64_t m_origin;
    int64_t m_last_time = 0;
    std::map<std::string, ThreadScopes> m_threads;
    std::vector<json> m_events;
};

}  // namespace

json trace_to_chrome_events(std::istream& trace, const std::string& process_name) {
    TraceTextReader reader;
    std::string line;
    while (std::getline(trace, line)) {
        reader.feed(line);
    }
    if (!reader.found_anything()) {
        throw std::runtime_error("no trace header and no trace record found");
    }

    const auto& records = reader.records();
    int64_t origin = 0;
    if (!records.empty()) {
        origin = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                     return a.time_tenth_us < b.time_tenth_us;
                 })->time_tenth_us;
    }
    EventBuilder builder(origin);
    for (const TraceRecordLine& record : records) {
        builder.add(record);
    }

    json metadata = reader.take_metadata();
    metadata["time_origin_us"] = exact_microseconds(origin);
    return json{{"displayTimeUnit", "ms"},
                {"traceEvents", builder.finish(process_name)},
                {"metadata", std::move(metadata)}};
}

}  // namespace zm_host
