// Parses a record line field by field; any mismatch means the line is no record.
#include "trace_record_line.h"

#include <cctype>
#include <cstdlib>

namespace zm_host {

namespace {

// A cursor over one line; every read either consumes what it expects or reports failure.
class LineCursor {
public:
    explicit LineCursor(const std::string& line) : m_line(line) {}

    bool literal(const char* text) {
        const std::string expected(text);
        if (m_line.compare(m_pos, expected.size(), expected) != 0) {
            return false;
        }
        m_pos += expected.size();
        return true;
    }

    void skip_blanks() {
        while (m_pos < m_line.size() && m_line[m_pos] == ' ') {
            ++m_pos;
        }
    }

    bool digits(std::string* out) {
        const size_t start = m_pos;
        while (m_pos < m_line.size() && std::isdigit(static_cast<unsigned char>(m_line[m_pos]))) {
            ++m_pos;
        }
        *out = m_line.substr(start, m_pos - start);
        return !out->empty();
    }

    // A fixed-point number with exactly one decimal, as tenths.
    bool tenths(int64_t* out) {
        std::string whole;
        std::string fraction;
        if (!digits(&whole) || !literal(".") || !digits(&fraction) || fraction.size() != 1) {
            return false;
        }
        *out = std::strtoll(whole.c_str(), nullptr, 10) * 10 + (fraction[0] - '0');
        return true;
    }

    bool take(size_t count, std::string* out) {
        if (m_pos + count > m_line.size()) {
            return false;
        }
        *out = m_line.substr(m_pos, count);
        m_pos += count;
        return true;
    }

    std::string rest() const { return m_line.substr(m_pos); }

private:
    const std::string& m_line;
    size_t m_pos = 0;
};

constexpr int64_t tenth_us_per_second = 10'000'000;

bool parse_kind(char mark, TraceRecordLine::Kind* kind) {
    switch (mark) {
        case '/': *kind = TraceRecordLine::Kind::Begin; return true;
        case '\\': *kind = TraceRecordLine::Kind::End; return true;
        case '-': *kind = TraceRecordLine::Kind::Message; return true;
        default: return false;
    }
}

// Splits "name: message  <-- N usec" into its parts; only a matched end carries a duration.
void split_tail(std::string tail, TraceRecordLine* record) {
    if (record->kind == TraceRecordLine::Kind::End && !record->unmatched) {
        const std::string arrow = "  <-- ";
        const std::string unit = " usec";
        const size_t at = tail.rfind(arrow);
        if (at != std::string::npos && tail.size() >= at + arrow.size() + unit.size() &&
            tail.compare(tail.size() - unit.size(), unit.size(), unit) == 0) {
            const std::string number =
                tail.substr(at + arrow.size(), tail.size() - unit.size() - at - arrow.size());
            char* end = nullptr;
            const double value = std::strtod(number.c_str(), &end);
            if (end != number.c_str() && *end == '\0') {
                record->duration_us = value;
                tail.erase(at);
            }
        }
    }
    const size_t colon = tail.find(": ");
    if (colon == std::string::npos) {
        record->name = tail;
    } else {
        record->name = tail.substr(0, colon);
        record->message = tail.substr(colon + 2);
    }
}

}  // namespace

std::optional<TraceRecordLine> parse_trace_record_line(const std::string& line) {
    TraceRecordLine record;
    LineCursor cursor(line);
    if (cursor.literal("*")) {
        record.forced_flush = true;
    } else if (!cursor.literal("[")) {
        return std::nullopt;
    }

    std::string seconds;
    int64_t within_second = 0;
    int64_t delta = 0;
    cursor.skip_blanks();
    if (!cursor.digits(&seconds) || !cursor.literal(".") || !cursor.tenths(&within_second) ||
        !cursor.literal(" :")) {
        return std::nullopt;
    }
    cursor.skip_blanks();
    if (!cursor.tenths(&delta) || !cursor.literal("] ") || !cursor.take(2, &record.thread) ||
        !cursor.literal(" [")) {
        return std::nullopt;
    }
    record.time_tenth_us =
        std::strtoll(seconds.c_str(), nullptr, 10) * tenth_us_per_second + within_second;

    std::string level;
    if (!cursor.digits(&level) || !cursor.literal("] ")) {
        return std::nullopt;
    }
    record.level = static_cast<unsigned>(std::strtoul(level.c_str(), nullptr, 10));

    record.unmatched = cursor.literal("?");
    cursor.skip_blanks();
    std::string mark;
    if (!cursor.take(1, &mark) || !parse_kind(mark[0], &record.kind) || !cursor.literal(" ")) {
        return std::nullopt;
    }
    split_tail(cursor.rest(), &record);
    return record;
}

}  // namespace zm_host
