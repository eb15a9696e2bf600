#include "trace_test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace trace_test {

CapturedFacility::CapturedFacility() : m_facility(std::make_unique<ZMTrace::TracingFacility>()) {
    m_facility->useOwnStream = false;
    m_facility->outStream = &m_out;
}

std::vector<std::string> CapturedFacility::finish() {
    m_facility.reset();
    return split_lines(m_out.str());
}

void wait_drained(ZMTrace::TracingFacility& facility) {
    while (facility.ringReadIndex.load() < facility.ringWriteIndex.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string traces_dir(const std::string& home) {
    return home + ".local/share/Zelmora/traces/";
}

void write_config(const std::string& home, const std::string& content) {
    std::filesystem::create_directories(traces_dir(home));
    std::ofstream(traces_dir(home) + "zm_trace.ini") << content;
}

std::string after_label(const std::string& line) {
    const size_t bracket = line.find("] ");
    return bracket == std::string::npos ? std::string() : line.substr(bracket + 5);
}

}  // namespace trace_test
