// Construction and destruction of a facility; destruction completes the trace file.
#include <chrono>
#include <cstdlib>
#include <new>

#include "trace_fork.h"
#include "trace_worker_handle.h"
#include "writer/trace_writer.h"
#include "zm_file_helpers.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

TraceRec module_ring[TracingFacility::kRingCapacity];
char module_arena[TracingFacility::kArenaCapacity];

// The storage starts as zero bytes and no constructor runs, so the destructor can hand it straight
// to std::free. A zero record type is also what the fork code stores to drop a record.
template <typename T>
T* allocate_zeroed(size_t count) {
    void* memory = std::calloc(count, sizeof(T));
    if (memory == nullptr)
        throw std::bad_alloc();
    return static_cast<T*>(memory);
}

int64_t wall_clock_offset() {
    const auto record_clock = std::chrono::system_clock::now();
    const auto wall_clock = std::chrono::system_clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(wall_clock - record_clock).count();
}

std::string module_trace_file_name() {
    std::string stem;
    ZM::FileHelper::module_path(nullptr, &stem, /*forExecutable=*/false);
    return "zm_trace." + stem + ".txt";
}

}  // namespace

TracingFacility::TracingFacility(ModuleInstance)
    : ring(module_ring),
      ringCapacity(kRingCapacity),
      ringWriteIndex(0),
      ringReadIndex(0),
      textArena(module_arena),
      arenaCapacity(kArenaCapacity),
      arenaWritePos(0),
      arenaReadPos(0),
      arenaLock(false),
      wallClockOffset(wall_clock_offset()),
      stopRequested(false),
      flushRequested(false),
      reopenRequested(false),
      outStream(&ownStream),
      traceFileName(module_trace_file_name()),
      useOwnStream(true) {}

TracingFacility::TracingFacility() : TracingFacility(ModuleInstance{}) {
    // The delegated constructor has completed, so a failure here runs the destructor, which
    // must not free the module's storage.
    ring = nullptr;
    // Cleared before the first allocation: if that one throws, the destructor finds null in both
    // members, and freeing null does nothing.
    textArena = nullptr;
    ring = allocate_zeroed<TraceRec>(kRingCapacity);
    textArena = allocate_zeroed<char>(kArenaCapacity);
}

TracingFacility::~TracingFacility() {
    // Comes before the frees because the writer reads ring and arena until it has been joined.
    completeTrace();
    if (ring != module_ring)
        std::free(ring);
    if (textArena != module_arena)
        std::free(textArena);
}

void TracingFacility::completeTrace() {
    {
        // Under the mutex, so that no recording thread starts a writer from here on.
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    // Both indices are running counts, not wrapped positions: read 5 and write 8 mean three
    // reserved records are left, equal values mean none.
    const bool pending = ringReadIndex.load() < ringWriteIndex.load();
    if (worker_exists(workerThread)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending)
                flushRequested = true;
            wakeup.notify_all();
        }
        // Joined with the mutex released, since the writer must retake it to return from its timed
        // wait.
        join_worker(workerThread);
    } else if (pending) {
        // With stopRequested already set, the loop skips its wait, makes one pass on this thread,
        // closes the file and returns. It locks the mutex itself.
        workerThreadFunc(this);
    }
    // Only after the last write, so a fork during it still waits for this facility.
    untrack_writer_for_fork(workerThread);
}

}  // namespace ZMTrace
