// The progress line zm-host redraws on a terminal while it runs frames or converts a trace.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace zm_host {

// What a progress line counts: frames one by one, or bytes shown in megabytes.
struct ProgressUnit {
    const char* name;
    double per_unit;  // counted items per shown unit
};
constexpr ProgressUnit frames_unit{"frames", 1};
constexpr ProgressUnit megabytes_unit{"MB", 1e6};

// One redraw of the line, at most `columns` - 1 characters so that the terminal never wraps it:
//   [##########..........] 500/2000 frames  25%  1234 frames/s  0:01 left
// As the terminal narrows, the bar shrinks and goes first; then the line is written tight
// ("500/2000 25% 1234 frames/s 0:01 left"), then the time left goes, then the rate, then the
// unit and the percentage; a part goes whole, so no number is ever cut. The rate is that of the
// `elapsed_seconds` since `done_at_start`; it and the time left appear once something was done
// in that time.
std::string progress_line(uint64_t done, uint64_t total, uint64_t done_at_start,
                          double elapsed_seconds, ProgressUnit unit, size_t columns);

// How the progress reaches its stream: not at all (no terminal: redirected output and logs stay
// free of it), redrawn in place (carriage return, then erasing the rest of the line), or, on a
// terminal that cannot do that (TERM=dumb), as plain lines without escapes.
enum class ProgressStyle { none, redraw, lines };
ProgressStyle progress_style(bool terminal, const char* term);

// A progress line, redrawn at most ten times a second (a plain line every two seconds).
class ProgressBar {
public:
    // The style its stream and TERM call for.
    ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit = frames_unit);
    ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit, ProgressStyle style);

    bool enabled() const { return m_style != ProgressStyle::none; }
    // Shows a text in place of the line until the next redraw, for a step that reports no
    // progress of its own (Configure, for instance).
    void note(const std::string& text);
    void update(uint64_t done);
    // Draws the final state and ends the line.
    void finish(uint64_t done);

private:
    using Clock = std::chrono::steady_clock;

    void draw(const std::string& text);

    std::FILE* m_stream;
    uint64_t m_total;
    ProgressUnit m_unit;
    ProgressStyle m_style;
    // The first update: the rate counts from there, leaving out the time of notes.
    std::optional<Clock::time_point> m_start;
    uint64_t m_done_at_start = 0;
    Clock::time_point m_last_draw{};
};

}  // namespace zm_host
