#pragma once

#include <cstdarg>
#include <cstddef>

namespace ZMTrace {

// Formats a trace message on the recording thread like vsnprintf into `text` (`capacity` bytes,
// NUL-terminated, cut to fit). Formats made only of text, "%s" and "%%" (what trace points
// pass) are copied directly, without vsnprintf's set-up; anything else goes to vsnprintf.
// Returns the length stored, or vsnprintf's result (negative on failure, or the length before
// the cut).
int format_trace_message(char* text, size_t capacity, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace ZMTrace
