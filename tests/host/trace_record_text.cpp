/*
 * Builds a trace record line from its parts, so that tests can feed parsers known values. The line
 * is formatted first, and a duration, if given, is then added at its end.
 */
#include "trace_record_text.h"

#include <cstdio>

namespace zm_host {

std::string record_line(char first, long long ns, double delta_us, const char* thread,
                        unsigned level, int nest, char mark, const std::string& name,
                        const std::string& message, double duration_us) {
    char line[2048];
    const long long seconds = ns / 1'000'000'000;
    const std::string separator = message.empty() ? "" : ": ";
    const std::string mark_text(1, mark);
    // The remainder is printed as zero-padded microseconds: 100 ns gives 000000.1. Nesting sets
    // the mark's width, so nest 1 puts one space before it.
    std::snprintf(line, sizeof line, "%c%6lld.%08.1f :%10.1f] %2s [%1u] %s%*s %s%s%s\n", first,
                  seconds, static_cast<double>(ns - seconds * 1'000'000'000) * 0.001, delta_us,
                  thread, level, nest == -1 ? "?" : "", nest == -1 ? 1 : nest + 1,
                  mark_text.c_str(), name.c_str(), separator.c_str(), message.c_str());
    std::string text = line;
    if (duration_us >= 0) {
        char tail[64];
        std::snprintf(tail, sizeof tail, "  <-- %.1f usec\n", duration_us);
        // The line feed moves behind the duration.
        text.pop_back();
        text += tail;
    }
    return text;
}

}  // namespace zm_host
