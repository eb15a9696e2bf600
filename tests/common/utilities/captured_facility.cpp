/*
 * Points a tracing facility at a string stream in memory and hands the text back once the facility
 * is destroyed, after which the object has no facility left to use.
 */
#include "captured_facility.h"

#include <chrono>
#include <thread>

#include "text_lines.h"

namespace zm_test {

CapturedFacility::CapturedFacility() : m_facility(std::make_unique<ZMTrace::TracingFacility>()) {
    m_facility->useOwnStream = false;
    m_facility->outStream = &m_out;
}

std::string CapturedFacility::finish_text() {
    m_facility.reset();
    return m_out.str();
}

std::vector<std::string> CapturedFacility::finish() { return split_lines(finish_text()); }

void wait_drained(ZMTrace::TracingFacility& facility) {
    // The deadline keeps a stalled writer from hanging the test; the caller is not told which
    // condition ended the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (facility.ringReadIndex.load() < facility.ringWriteIndex.load() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zm_test
