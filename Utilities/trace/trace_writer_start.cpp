// Starting the writer, and what a recording thread does when it must wait for room; both run on
// recording threads.
#include <chrono>

#include "trace_fork.h"
#include "trace_worker_handle.h"
#include "trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

std::thread spawn_writer(TracingFacility* facility) {
    return std::thread(&TracingFacility::workerThreadFunc, facility);
}

// With no writer, the waiting thread writes the batch itself, so that a full ring or arena
// never blocks it for good. Thread labels and open scopes start afresh with every such batch.
void drain_without_writer(TracingFacility& facility) {
    std::lock_guard<std::mutex> lock(facility.mutex);
    if (worker_exists(facility.workerThread) || facility.stopRequested.load())
        return;
    WriterState state;
    write_batch(facility, state);
}

}  // namespace

std::thread (*spawn_writer_thread)(TracingFacility* facility) = spawn_writer;

void join_worker(std::thread& slot) {
    const std::thread::native_handle_type handle =
        __atomic_exchange_n(worker_handle_word(slot), 0, __ATOMIC_ACQ_REL);
    if (handle != 0)
        pthread_join(handle, nullptr);
    untrack_writer_for_fork(slot);
}

void TracingFacility::ensureThreadRuns() {
    if (worker_exists(workerThread) || stopRequested.load(std::memory_order_relaxed))
        return;
    startWriter();
}

void TracingFacility::startWriter() {
    try {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopRequested.load())
            return;
        ownStreamCheckOpen();
        if (worker_exists(workerThread))
            return;
        std::thread started = spawn_writer_thread(this);
        publish_worker(workerThread, started);
        // The writer notifies as soon as it holds the mutex.
        wakeup.wait_for(lock, std::chrono::seconds(1));
        lock.unlock();
        track_writer_for_fork(*this);
    } catch (...) {
        // No writer: records still accumulate, and a thread that finds no room drains them.
    }
}

void TracingFacility::waitForRoom() {
    if (!worker_exists(workerThread))
        startWriter();
    if (worker_exists(workerThread))
        wakeup.notify_one();
    else
        drain_without_writer(*this);
    std::this_thread::yield();
}

}  // namespace ZMTrace
