// Lines are found with memchr in a buffer of one longest line and its line feed; what is left
// of a block moves to the front before the next read.
#include "trace_line_reader.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace zm_host {

namespace {

constexpr uint64_t progress_step_bytes = uint64_t{1} << 20;

}  // namespace

TraceLineReader::TraceLineReader(std::istream& in, uint64_t bytes_before,
                                 const TraceReadProgress& progress)
    : m_in(*in.rdbuf()),
      m_bytes(bytes_before),
      m_reported(bytes_before),
      m_progress(progress),
      m_buffer(longest_trace_line_bytes + 1) {}

bool TraceLineReader::next(std::string_view* line) {
    size_t extracted = 0;
    for (;;) {
        const size_t available = m_end - m_begin;
        const size_t searched = std::min(available, longest_trace_line_bytes + 1);
        const char* start = m_buffer.data() + m_begin;
        if (const void* feed = std::memchr(start, '\n', searched)) {
            const auto length = static_cast<size_t>(static_cast<const char*>(feed) - start);
            *line = std::string_view(start, length);
            extracted = length + 1;
            break;
        }
        if (available > longest_trace_line_bytes) {
            throw std::runtime_error("line " + std::to_string(m_line_number + 1) +
                                     " is longer than " + std::to_string(longest_trace_line_bytes) +
                                     " bytes");
        }
        if (m_at_end || !refill()) {
            if (available == 0) {
                return false;
            }
            *line = std::string_view(start, available);
            extracted = available;
            break;
        }
    }
    m_begin += extracted;
    ++m_line_number;
    m_bytes += extracted;
    if (m_progress && m_bytes - m_reported >= progress_step_bytes) {
        m_reported = m_bytes;
        m_progress(m_bytes);
    }
    return true;
}

// Moves the unread rest to the front and fills the buffer behind it; false at the end.
bool TraceLineReader::refill() {
    const size_t rest = m_end - m_begin;
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, rest);
    m_begin = 0;
    m_end = rest;
    const std::streamsize count =
        m_in.sgetn(m_buffer.data() + m_end, static_cast<std::streamsize>(m_buffer.size() - m_end));
    if (count <= 0) {
        m_at_end = true;
        return false;
    }
    m_end += static_cast<size_t>(count);
    return true;
}

}  // namespace zm_host
