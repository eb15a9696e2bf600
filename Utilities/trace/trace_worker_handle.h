#pragma once

// The writer thread's handle is published once, under the facility's mutex, and tested by
// recording threads without any lock. std::thread offers no atomic access, so its one handle
// word is read and written here with atomic operations; std::thread's own assignment and join
// are never used on TracingFacility::workerThread.

#include <new>
#include <thread>

namespace ZMTrace {

class TracingFacility;

static_assert(sizeof(std::thread) == sizeof(std::thread::native_handle_type),
              "std::thread is expected to hold exactly its native handle");

inline std::thread::native_handle_type* worker_handle_word(std::thread& thread) {
    return reinterpret_cast<std::thread::native_handle_type*>(&thread);
}

inline bool worker_exists(std::thread& thread) {
    return __atomic_load_n(worker_handle_word(thread), __ATOMIC_ACQUIRE) != 0;
}

// Moves the running `started` into `slot`. REQUIRES: `slot` holds no thread.
inline void publish_worker(std::thread& slot, std::thread& started) {
    const std::thread::native_handle_type handle = started.native_handle();
    // `started` gives up its thread without being joined or detached.
    ::new (static_cast<void*>(&started)) std::thread();
    __atomic_store_n(worker_handle_word(slot), handle, __ATOMIC_RELEASE);
}

// Waits for the thread in `slot` to end and leaves `slot` empty.
void join_worker(std::thread& slot);

// Creates the writer thread. Tests replace it to make thread creation fail.
extern std::thread (*spawn_writer_thread)(TracingFacility* facility);

}  // namespace ZMTrace
