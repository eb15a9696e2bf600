#pragma once

#include <cstdint>
#include <cstdio>

namespace zm_host {

// A one-line progress bar redrawn in place with a carriage return. It draws only when its stream
// is a terminal, so redirected output and logs stay free of control characters.
class ProgressBar {
public:
    ProgressBar(std::FILE* stream, uint64_t total);

    bool enabled() const { return m_enabled; }
    void update(uint64_t done);
    // Draws the final state and ends the line.
    void finish(uint64_t done);

private:
    std::FILE* m_stream;
    uint64_t m_total;
    bool m_enabled;
};

}  // namespace zm_host
