// Streams a trace file into Chrome trace-event JSON: sections of the text, records with their
// continuation lines, and per thread the open scopes that pair begin and end events.
//
// Events are written as text into one output buffer. Texts of plain ASCII are escaped here; a
// text with other bytes goes through the JSON library, which replaces bytes that are no UTF-8.
#include "trace_export.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "trace_record_line.h"

namespace zm_host {

namespace {

using json = nlohmann::json;

constexpr std::string_view header_rule = "----------------------------------------";
constexpr std::string_view statistics_banner = "--------------Statistics--------------";
constexpr std::string_view end_banner = "--------------end of trace--------------";
constexpr std::string_view finished_prefix = "Finished: ";
constexpr int process_id = 1;
constexpr size_t output_flush_bytes = size_t{1} << 20;

std::string trim_blanks(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A thread label's two bytes as one number, in the order of the labels as texts.
uint16_t label_code(std::string_view label) {
    return static_cast<uint16_t>(static_cast<unsigned char>(label[0]) << 8 |
                                 static_cast<unsigned char>(label[1]));
}

std::string label_text(uint16_t code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

constexpr size_t label_count = size_t{1} << 16;

// What the first pass learns: whether the text is a trace at all, its earliest time and its
// threads.
struct TraceScan {
    bool seen_header = false;
    std::optional<int64_t> earliest;
    std::vector<bool> threads = std::vector<bool>(label_count);
    uint64_t bytes = 0;
};

TraceScan scan_trace(std::istream& in, const TraceReadProgress& progress) {
    TraceScan scan;
    TraceLineReader source(in, 0, progress);
    std::string_view line;
    TraceRecordView record;
    std::string_view tail;
    while (source.next(&line)) {
        if (line == header_rule) {
            scan.seen_header = true;
        } else if (parse_trace_record_head(line, &record, &tail)) {
            scan.earliest =
                std::min(scan.earliest.value_or(record.time_tenth_us), record.time_tenth_us);
            scan.threads[label_code(record.thread)] = true;
        }
    }
    scan.bytes = source.bytes();
    return scan;
}

// Bytes that a JSON string cannot hold as they are (quote, backslash, controls), and bytes
// beyond ASCII, which are checked for UTF-8.
struct SpecialBytes {
    std::array<bool, 256> special{};
    constexpr SpecialBytes() {
        for (size_t c = 0; c < 256; ++c) {
            special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
        }
    }
};
constexpr SpecialBytes special_bytes;

bool is_special(char c) { return special_bytes.special[static_cast<unsigned char>(c)]; }

// Appends `text` as a JSON string, escaped as the JSON library escapes it.
void append_json_string(std::string& out, std::string_view text) {
    size_t plain = 0;
    while (plain < text.size() && !is_special(text[plain])) {
        ++plain;
    }
    if (plain == text.size()) {
        out += '"';
        out.append(text);
        out += '"';
        return;
    }
    for (size_t i = plain; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            out += json_text(std::string(text));
            return;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t plain_from = 0;
    for (size_t i = plain; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!is_special(text[i])) {
            continue;
        }
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out += '"';
}

void append_unsigned(std::string& out, uint64_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out += digits[--count];
    }
}

// Tenths of a microsecond as microseconds with their one decimal, exactly.
void append_exact_microseconds(std::string& out, int64_t tenth_us) {
    if (tenth_us < 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%" PRId64 ".%d", tenth_us / 10,
                      static_cast<int>(tenth_us % 10));
        out += text;
        return;
    }
    append_unsigned(out, static_cast<uint64_t>(tenth_us / 10));
    out += '.';
    out += static_cast<char>('0' + tenth_us % 10);
}

std::string exact_microseconds(int64_t tenth_us) {
    std::string text;
    append_exact_microseconds(text, tenth_us);
    return text;
}

// Collects the output and hands it to the stream in large writes.
class OutputBuffer {
public:
    explicit OutputBuffer(std::ostream& out) : m_out(out) {
        m_text.reserve(2 * output_flush_bytes);
    }

    std::string& text() { return m_text; }

    void flush_if_full() {
        if (m_text.size() >= output_flush_bytes) {
            flush();
        }
    }

    void flush() {
        m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
        m_text.clear();
    }

private:
    std::ostream& m_out;
    std::string m_text;
};

// Writes the "traceEvents" array one event per line.
class EventStream {
public:
    explicit EventStream(OutputBuffer& out) : m_out(out) {}

    // The text to append the next event to, after its separator.
    std::string& start_event() {
        m_out.text() += m_count == 0 ? "\n" : ",\n";
        ++m_count;
        return m_out.text();
    }

    void end_event() { m_out.flush_if_full(); }

    void write(const std::string& event) {
        start_event() += event;
        end_event();
    }

    uint64_t count() const { return m_count; }

private:
    OutputBuffer& m_out;
    uint64_t m_count = 0;
};

// Turns records into events, keeping per thread the open scopes so that only properly nested
// begin and end pairs reach the viewer. The scopes' texts live in the open scopes' slots, which
// are reused, so that a long trace allocates no more once its deepest nesting was seen.
class EventBuilder {
public:
    EventBuilder(EventStream& events, int64_t origin, const TraceWindow& window)
        : m_events(events), m_origin(origin), m_window(window), m_thread_index(label_count, -1) {}

    void add(const TraceRecordView& record) {
        m_last_time = std::max(m_last_time, record.time_tenth_us);
        ThreadScopes& thread = thread_of(record.thread);
        const bool inside = in_window(thread, record.time_tenth_us);
        switch (record.kind) {
            case TraceRecordKind::Begin: {
                OpenScope& scope = thread.open.open();
                scope.name.assign(record.name);
                set_args(record, &scope.args);
                scope.shown = inside;
                if (inside) {
                    set_category(record, "");
                    emit('B', thread, scope.name, record.time_tenth_us, scope.args);
                }
                break;
            }
            case TraceRecordKind::End:
                if (const OpenScope* scope = scope_closed_by(
                        thread.open, record,
                        [&](const OpenScope& open) { return open.name == record.name; })) {
                    if (scope->shown) {
                        set_category(record, "");
                        emit('E', thread, record.name, record.time_tenth_us, scope->args);
                    }
                    thread.open.close();
                } else if (inside) {
                    set_category(record, ",unmatched_end");
                    set_args(record, &m_args);
                    emit('i', thread, record.name, record.time_tenth_us, m_args);
                }
                break;
            case TraceRecordKind::Message:
                if (inside) {
                    set_category(record, "");
                    set_args(record, &m_args);
                    emit('i', thread, record.name, record.time_tenth_us, m_args);
                }
                break;
        }
    }

    // Closes every scope still open at the last time of the trace, threads in label order.
    void finish() {
        for (size_t code = 0; code < label_count; ++code) {
            if (m_thread_index[code] < 0) {
                continue;
            }
            ThreadScopes& thread = m_threads[static_cast<size_t>(m_thread_index[code])];
            while (thread.open.depth() > 0) {
                const OpenScope& scope = thread.open.innermost();
                if (scope.shown) {
                    m_category.assign(group_of(scope.name)).append(",unterminated");
                    emit('E', thread, scope.name, m_last_time, scope.args);
                }
                thread.open.close();
            }
        }
    }

private:
    struct OpenScope {
        std::string name;
        std::string args;  // the begin's arguments as JSON text, empty for none
        bool shown = false;
    };
    struct ThreadScopes {
        std::string label;
        int tid = 0;
        bool named = false;  // its thread-name event is written
        bool selected = true;
        ZMTrace::OpenScopes<OpenScope> open;
    };

    static std::string_view group_of(std::string_view name) {
        return name.substr(0, name.find("::"));
    }

    bool in_window(const ThreadScopes& thread, int64_t time) const {
        const int64_t since_origin = time - m_origin;
        return thread.selected &&
               (!m_window.from_tenth_us || since_origin >= *m_window.from_tenth_us) &&
               (!m_window.to_tenth_us || since_origin <= *m_window.to_tenth_us);
    }

    void set_category(const TraceRecordView& record, std::string_view mark) {
        m_category.assign(group_of(record.name)).append(",level");
        append_unsigned(m_category, record.level);
        if (record.forced_flush) {
            m_category += ",forced_flush";
        }
        m_category += mark;
    }

    static void set_args(const TraceRecordView& record, std::string* args) {
        args->clear();
        if (record.message) {
            *args += "{\"message\":";
            append_json_string(*args, *record.message);
            *args += '}';
        }
    }

    ThreadScopes& thread_of(std::string_view label) {
        int32_t& index = m_thread_index[label_code(label)];
        if (index < 0) {
            index = static_cast<int32_t>(m_threads.size());
            ThreadScopes& thread = m_threads.emplace_back();
            thread.label.assign(label);
            thread.tid = static_cast<int>(m_threads.size());
            thread.selected = !m_window.thread || *m_window.thread == label;
        }
        return m_threads[static_cast<size_t>(index)];
    }

    // Writes one event with the category in m_category.
    void emit(char phase, ThreadScopes& thread, std::string_view name, int64_t time,
              const std::string& args) {
        if (!thread.named) {
            thread.named = true;
            m_events.write(json_text(json{{"name", "thread_name"},
                                          {"ph", "M"},
                                          {"pid", process_id},
                                          {"tid", thread.tid},
                                          {"args", {{"name", thread.label}}}}));
        }
        std::string& event = m_events.start_event();
        event += "{\"name\":";
        append_json_string(event, name);
        event += ",\"cat\":";
        append_json_string(event, m_category);
        event += ",\"ph\":\"";
        event += phase;
        event += "\",\"pid\":";
        append_unsigned(event, process_id);
        event += ",\"tid\":";
        append_unsigned(event, static_cast<uint64_t>(thread.tid));
        event += ",\"ts\":";
        append_exact_microseconds(event, time - m_origin);
        if (phase == 'i') {
            event += ",\"s\":\"t\"";
        }
        if (!args.empty()) {
            event += ",\"args\":";
            event += args;
        }
        event += '}';
        m_events.end_event();
    }

    EventStream& m_events;
    int64_t m_origin;
    const TraceWindow& m_window;
    int64_t m_last_time = 0;
    std::vector<int32_t> m_thread_index;  // by label code; -1 for a label not seen
    std::vector<ThreadScopes> m_threads;  // in order of first appearance
    std::string m_category;
    std::string m_args;
};

// A record held back until the next record or section starts, with its own copies of the texts
// so that continuation lines can extend its message.
class PendingRecord {
public:
    void hold(const TraceRecordView& record) {
        m_record = record;
        m_thread.assign(record.thread);
        m_name.assign(record.name);
        m_has_message = record.message.has_value();
        m_message.assign(record.message.value_or(std::string_view()));
        m_held = true;
    }

    bool held() const { return m_held; }
    void release() { m_held = false; }

    size_t message_size() const { return m_has_message ? m_message.size() : 0; }
    std::string& message() {
        m_has_message = true;
        return m_message;
    }

    TraceRecordView view() const {
        TraceRecordView record = m_record;
        record.thread = m_thread;
        record.name = m_name;
        record.message.reset();
        if (m_has_message) {
            record.message = m_message;
        }
        return record;
    }

private:
    TraceRecordView m_record;
    std::string m_thread;
    std::string m_name;
    std::string m_message;
    bool m_has_message = false;
    bool m_held = false;
};

// Follows the sections of the text line by line. A record is handed on only when the next
// record or section starts, because the lines up to there may continue its message.
class TraceTextReader {
public:
    explicit TraceTextReader(EventBuilder& builder) : m_builder(builder) {}

    void feed(std::string_view line) {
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
        if (starts_with(line, finished_prefix)) {
            m_metadata["finished"] = std::string(line.substr(finished_prefix.size()));
            enter(Section::Footer);
            return;
        }
        if (parse_trace_record(line, &m_record)) {
            enter(Section::Records);
            m_pending.hold(m_record);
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
        if (m_pending.held()) {
            m_builder.add(m_pending.view());
            m_pending.release();
        }
        m_blank_lines_pending = 0;
        m_section = section;
    }

    void feed_header(std::string_view line) {
        if (starts_with(line, "Started: ")) {
            m_metadata["started"] = std::string(line.substr(9));
        } else if (line == "Enabled trace groups:") {
            m_metadata["trace_groups"] = json::object();
            m_section = Section::Groups;
        } else if (line == "Trace statistics enabled") {
            m_metadata["statistics_enabled"] = true;
        } else if (starts_with(line, "Immediate flush enabled")) {
            m_metadata["immediate_flush"] = true;
        }
    }

    void feed_group(std::string_view line) {
        if (line.empty()) {
            m_section = Section::Header;
            return;
        }
        const size_t at = line.rfind(" = ");
        if (at != std::string_view::npos) {
            m_metadata["trace_groups"][trim_blanks(line.substr(0, at))] =
                std::string(line.substr(at + 3));
        }
    }

    // The text line of a message keeps the message's line feeds, so a line that is no record
    // continues the message of the record before it. Blank lines count only when more text
    // follows: the statistics section and the footer are preceded by one. A message grows no
    // longer than a line may be; what would make it longer is dropped.
    void feed_continuation(std::string_view line) {
        if (line.empty()) {
            ++m_blank_lines_pending;
            return;
        }
        if (!m_pending.held()) {
            return;
        }
        if (m_pending.message_size() + m_blank_lines_pending + 1 + line.size() >
            longest_trace_line_bytes) {
            return;
        }
        m_pending.message().append(m_blank_lines_pending + 1, '\n').append(line);
        m_blank_lines_pending = 0;
    }

    void feed_statistics(std::string_view line) {
        const size_t at = line.rfind(" = [");
        if (at == std::string_view::npos) {
            return;
        }
        const std::string text(line);
        double min_us = 0;
        double avg_us = 0;
        double max_us = 0;
        unsigned long long count = 0;
        if (std::sscanf(text.c_str() + at, " = [%lf < %lf/%llu < %lf] usec", &min_us, &avg_us,
                        &count, &max_us) != 4) {
            return;
        }
        m_metadata["statistics"][text.substr(0, at)] =
            json{{"min_us", min_us}, {"avg_us", avg_us}, {"count", count}, {"max_us", max_us}};
    }

    EventBuilder& m_builder;
    Section m_section = Section::Header;
    TraceRecordView m_record;
    PendingRecord m_pending;
    size_t m_blank_lines_pending = 0;
    json m_metadata = json::object();
};

std::string thread_list(const std::vector<bool>& threads) {
    std::string list;
    for (size_t code = 0; code < label_count; ++code) {
        if (threads[code]) {
            list += (list.empty() ? "" : ", ") + label_text(static_cast<uint16_t>(code));
        }
    }
    return list;
}

}  // namespace

uint64_t write_chrome_trace(std::istream& trace, std::ostream& out, const std::string& process_name,
                            const TraceReadProgress& progress, const TraceWindow& window) {
    const TraceScan scan = scan_trace(trace, progress);
    if (!scan.seen_header && !scan.earliest) {
        throw std::runtime_error("no trace header and no trace record found");
    }
    if (window.thread &&
        (window.thread->size() != 2 || !scan.threads[label_code(*window.thread)])) {
        throw UnknownTraceThread("the trace has no thread '" + *window.thread +
                                 "'; its threads are " + thread_list(scan.threads));
    }
    trace.clear();
    trace.seekg(0);
    if (!trace) {
        throw std::runtime_error("cannot read the trace a second time");
    }

    const int64_t origin = scan.earliest.value_or(0);
    OutputBuffer output(out);
    output.text() += "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
    EventStream events(output);
    events.write(json_text(json{{"name", "process_name"},
                                {"ph", "M"},
                                {"pid", process_id},
                                {"tid", 0},
                                {"args", {{"name", process_name}}}}));
    EventBuilder builder(events, origin, window);
    TraceTextReader reader(builder);
    TraceLineReader source(trace, scan.bytes, progress);
    std::string_view line;
    while (source.next(&line)) {
        reader.feed(line);
    }
    json metadata = reader.finish();
    builder.finish();
    metadata["time_origin_us"] = exact_microseconds(origin);
    output.text() += "\n],\"metadata\":" + json_text(metadata) + "}\n";
    output.flush();
    return events.count();
}

}  // namespace zm_host
