// Message formatting on the recording thread.
#include "recording/trace_recording_format.h"

#include <cstdio>
#include <cstring>

namespace ZMTrace {
namespace {

// Appends up to `count` bytes of `from` while `room` allows; returns the new length.
inline size_t append(char* text, size_t length, size_t room, const char* from, size_t count) {
    // length never exceeds room, so the subtraction cannot wrap: with room 2047 and length 2040,
    // 10 bytes are cut to 7.
    if (count > room - length)
        count = room - length;
    std::memcpy(text + length, from, count);
    return length + count;
}

}  // namespace

int format_trace_message(char* text, size_t capacity, const char* format, va_list args) {
    va_list untouched;
    // va_arg below uses up args, while the fallback formats from the start and needs every
    // argument again.
    va_copy(untouched, args);
    // One byte stays free for the NUL; a capacity of 0 would wrap here.
    const size_t room = capacity - 1;
    size_t length = 0;
    for (const char* next = format;;) {
        const char* const percent = strchrnul(next, '%');
        length = append(text, length, room, next, static_cast<size_t>(percent - next));
        if (*percent == '\0')
            break;
        if (percent[1] == 's') {
            const char* argument = va_arg(args, const char*);
            if (argument == nullptr)
                argument = "(null)";  // what glibc prints
            // The bound ends the scan of a long argument at what still fits.
            length = append(text, length, room, argument, strnlen(argument, room - length));
        } else if (percent[1] == '%') {
            length = append(text, length, room, percent, 1);
        } else {
            // Reached for "%d" or "%5s", say; overwrites the text copied so far. The result may
            // exceed room, so traceVPrintfDo clamps it.
            const int formatted = std::vsnprintf(text, capacity, format, untouched);
            va_end(untouched);
            return formatted;
        }
        next = percent + 2;
    }
    va_end(untouched);
    text[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace ZMTrace
