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
// The bar shrinks with the terminal and goes first; then the line is written tight
// ("500/2000 25% 1234 frames/s 0:01 left"), and only then the rate and the time left go. The
// count and the percentage stay. The rate is that of the `elapsed_seconds` since `done_at_start`;
// it and the time left appear once something was done in that time.
std::string progress_line(uint64_t done, uint64_t total, uint64_t done_at_start,
                          double elapsed_seconds, ProgressUnit unit, size_t columns);

// A progress line redrawn in place (carriage return, then erasing the rest of the line). It
// draws only when its stream is a terminal, so redirected output and logs stay free of control
// characters, and redraws at most ten times a second.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit = frames_unit);

    bool enabled() const { return m_enabled; }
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
    bool m_enabled;
    // The first update: the rate counts from there, leaving out the time of notes.
    std::optional<Clock::time_point> m_start;
    uint64_t m_done_at_start = 0;
    Clock::time_point m_last_draw{};
};

}  // namespace zm_host
