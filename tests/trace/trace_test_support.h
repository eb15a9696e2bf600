#pragma once

// Facilities whose output tests can read back, and the few steps the trace tests share.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zm_trace.h"

namespace trace_test {

// A facility writing its lines into memory instead of a trace file.
class CapturedFacility {
public:
    CapturedFacility();
    ZMTrace::TracingFacility& operator*() { return *m_facility; }
    ZMTrace::TracingFacility* operator->() { return m_facility.get(); }
    ZMTrace::TracingFacility* get() { return m_facility.get(); }

    // Destroys the facility (its writer finishes) and returns every line written.
    std::vector<std::string> finish();

private:
    std::ostringstream m_out;  // outlives the facility
    std::unique_ptr<ZMTrace::TracingFacility> m_facility;
};

// Waits until the writer has taken every record reserved so far.
void wait_drained(ZMTrace::TracingFacility& facility);

std::vector<std::string> split_lines(const std::string& text);

// <HOME>/.local/share/Zelmora/traces/
std::string traces_dir(const std::string& home);

// Writes <HOME>/.local/share/Zelmora/traces/zm_trace.ini.
void write_config(const std::string& home, const std::string& content);

// The part of a text line after its thread label, e.g. "[2] / Scope".
std::string after_label(const std::string& line);

}  // namespace trace_test
