// A record's text line, built by hand: the writer's speed is bounded by it.
#include "writer/trace_text_line.h"

#include <algorithm>
#include <cstring>

namespace ZMTrace {
namespace {

constexpr size_t kLineMax =
    TracingFacility::kMessageMax - 1;  // bytes of a line, line feed included

// Appends to a fixed buffer, keeping count of the full length so that a cut is known.
class LineBuilder {
public:
    explicit LineBuilder(char* buffer) : m_buffer(buffer) {}

    void put(const char* text, size_t length) {
        if (m_length < kLineMax)
            std::memcpy(m_buffer + m_length, text, std::min(length, kLineMax - m_length));
        m_length += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(char c) { put(&c, 1); }
    void repeat(char c, size_t count) {
        for (size_t i = 0; i < count; ++i)
            put(c);
    }
    size_t finish() {
        if (m_length > kLineMax) {
            m_buffer[kLineMax - 1] = '\n';
            return kLineMax;
        }
        return m_length;
    }

private:
    char* m_buffer;
    size_t m_length = 0;
};

// Decimal digits of `value` at the end of `end`; returns the first digit's position.
char* digits(uint64_t value, char* end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// `ns` in microseconds with one decimal, right-aligned in `width` with `pad` before the digits.
void put_micros(LineBuilder& out, int64_t ns, size_t width, char pad) {
    const bool negative = ns < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    uint64_t tenths = magnitude / 100;
    const uint64_t rest = magnitude % 100;
    if (rest > 50) {
        ++tenths;
    } else if (rest == 50) {
        // printf rounds the double ns * 0.001, which lies just above, just below or exactly on
        // the halfway point; the product with 1000 is exact in long double and tells which.
        const long double scaled =
            static_cast<long double>(static_cast<double>(magnitude) * 0.001) * 1000.0L;
        const long double halfway = static_cast<long double>(magnitude);
        if (scaled > halfway || (!(scaled < halfway) && tenths % 2 == 1))
            ++tenths;
    }
    char text[32];
    char* const end = text + sizeof text;
    char* first = digits(tenths / 10, end - 2);
    end[-2] = '.';
    end[-1] = static_cast<char>('0' + tenths % 10);
    const size_t length = static_cast<size_t>(end - first) + (negative ? 1 : 0);
    if (pad == ' ')
        out.repeat(' ', width > length ? width - length : 0);
    if (negative)
        out.put('-');
    if (pad == '0')
        out.repeat('0', width > length ? width - length : 0);
    out.put(first, static_cast<size_t>(end - first));
}

void put_integer(LineBuilder& out, int64_t value, size_t width) {
    char text[24];
    char* const end = text + sizeof text;
    char* first =
        digits(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), end);
    if (value < 0)
        *--first = '-';
    const size_t length = static_cast<size_t>(end - first);
    out.repeat(' ', width > length ? width - length : 0);
    out.put(first, length);
}

}  // namespace

size_t text_line(char* line, const TextLineFields& fields) {
    const TraceRec& record = *fields.record;
    LineBuilder out(line);
    out.put((record.flags & ForcedWait) != 0 ? kForcedWaitMark : kLineStart);
    const int64_t seconds = record.timestamp / 1000000000;
    put_integer(out, seconds, 6);
    out.put('.');
    put_micros(out, record.timestamp - seconds * 1000000000, 8, '0');
    out.put(" :", 2);
    put_micros(out, fields.delta_ns, 10, ' ');
    out.put("] ", 2);
    out.put(fields.label);
    out.put(" [", 2);
    put_integer(out, record.level, 1);
    out.put("] ", 2);
    if (fields.nest < 0)
        out.put(kUnmatchedEndMark);
    out.repeat(' ', fields.nest > 0 ? static_cast<size_t>(fields.nest) : 0);
    out.put(trace_mark(record.type));
    out.put(' ');
    out.put(record.name != nullptr ? record.name : "");
    if (fields.message != nullptr) {
        out.put(": ", 2);
        out.put(fields.message);
    }
    if (fields.matched_end) {
        out.put(kDurationArrow, sizeof kDurationArrow - 1);
        put_micros(out, fields.duration_ns, 0, ' ');
        out.put(kDurationUnit, sizeof kDurationUnit - 1);
    }
    out.put('\n');
    return out.finish();
}

}  // namespace ZMTrace
