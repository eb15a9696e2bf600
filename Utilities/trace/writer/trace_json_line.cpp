// The JSON copy of a record; writer side. Names and messages are arbitrary bytes, so every
// string value is escaped and invalid UTF-8 is replaced, and a message is inserted unquoted only
// when it parses as a JSON object: each line stays one valid JSON document.
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "writer/trace_json_line.h"

namespace ZMTrace {
namespace {

// Beyond this the message is replaced by a marker, keeping a line within 2048 bytes.
constexpr size_t kMessageLimit = 2016;
// A trace point name longer than this (escaped) is cut on the JSON line.
constexpr size_t kNameLimit = 1024;

const char* level_word(unsigned level) {
    if (level == 0)
        return "ERROR";
    if (level == 3)
        return "DEBUG";
    return "INFO";
}

// Length of the well-formed UTF-8 sequence at `s`, 0 when it is not one. Reads stop at the first
// byte that does not fit, so a terminating NUL is never passed.
size_t utf8_sequence_length(const unsigned char* s) {
    const unsigned char lead = s[0];
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    }
    return length;
}

// Appends `text` as the inside of a JSON string, stopping before `limit` bytes of output. A line
// feed becomes a blank, as on every JSON line; other control characters are escaped.
void append_escaped(std::string& out, const char* text, size_t limit) {
    const size_t start = out.size();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != 0) {
        char escape[8];
        const char* piece = escape;
        size_t piece_length = 2;
        size_t consumed = 1;
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            escape[0] = '\\';
            escape[1] = static_cast<char>(c);
        } else if (c == '\n') {
            escape[0] = ' ';
            piece_length = 1;
        } else if (c < 0x20) {
            piece_length = static_cast<size_t>(std::snprintf(escape, sizeof escape, "\\u%04x", c));
        } else if (c < 0x80) {
            escape[0] = static_cast<char>(c);
            piece_length = 1;
        } else {
            consumed = utf8_sequence_length(s);
            if (consumed == 0) {
                piece = "\\ufffd";
                piece_length = 6;
                consumed = 1;
            } else {
                piece = reinterpret_cast<const char*>(s);
                piece_length = consumed;
            }
        }
        if (out.size() - start + piece_length > limit)
            return;
        out.append(piece, piece_length);
        s += consumed;
    }
}

bool is_json_object(const char* text, size_t length) {
    return length >= 2 && text[0] == '{' && text[length - 1] == '}' &&
           nlohmann::json::accept(text, text + length);
}

void append_time(std::string& line, int64_t wall_ns) {
    const int64_t micro = wall_ns / 1000;
    const std::time_t seconds = static_cast<std::time_t>(micro / 1000000);
    std::tm utc{};
    char whole[48] = "";
    if (gmtime_r(&seconds, &utc) != nullptr)
        std::strftime(whole, sizeof whole, "%FT%T", &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s.%06dZ", whole, static_cast<int>(micro % 1000000));
    line += text;
}

}  // namespace

void build_json_line(std::string& line, const TraceRec& record, const char* label,
                     const char* message, int64_t duration_ns, int64_t wall_clock_offset) {
    line.assign("{\"@timestamp\":\"");
    append_time(line, wall_clock_offset + record.timestamp);
    line += "\",\"level\":\"";
    line += level_word(record.level);
    line += "\",\"thread\":\"";
    line += label;
    line += "\",\"message\":\"";
    append_escaped(line, record.name != nullptr ? record.name : "", kNameLimit);
    line += "\",";
    if (record.type == End) {
        char duration[48];
        std::snprintf(duration, sizeof duration, "\"duration_us\":%.1f,",
                      static_cast<double>(duration_ns) * 0.001);
        line += duration;
    }

    const size_t head = line.size();
    const char* text = message != nullptr && *message != '\0' ? message : "{}";
    const size_t length = std::strlen(text);
    if (head + length <= kMessageLimit && is_json_object(text, length)) {
        line += "\"body\":";
        const size_t body = line.size();
        line.append(text, length);
        for (size_t i = body; i < line.size(); ++i) {
            if (line[i] == '\n')
                line[i] = ' ';
        }
        line += "}\n";
        return;
    }
    line += "\"details\":\"";
    const size_t details = line.size();
    append_escaped(line, text, kMessageLimit + 1);
    if (head + (line.size() - details) > kMessageLimit) {
        line.resize(details);
        line += "...too long";
    }
    line += "\"}\n";
}

}  // namespace ZMTrace
