#pragma once

// Facilities whose output tests can read back, and the few steps the trace tests share.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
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

// An output that keeps what was flushed apart from what was only written, and that can hold
// the writer inside a write: while held, each write waits for a permit.
class HeldOutput : public std::streambuf {
public:
    void hold();
    void release();
    void allow(int writes);
    // Until a write waits for a permit.
    void wait_until_writing();
    std::string flushed();
    int writes_done();

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_permits = 0;
    int m_waiting = 0;  // writes that wait for a permit
    int m_writes_done = 0;
    std::string m_written;
    std::string m_flushed;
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
