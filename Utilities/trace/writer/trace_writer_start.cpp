// Starting and joining the writer thread, and the batch a recording thread writes while no writer
// runs. Run by recording threads and by the destroying thread, under the facility's mutex.
#include <chrono>
#include <mutex>

#include "trace_fork.h"
#include "trace_worker_handle.h"
#include "writer/trace_file.h"
#include "writer/trace_writer.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

std::thread spawn_writer(TracingFacility* facility) {
    return std::thread(&workerThreadFunc, facility);
}

}  // namespace

std::thread (*spawn_writer_thread)(TracingFacility* facility) = spawn_writer;

void join_worker(std::thread& slot) {
    const std::thread::native_handle_type handle =
        __atomic_exchange_n(worker_handle_word(slot), 0, __ATOMIC_ACQ_REL);
    if (handle != 0)
        pthread_join(handle, nullptr);
}

void start_writer(TracingFacility& facility) {
    try {
        // Before the writer exists, so that no fork finds it running untracked.
        track_writer_for_fork(facility);
        std::unique_lock<std::mutex> lock(facility.mutex);
        if (facility.stopRequested.load())
            return;
        ownStreamCheckOpen(facility);
        if (worker_exists(facility.workerThread))
            return;
        std::thread started = spawn_writer_thread(&facility);
        publish_worker(facility.workerThread, started);
        // The writer notifies as soon as it holds the mutex.
        facility.wakeup.wait_for(lock, std::chrono::seconds(1));
    } catch (...) {
        // No writer: records still accumulate, and a thread that finds no room drains them.
    }
}

// With no writer, the waiting thread writes the batch itself, so that a full ring or arena
// never blocks it for good.
void drain_without_writer(TracingFacility& facility) {
    std::lock_guard<std::mutex> lock(facility.mutex);
    if (worker_exists(facility.workerThread) || facility.stopRequested.load())
        return;
    WriterState state;
    write_batch(facility, state);
}

}  // namespace ZMTrace
