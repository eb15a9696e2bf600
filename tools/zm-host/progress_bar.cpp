// Formats and redraws the progress line; the terminal's width comes from the terminal itself.
#include "progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zm_host {

namespace {

constexpr size_t widest_bar = 40;
constexpr size_t narrowest_bar = 10;
constexpr size_t default_columns = 80;
constexpr auto redraw_interval = std::chrono::milliseconds(100);

std::string count_text(uint64_t count, ProgressUnit unit) {
    char text[32];
    if (unit.per_unit == 1) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
    } else {
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(count) / unit.per_unit);
    }
    return text;
}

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
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* columns = std::getenv("COLUMNS");
    const long parsed = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<size_t>(parsed) : default_columns;
}

}  // namespace

std::string progress_line(uint64_t done, uint64_t total, uint64_t done_at_start,
                          double elapsed_seconds, ProgressUnit unit, size_t columns) {
    done = std::min(done, total);
    const uint64_t percent = total == 0 ? 100 : done * 100 / total;
    const std::string fraction = count_text(done, unit) + "/" + count_text(total, unit);
    char percent_text[8];
    std::snprintf(percent_text, sizeof percent_text, "%3llu%%",
                  static_cast<unsigned long long>(percent));
    const std::string count = fraction + " " + unit.name + " " + percent_text;

    // The count with the rate and the time left, spaced out or, when that is too wide, tight.
    std::string with_speed;
    std::string tight_with_speed;
    if (elapsed_seconds > 0 && done > done_at_start) {
        const double rate = static_cast<double>(done - done_at_start) / elapsed_seconds;
        char rate_text[48];
        std::snprintf(rate_text, sizeof rate_text, "%.*f %s/s", unit.per_unit == 1 ? 0 : 1,
                      rate / unit.per_unit, unit.name);
        const std::string left = duration_text(static_cast<double>(total - done) / rate) + " left";
        with_speed = count + "  " + rate_text + "  " + left;
        tight_with_speed = fraction + " " + std::to_string(percent) + "% " + rate_text + " " + left;
    }

    const size_t room = columns > 0 ? columns - 1 : 0;
    std::string text = count;
    if (!with_speed.empty() && with_speed.size() <= room) {
        text = with_speed;
    } else if (!tight_with_speed.empty() && tight_with_speed.size() <= room) {
        text = tight_with_speed;
    }
    const size_t bar_room = room > text.size() + 3 ? room - text.size() - 3 : 0;
    std::string line;
    if (bar_room >= narrowest_bar) {
        const size_t width = std::min(bar_room, widest_bar);
        const size_t filled = total == 0 ? width : static_cast<size_t>(done * width / total);
        line = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    }
    line += text;
    return line.substr(0, room);
}

ProgressBar::ProgressBar(std::FILE* stream, uint64_t total, ProgressUnit unit)
    : m_stream(stream), m_total(total), m_unit(unit), m_enabled(isatty(fileno(stream)) == 1) {}

void ProgressBar::note(const std::string& text) {
    if (m_enabled) {
        draw(text.substr(0, terminal_columns(m_stream) - 1));
    }
}

void ProgressBar::update(uint64_t done) {
    const Clock::time_point now = Clock::now();
    if (!m_enabled || now - m_last_draw < redraw_interval) {
        return;
    }
    m_last_draw = now;
    if (!m_start) {
        m_start = now;
        m_done_at_start = std::min(done, m_total);
    }
    const double elapsed = std::chrono::duration<double>(now - *m_start).count();
    draw(
        progress_line(done, m_total, m_done_at_start, elapsed, m_unit, terminal_columns(m_stream)));
}

void ProgressBar::finish(uint64_t done) {
    if (!m_enabled) {
        return;
    }
    m_last_draw = {};
    update(done);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

void ProgressBar::draw(const std::string& text) {
    std::fprintf(m_stream, "\r%s\033[K", text.c_str());
    std::fflush(m_stream);
}

}  // namespace zm_host
