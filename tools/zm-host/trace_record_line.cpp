// Parses a record line field by field; any mismatch means the line is no record.
#include "trace_record_line.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace zm_host {

namespace {

// A cursor over one line; every read either consumes what it expects or reports failure.
class LineCursor {
public:
    explicit LineCursor(std::string_view line) : m_line(line) {}

    // The compare runs before the cursor moves, so a mismatch consumes nothing.
    // parse_trace_record_head relies on that to try two line starts at the same place and to treat
    // the unmatched mark as optional.
    bool literal(std::string_view expected) {
        if (m_line.size() - m_pos < expected.size()) {
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (m_line[m_pos + i] != expected[i]) {
                return false;
            }
        }
        m_pos += expected.size();
        return true;
    }

    bool literal(char expected) { return literal(std::string_view(&expected, 1)); }

    void skip_blanks() {
        while (m_pos < m_line.size() && m_line[m_pos] == ' ') {
            ++m_pos;
        }
    }

    // Takes the longest run of digits, without converting it, so its length has no limit here. An
    // empty run is a failure.
    bool digits(std::string_view* out) {
        const size_t start = m_pos;
        while (m_pos < m_line.size() && m_line[m_pos] >= '0' && m_line[m_pos] <= '9') {
            ++m_pos;
        }
        *out = m_line.substr(start, m_pos - start);
        return !out->empty();
    }

    // A fixed-point number with exactly one decimal, as tenths.
    bool tenths(int64_t* out) {
        std::string_view whole;
        std::string_view fraction;
        // "123456.7" gives whole 123456 and fraction 7, so 1234567 tenths; "6.78" fails for its
        // second decimal. A failure can leave the cursor part way through the number, so the
        // caller has to give up the line.
        if (!digits(&whole) || !literal(".") || !digits(&fraction) || fraction.size() != 1) {
            return false;
        }
        *out = wrapping_sum(wrapping_product(signed_decimal(whole), 10), fraction[0] - '0');
        return true;
    }

    bool take(size_t count, std::string_view* out) {
        if (m_pos + count > m_line.size()) {
            return false;
        }
        *out = m_line.substr(m_pos, count);
        m_pos += count;
        return true;
    }

    std::string_view rest() const { return m_line.substr(m_pos); }

    // The value of a run of digits, saturated at `highest` as strtoll and strtoul do.
    static uint64_t decimal(std::string_view digits, uint64_t highest) {
        uint64_t value = 0;
        for (const char digit : digits) {
            const auto next = static_cast<uint64_t>(digit - '0');
            // Tests before multiplying, so value * 10 + next cannot exceed `highest` or overflow.
            // With a `highest` of 255, "256" reaches value 25 and next 6; 25 is above (255 - 6) /
            // 10 = 24, so 255 is returned.
            if (value > (highest - next) / 10) {
                return highest;
            }
            value = value * 10 + next;
        }
        return value;
    }
    // Saturating at the largest int64_t keeps the cast from turning a huge number negative.
    static int64_t signed_decimal(std::string_view digits) {
        return static_cast<int64_t>(decimal(digits, std::numeric_limits<int64_t>::max()));
    }

    // Times far out of range wrap around instead of being undefined.
    static int64_t wrapping_product(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    }
    static int64_t wrapping_sum(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }

private:
    std::string_view m_line;
    // Never passes m_line.size(): each read checks the length before it advances. The subtraction
    // in literal() and the substr() calls depend on this.
    size_t m_pos = 0;
};

constexpr int64_t tenth_us_per_second = 10'000'000;

// The whole text as a number, as strtod reads it; a zero byte ends the text as in a C string.
// The usual form, digits and one decimal, is read here: dividing the exact tenths by ten rounds
// as strtod does.
std::optional<double> whole_number(std::string_view text) {
    constexpr size_t most_whole_digits = 15;
    // Wraps to a huge index when the text is shorter than two characters; the size test that comes
    // first in the condition below keeps it from being used then.
    const size_t point = text.size() - 2;
    if (text.size() >= 3 && text.size() - 2 <= most_whole_digits && text[point] == '.') {
        int64_t tenths = 0;
        bool digits = true;
        for (size_t i = 0; i < text.size() && digits; ++i) {
            if (i != point) {
                digits = text[i] >= '0' && text[i] <= '9';
                tenths = tenths * 10 + (text[i] - '0');
            }
        }
        // A character that is no digit has already spoiled `tenths`, but it also ended the loop,
        // and the sum is dropped in favour of strtod. "1544.3" gives 15443 and so 1544.3.
        if (digits) {
            return static_cast<double>(tenths) / 10.0;
        }
    }
    // strtod needs a terminating zero, which a view into the line does not have. Texts of up to 63
    // bytes are copied to the stack with their terminator; only longer ones go through a string.
    char small[64];
    std::string large;
    const char* start = small;
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
    } else {
        large.assign(text);
        start = large.c_str();
    }
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // Refuses a text with no number in it, an empty one included, and one with anything left after
    // the number. What strtod accepts beyond plain decimals, such as "inf" or a minus sign,
    // passes, so users of the duration must check its range.
    if (end == start || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The record is reset first, then filled as the fields are read, so after a false return it may
// hold some fields of the line. `tail` is set only on success.
bool parse_trace_record_head(std::string_view line, TraceRecordView* record,
                             std::string_view* tail) {
    *record = TraceRecordView{};
    LineCursor cursor(line);
    if (cursor.literal(ZMTrace::kForcedWaitMark)) {
        record->forced_flush = true;
    } else if (!cursor.literal(ZMTrace::kLineStart)) {
        return false;
    }

    std::string_view seconds;
    int64_t within_second = 0;
    int64_t delta = 0;
    cursor.skip_blanks();
    // The field after the colon is checked for its form, but its value goes no further than
    // `delta`.
    if (!cursor.digits(&seconds) || !cursor.literal(".") || !cursor.tenths(&within_second) ||
        !cursor.literal(" :")) {
        return false;
    }
    cursor.skip_blanks();
    if (!cursor.tenths(&delta) || !cursor.literal("] ") || !cursor.take(2, &record->thread) ||
        !cursor.literal(" [")) {
        return false;
    }
    // Joins both parts into one integer, with no rounding: "1704362400.123456.7" becomes
    // 1704362400 * 10000000 + 1234567 = 17043624001234567.
    record->time_tenth_us = LineCursor::wrapping_sum(
        LineCursor::wrapping_product(LineCursor::signed_decimal(seconds), tenth_us_per_second),
        within_second);

    std::string_view level;
    if (!cursor.digits(&level) || !cursor.literal("] ")) {
        return false;
    }
    // As strtoul reads it: too large a level saturates, then is cut to unsigned.
    record->level = static_cast<unsigned>(
        LineCursor::decimal(level, std::numeric_limits<unsigned long>::max()));

    // The mark is optional, so a failed match is no error; it has to be tried before the blanks
    // and the kind mark are read.
    record->unmatched = cursor.literal(ZMTrace::kUnmatchedEndMark);
    cursor.skip_blanks();
    std::string_view mark;
    if (!cursor.take(1, &mark) || !ZMTrace::trace_type_of_mark(mark[0], &record->kind) ||
        !cursor.literal(" ")) {
        return false;
    }
    *tail = cursor.rest();
    return true;
}

// Splits "name: message  <-- N usec" into its parts; only a matched end carries a duration.
void split_trace_record_tail(std::string_view tail, TraceRecordView* record) {
    if (record->kind == TraceRecordKind::End && !record->unmatched) {
        constexpr std::string_view arrow = ZMTrace::kDurationArrow;
        constexpr std::string_view unit = ZMTrace::kDurationUnit;
        // The last arrow is the one that counts, so a message may contain the same text earlier.
        // The size test rules out an arrow and a unit that overlap, which would make the length of
        // `number` below wrap around.
        const size_t at = tail.rfind(arrow);
        if (at != std::string_view::npos && tail.size() >= at + arrow.size() + unit.size() &&
            tail.compare(tail.size() - unit.size(), unit.size(), unit) == 0) {
            const std::string_view number =
                tail.substr(at + arrow.size(), tail.size() - unit.size() - at - arrow.size());
            // The duration is cut off only when its number parses; otherwise the text stays in the
            // name or message. Without the cut, an end without a message would carry the duration
            // in its name and not match its begin.
            if (const std::optional<double> value = whole_number(number)) {
                record->duration_us = value;
                tail = tail.substr(0, at);
            }
        }
    }
    // The first colon followed by a blank divides the two, so "Ns::f: x: 1" gives the name "Ns::f"
    // and the message "x: 1". A tail ending in ": " has an empty message, which differs from
    // having none.
    const size_t colon = tail.find(": ");
    if (colon == std::string_view::npos) {
        record->name = tail;
    } else {
        record->name = tail.substr(0, colon);
        record->message = tail.substr(colon + 2);
    }
}

bool parse_trace_record(std::string_view line, TraceRecordView* record) {
    std::string_view tail;
    if (!parse_trace_record_head(line, record, &tail)) {
        return false;
    }
    split_trace_record_tail(tail, record);
    return true;
}

std::optional<TraceRecordLine> parse_trace_record_line(const std::string& line) {
    TraceRecordView view;
    if (!parse_trace_record(line, &view)) {
        return std::nullopt;
    }
    // Copies the texts out of the views, so the result may outlive `line`.
    TraceRecordLine record;
    record.time_tenth_us = view.time_tenth_us;
    record.forced_flush = view.forced_flush;
    record.thread = std::string(view.thread);
    record.level = view.level;
    record.kind = view.kind;
    record.unmatched = view.unmatched;
    record.name = std::string(view.name);
    if (view.message) {
        record.message = std::string(*view.message);
    }
    record.duration_us = view.duration_us;
    return record;
}

}  // namespace zm_host
