#pragma once

// The record types and the marks by which a trace file's text lines show them. The writer prints
// the marks and readers of trace files (zm-host) parse them back, so both take them from here.
// Needs nothing but the language: a program that only reads trace files includes this alone.
//
// A text line, for example
//   [1704362400.123498.2 :      41.5] AA [3]  - HailoRuntimeAgent::Configure::nodes: text
//   *1704362400.125001.0 :    1502.8] AA [2] \ HailoRuntimeAgent::Configure  <-- 1544.3 usec
// begins with kLineStart, or kForcedWaitMark when the record waited for room; after the level
// come kUnmatchedEndMark for an End that closed no scope, the indent, the type's mark, the name,
// and for an End that closed a scope kDurationArrow, the duration and kDurationUnit.

#include <cstddef>
#include <cstdint>

namespace ZMTrace {

// TraceRec::type; 0 is a free ring slot. Shared with hosts and stored in files: add, never
// renumber. A new type needs its row in kTraceMarks.
enum TraceType : uint32_t { Begin = 1, End = 2, Message = 3 };

struct TraceMark {
    TraceType type;
    char mark;
};

// One row per type, in the order of their values.
inline constexpr TraceMark kTraceMarks[] = {
    {Begin, '/'},
    {End, '\\'},
    {Message, '-'},
};
inline constexpr size_t kTraceTypeCount = sizeof kTraceMarks / sizeof kTraceMarks[0];

inline constexpr char kLineStart = '[';
inline constexpr char kForcedWaitMark = '*';
inline constexpr char kUnmatchedEndMark = '?';
inline constexpr char kDurationArrow[] = "  <-- ";
inline constexpr char kDurationUnit[] = " usec";

// The mark of `type`; a value no row has (a host's record of a later type) is shown as a message.
// The rows follow the values (checked below), so the value finds its row.
constexpr char trace_mark(TraceType type) {
    const uint32_t row = static_cast<uint32_t>(type) - 1;
    return row < kTraceTypeCount ? kTraceMarks[row].mark : kTraceMarks[Message - 1].mark;
}

// The type a mark stands for; false for a character that is no mark.
constexpr bool trace_type_of_mark(char mark, TraceType* type) {
    for (const TraceMark& row : kTraceMarks) {
        if (row.mark == mark) {
            *type = row.type;
            return true;
        }
    }
    return false;
}

namespace marks_check {
constexpr bool rows_follow_values() {
    for (size_t i = 0; i < kTraceTypeCount; ++i) {
        if (kTraceMarks[i].type != i + 1)
            return false;
    }
    return true;
}
constexpr bool marks_distinct() {
    for (size_t i = 0; i < kTraceTypeCount; ++i) {
        for (size_t j = i + 1; j < kTraceTypeCount; ++j) {
            if (kTraceMarks[i].mark == kTraceMarks[j].mark)
                return false;
        }
        const char mark = kTraceMarks[i].mark;
        if (mark == ' ' || mark == kUnmatchedEndMark)
            return false;
    }
    return true;
}
static_assert(rows_follow_values(), "kTraceMarks has one row per TraceType value, in order");
static_assert(marks_distinct(), "each type's mark tells it apart from the others and the indent");
}  // namespace marks_check

}  // namespace ZMTrace
