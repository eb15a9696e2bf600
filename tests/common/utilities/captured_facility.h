#pragma once

// A tracing facility of the test's own whose output the test reads back.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zm_trace.h"

namespace zm_test {

// A facility writing its lines into memory instead of a trace file.
class CapturedFacility {
public:
    CapturedFacility();
    ZMTrace::TracingFacility& operator*() { return *m_facility; }
    ZMTrace::TracingFacility* operator->() { return m_facility.get(); }
    ZMTrace::TracingFacility* get() { return m_facility.get(); }

    // Destroys the facility (its writer finishes) and returns all it wrote.
    std::string finish_text();
    std::vector<std::string> finish();  // finish_text() split into lines

private:
    std::ostringstream m_out;  // outlives the facility
    std::unique_ptr<ZMTrace::TracingFacility> m_facility;
};

// Waits until the writer has taken every record reserved so far, or 30 seconds have passed.
void wait_drained(ZMTrace::TracingFacility& facility);

}  // namespace zm_test
