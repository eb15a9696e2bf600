/*
 * Lets a test stop a writer inside a stream write and let it continue by permits. The test and the
 * writer share the state under m_mutex, and m_changed wakes both: a test waiting for a write to
 * block, and writes waiting for a permit or release. Text becomes visible through flushed() only
 * after sync() has moved it there.
 */
#include "trace_test_support.h"

namespace trace_test {

void HeldOutput::hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
    // Permits left from an earlier hold do not carry over.
    m_permits = 0;
}

void HeldOutput::release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
}

void HeldOutput::allow(int writes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_permits += writes;
    m_changed.notify_all();
}

void HeldOutput::wait_until_writing() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting > 0; });
}

std::string HeldOutput::flushed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flushed;
}

int HeldOutput::writes_done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes_done;
}

std::streamsize HeldOutput::xsputn(const char* text, std::streamsize count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_held || m_permits > 0; });
    --m_waiting;
    // Writes made while the output is not held use up no permit.
    if (m_held)
        --m_permits;
    m_written.append(text, static_cast<size_t>(count));
    ++m_writes_done;
    m_changed.notify_all();
    return count;
}

HeldOutput::int_type HeldOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    // No lock is taken here, because xsputn locks the same non-recursive mutex.
    xsputn(&character, 1);
    return c;
}

int HeldOutput::sync() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flushed += m_written;
    m_written.clear();
    return 0;
}

std::string after_label(const std::string& line) {
    const size_t bracket = line.find("] ");
    // Skips "] ", the two-character label and a space, five characters in all.
    return bracket == std::string::npos ? std::string() : line.substr(bracket + 5);
}

}  // namespace trace_test
