// Streams a trace file into Chrome trace-event JSON: sections of the text, records with their
// continuation lines, and per thread the open scopes that pair begin and end events.
#include "trace_export.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "trace_record_line.h"

namespace zm_host {

namespace {

using json = nlohmann::json;

const std::string header_rule(40, '-');
const std::string statistics_banner = "--------------Statistics--------------";
const std::string end_banner = "--------------end of trace--------------";
constexpr int process_id = 1;
constexpr uint64_t progress_step_bytes = uint64_t{1} << 20;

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

// Reads lines of at most longest_trace_line_bytes, and tells the progress callback about every
// further mebibyte. A longer line ends the reading with an error before it is read whole.
class LineSource {
public:
    LineSource(std::istream& in, uint64_t bytes_before, const TraceReadProgress& progress)
        : m_in(in),
          m_bytes(bytes_before),
          m_reported(bytes_before),
          m_progress(progress),
          m_buffer(longest_trace_line_bytes + 1) {}

    bool next(std::string* line) {
        m_in.getline(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        const auto extracted = static_cast<size_t>(m_in.gcount());
        if (m_in.fail()) {
            if (extracted == 0 && m_in.eof()) {
                return false;
            }
            throw std::runtime_error("line " + std::to_string(m_line_number + 1) +
                                     " is longer than " + std::to_string(longest_trace_line_bytes) +
                                     " bytes");
        }
        ++m_line_number;
        const bool line_feed_read = !m_in.eof();
        line->assign(m_buffer.data(), line_feed_read ? extracted - 1 : extracted);
        m_bytes += extracted;
        if (m_progress && m_bytes - m_reported >= progress_step_bytes) {
            m_reported = m_bytes;
            m_progress(m_bytes);
        }
        return true;
    }

    uint64_t bytes() const { return m_bytes; }

private:
    std::istream& m_in;
    uint64_t m_bytes;
    uint64_t m_reported;
    const TraceReadProgress& m_progress;
    std::vector<char> m_buffer;
    uint64_t m_line_number = 0;
};

// What the first pass learns: whether the text is a trace at all, and its earliest time.
struct TraceScan {
    bool seen_header = false;
    std::optional<int64_t> earliest;
    uint64_t bytes = 0;
};

TraceScan scan_trace(std::istream& in, const TraceReadProgress& progress) {
    TraceScan scan;
    LineSource source(in, 0, progress);
    std::string line;
    while (source.next(&line)) {
        if (line == header_rule) {
            scan.seen_header = true;
        } else if (auto record = parse_trace_record_line(line)) {
            scan.earliest =
                std::min(scan.earliest.value_or(record->time_tenth_us), record->time_tenth_us);
        }
    }
    scan.bytes = source.bytes();
    return scan;
}

std::string exact_microseconds(int64_t tenth_us) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%d", tenth_us / 10,
                  static_cast<int>(tenth_us % 10));
    return text;
}

// Writes the "traceEvents" array one event per line.
class EventStream {
public:
    explicit EventStream(std::ostream& out) : m_out(out) {}

    void write(const std::string& event) {
        m_out << (m_count == 0 ? "\n" : ",\n") << event;
        ++m_count;
    }

    uint64_t count() const { return m_count; }

private:
    std::ostream& m_out;
    uint64_t m_count = 0;
};

// Turns records into events, keeping per thread the open scopes so that only properly nested
// begin and end pairs reach the viewer. Events are written as text directly, with the texts
// escaped by the JSON library: building a JSON value per event took half the time.
class EventBuilder {
public:
    EventBuilder(EventStream& events, int64_t origin) : m_events(events), m_origin(origin) {}

    void add(const TraceRecordLine& record) {
        m_last_time = std::max(m_last_time, record.time_tenth_us);
        ThreadScopes& thread = thread_of(record.thread);
        std::string category = group_of(record.name) + ",level" + std::to_string(record.level);
        if (record.forced_flush) {
            category += ",forced_flush";
        }
        std::string args;
        if (record.message) {
            args = "{\"message\":" + json_text(*record.message) + "}";
        }
        switch (record.kind) {
            case TraceRecordLine::Kind::Begin:
                emit('B', record.name, category, thread.tid, record.time_tenth_us, args);
                thread.open.push_back(OpenScope{record.name, std::move(args)});
                break;
            case TraceRecordLine::Kind::End:
                if (!record.unmatched && !thread.open.empty() &&
                    thread.open.back().name == record.name) {
                    emit('E', record.name, category, thread.tid, record.time_tenth_us,
                         thread.open.back().args);
                    thread.open.pop_back();
                } else {
                    emit('i', record.name, category + ",unmatched_end", thread.tid,
                         record.time_tenth_us, args);
                }
                break;
            case TraceRecordLine::Kind::Message:
                emit('i', record.name, category, thread.tid, record.time_tenth_us, args);
                break;
        }
    }

    // Closes every scope still open at the last time of the trace.
    void finish() {
        for (auto& [label, thread] : m_threads) {
            while (!thread.open.empty()) {
                const OpenScope& scope = thread.open.back();
                emit('E', scope.name, group_of(scope.name) + ",unterminated", thread.tid,
                     m_last_time, scope.args);
                thread.open.pop_back();
            }
        }
    }

private:
    struct OpenScope {
        std::string name;
        std::string args;  // the begin's arguments as JSON text, empty for none
    };
    struct ThreadScopes {
        int tid = 0;
        std::vector<OpenScope> open;
    };

    static std::string group_of(const std::string& name) { return name.substr(0, name.find("::")); }

    ThreadScopes& thread_of(const std::string& label) {
        auto [it, inserted] = m_threads.try_emplace(label);
        if (inserted) {
            it->second.tid = static_cast<int>(m_threads.size());
            m_events.write(json_text(json{{"name", "thread_name"},
                                          {"ph", "M"},
                                          {"pid", process_id},
                                          {"tid", it->second.tid},
                                          {"args", {{"name", label}}}}));
        }
        return it->second;
    }

    void emit(char phase, const std::string& name, const std::string& category, int tid,
              int64_t time, const std::string& args) {
        std::string event =
            "{\"name\":" + json_text(name) + ",\"cat\":" + json_text(category) + ",\"ph\":\"";
        event += phase;
        event += "\",\"pid\":" + std::to_string(process_id) + ",\"tid\":" + std::to_string(tid) +
                 ",\"ts\":" + exact_microseconds(time - m_origin);
        if (phase == 'i') {
            event += ",\"s\":\"t\"";
        }
        if (!args.empty()) {
            event += ",\"args\":" + args;
        }
        event += '}';
        m_events.write(event);
    }

    EventStream& m_events;
    int64_t m_origin;
    int64_t m_last_time = 0;
    std::map<std::string, ThreadScopes> m_threads;
};

// Follows the sections of the text line by line. A record is handed on only when the next
// record or section starts, because the lines up to there may continue its message.
class TraceTextReader {
public:
    explicit TraceTextReader(EventBuilder& builder) : m_builder(builder) {}

    void feed(const std::string& line) {
        if (line == header_rule) {
            enter(Section::Header);
            return;
        }
        if (line == statistics_banner) {
            enter(Section::Statistics);
            return;
        }
        if (line == end_banner) {
            enter(Section::Footer);
            return;
        }
        if (starts_with(line, "Finished: ")) {
            m_metadata["finished"] = line.substr(10);
            enter(Section::Footer);
            return;
        }
        if (auto record = parse_trace_record_line(line)) {
            enter(Section::Records);
            // A swap, not an assignment: g++ 12 at -O3 warns falsely that one reads uninitialised
            // strings (maybe-uninitialized).
            m_pending.swap(record);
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

    // Hands on the last record and returns the header and statistics texts.
    json finish() {
        enter(Section::Footer);
        return std::move(m_metadata);
    }

private:
    enum class Section { Header, Groups, Records, Statistics, Footer };

    void enter(Section section) {
        if (m_pending) {
            m_builder.add(*m_pending);
            m_pending.reset();
        }
        m_blank_lines_pending = 0;
        m_section = section;
    }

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
    // follows: the statistics section and the footer are preceded by one. A message grows no
    // longer than a line may be; what would make it longer is dropped.
    void feed_continuation(const std::string& line) {
        if (line.empty()) {
            ++m_blank_lines_pending;
            return;
        }
        if (!m_pending) {
            return;
        }
        std::optional<std::string>& message = m_pending->message;
        if ((message ? message->size() : 0) + m_blank_lines_pending + 1 + line.size() >
            longest_trace_line_bytes) {
            return;
        }
        if (!message) {
            message.emplace();
        }
        message->append(m_blank_lines_pending + 1, '\n').append(line);
        m_blank_lines_pending = 0;
    }

    void feed_statistics(const std::string& line) {
        const size_t at = line.rfind(" = [");
        double min_us = 0;
        double avg_us = 0;
        double max_us = 0;
        unsigned long long count = 0;
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, " = [%lf < %lf/%llu < %lf] usec", &min_us, &avg_us,
                        &count, &max_us) != 4) {
            return;
        }
        m_metadata["statistics"][line.substr(0, at)] =
            json{{"min_us", min_us}, {"avg_us", avg_us}, {"count", count}, {"max_us", max_us}};
    }

    EventBuilder& m_builder;
    Section m_section = Section::Header;
    std::optional<TraceRecordLine> m_pending;
    size_t m_blank_lines_pending = 0;
    json m_metadata = json::object();
};

}  // namespace

uint64_t write_chrome_trace(std::istream& trace, std::ostream& out, const std::string& process_name,
                            const TraceReadProgress& progress) {
    const TraceScan scan = scan_trace(trace, progress);
    if (!scan.seen_header && !scan.earliest) {
        throw std::runtime_error("no trace header and no trace record found");
    }
    trace.clear();
    trace.seekg(0);
    if (!trace) {
        throw std::runtime_error("cannot read the trace a second time");
    }

    const int64_t origin = scan.earliest.value_or(0);
    out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
    EventStream events(out);
    events.write(json_text(json{{"name", "process_name"},
                                {"ph", "M"},
                                {"pid", process_id},
                                {"tid", 0},
                                {"args", {{"name", process_name}}}}));
    EventBuilder builder(events, origin);
    TraceTextReader reader(builder);
    LineSource source(trace, scan.bytes, progress);
    std::string line;
    while (source.next(&line)) {
        reader.feed(line);
    }
    json metadata = reader.finish();
    builder.finish();
    metadata["time_origin_us"] = exact_microseconds(origin);
    out << "\n],\"metadata\":" << json_text(metadata) << "}\n";
    return events.count();
}

}  // namespace zm_host
