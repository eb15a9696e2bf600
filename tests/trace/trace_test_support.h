#pragma once

// Outputs and stand-ins the trace tests share, and the few steps they repeat.

#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

#include "trace_worker_handle.h"
#include "zm_trace.h"

namespace trace_test {

// Replaces the function that starts a facility's writer thread while the object lives.
class ScopedWriterSpawner {
public:
    using Spawner = std::thread (*)(ZMTrace::TracingFacility*);
    explicit ScopedWriterSpawner(Spawner fake) : m_saved(ZMTrace::spawn_writer_thread) {
        ZMTrace::spawn_writer_thread = fake;
    }
    ~ScopedWriterSpawner() { ZMTrace::spawn_writer_thread = m_saved; }
    ScopedWriterSpawner(const ScopedWriterSpawner&) = delete;
    ScopedWriterSpawner& operator=(const ScopedWriterSpawner&) = delete;

private:
    Spawner m_saved;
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

// The part of a text line after its thread label, e.g. "[2] / Scope".
std::string after_label(const std::string& line);

}  // namespace trace_test
