// Formats and redraws the progress line; the terminal's width comes from the terminal itself.
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zm_host {

namespace {

// Builds a one-line progress text and writes it to a stream at a limited rate. progress_line is a
// pure function of its arguments that picks the richest text the width allows; ProgressBar holds
// the timing state and feeds it. update may be called as often as the caller likes, since calls
// that come too soon are dropped. finish must therefore come last, to show the final count and end
// the line.
constexpr size_t widest_bar = 40;
constexpr size_t narrowest_bar = 10;
constexpr size_t default_columns = 80;
constexpr auto redraw_interval = std::chrono::milliseconds(100);
// A terminal that cannot redraw gets a new line each time, so fewer of them.
constexpr auto plain_line_interval = std::chrono::seconds(2);

std::string count_text(uint64_t count, ProgressUnit unit) {
    char text[32];
    if (unit.per_unit == 1) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
    } else {
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(count) / unit.per_unit);
    }
    return text;
}

// Rounds to whole seconds: 75 gives "1:15" and 3661 gives "1:01:01".
std::string duration_text(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    }
    return text;
}

size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    // The call fails when the stream is no terminal, and a terminal may report zero columns; both
    // fall back to COLUMNS.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* columns = std::getenv("COLUMNS");
    // strtol returns 0 for text that is no number, which leads to the default as well.
    const long parsed = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<size_t>(parsed) : default_columns;
}

}  // namespace

std::string progress_line(uint64_t done, uint64_t total, uint64_t done_at_start,
                          double elapsed_seconds, ProgressUnit unit, size_t columns) {
    // Without this cap, total - done below could wrap around to a huge time left.
    done = std::min(done, total);
    // Rounds down, so 1999 of 2000 shows 99% and 100% appears only at the end. An empty total
    // counts as complete, which also avoids dividing by zero.
    const uint64_t percent = total == 0 ? 100 : done * 100 / total;
    const std::string fraction = count_text(done, unit) + "/" + count_text(total, unit);
    char padded_percent[8];
    std::snprintf(padded_percent, sizeof padded_percent, "%3llu%%",
                  static_cast<unsigned long long>(percent));
    const std::string tight_percent = std::to_string(percent) + "%";
    const std::string count = fraction + " " + unit.name + " " + padded_percent;
    const std::string tight_count = fraction + " " + tight_percent;

    // The texts from the richest to the poorest; the first that fits is shown. Each part goes
    // whole or not at all, so no number is ever cut.
    std::vector<std::string> texts;
    // Both tests keep the rate above zero, as the time left is divided by it. With 500 of 2000
    // done in 0.5 s from a start at 0, the rate is 1000 and the remaining 1.5 s show as "0:02".
    if (elapsed_seconds > 0 && done > done_at_start) {
        const double rate = static_cast<double>(done - done_at_start) / elapsed_seconds;
        char rate_text[48];
        std::snprintf(rate_text, sizeof rate_text, "%.*f %s/s", unit.per_unit == 1 ? 0 : 1,
                      rate / unit.per_unit, unit.name);
        const std::string left = duration_text(static_cast<double>(total - done) / rate) + " left";
        texts = {count + "  " + rate_text + "  " + left, tight_count + " " + rate_text + " " + left,
                 count + "  " + rate_text, tight_count + " " + rate_text};
    }
    for (const std::string& text : {count, tight_count, fraction, tight_percent}) {
        texts.push_back(text);
    }

    const size_t room = columns > 0 ? columns - 1 : 0;
    // The bar goes first: it is drawn only beside the richest text.
    const std::string& richest = texts.front();
    // The 3 are the two brackets and the space after them. Comparing before subtracting keeps the
    // unsigned difference from wrapping: 80 columns and a 46-character text leave 79 - 46 - 3 = 30
    // for the bar.
    const size_t bar_room = room > richest.size() + 3 ? room - richest.size() - 3 : 0;
    if (bar_room >= narrowest_bar) {
        const size_t width = std::min(bar_room, widest_bar);
        const size_t filled = total == 0 ? width : static_cast<size_t>(done * width / total);
        return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + richest;
    }
    for (const std::string& text : texts) {
        if (text.size() <= room) {
            return text;
        }
    }
    return "";
}

ProgressStyle progress_style(bool terminal, const char* term) {
    if (!terminal) {
        return ProgressStyle::none;
    }
    return term != nullptr && std::strcmp(term, "dumb") == 0 ? ProgressStyle::lines
                                                             : ProgressStyle::redraw;
}

ProgressBar::ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit)
    : ProgressBar(stream, total, unit,
                  progress_style(isatty(fileno(stream)) == 1, std::getenv("TERM"))) {}

ProgressBar::ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit, ProgressStyle style)
    : m_stream(stream), m_total(total), m_unit(unit), m_style(style) {}

void ProgressBar::note(const std::string& text) {
    if (enabled()) {
        // terminal_columns returns at least 1, so the subtraction cannot wrap. m_last_draw stays
        // as it was, so the next update may replace the note at once.
        draw(text.substr(0, terminal_columns(m_stream) - 1));
    }
}

void ProgressBar::update(uint64_t done) {
    const Clock::time_point now = Clock::now();
    const auto interval = m_style == ProgressStyle::lines ? plain_line_interval : redraw_interval;
    if (!enabled() || now - m_last_draw < interval) {
        return;
    }
    m_last_draw = now;
    // The first update that gets drawn sets the baseline. Its elapsed time is zero, so it shows no
    // rate.
    if (!m_start) {
        m_start = now;
        m_done_at_start = std::min(done, m_total);
    }
    const double elapsed = std::chrono::duration<double>(now - *m_start).count();
    draw(
        progress_line(done, m_total, m_done_at_start, elapsed, m_unit, terminal_columns(m_stream)));
}

void ProgressBar::finish(uint64_t done) {
    if (!enabled()) {
        return;
    }
    // Resetting the time of the last draw lets this update past the interval check, however recent
    // the previous one was.
    m_last_draw = {};
    update(done);
    if (m_style == ProgressStyle::redraw) {
        std::fputc('\n', m_stream);
    }
    std::fflush(m_stream);
}

void ProgressBar::draw(const std::string& text) {
    if (m_style == ProgressStyle::lines) {
        std::fprintf(m_stream, "%s\n", text.c_str());
    } else {
        // The escape erases to the end of the line; otherwise the tail of a longer previous text
        // would remain.
        std::fprintf(m_stream, "\r%s\033[K", text.c_str());
    }
    // The redrawn line has no newline, so a line-buffered stream would hold it back without this.
    std::fflush(m_stream);
}

}  // namespace zm_host
