#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace zm_host {

namespace {
constexpr uint64_t bar_width = 40;
}

ProgressBar::ProgressBar(std::FILE* stream, uint64_t total)
    : m_stream(stream), m_total(total), m_enabled(isatty(fileno(stream)) == 1) {}

void ProgressBar::update(uint64_t done) {
    if (!m_enabled) {
        return;
    }
    done = std::min(done, m_total);
    const uint64_t filled = m_total == 0 ? bar_width : done * bar_width / m_total;
    const uint64_t percent = m_total == 0 ? 100 : done * 100 / m_total;
    const std::string bar = std::string(filled, '#') + std::string(bar_width - filled, '.');
    std::fprintf(m_stream, "\r[%s] %llu/%llu frames %3llu%%", bar.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(m_total), static_cast<unsigned long long>(percent));
    std::fflush(m_stream);
}

void ProgressBar::finish(uint64_t done) {
    if (!m_enabled) {
        return;
    }
    update(done);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

}  // namespace zm_host
