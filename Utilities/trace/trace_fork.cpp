// What fork does to facilities whose writer was started; run by the forking thread, and in the
// child by its only thread. Without this a child inherits a writer that does not exist in it,
// possibly a locked mutex and a condition variable with waiters that are gone, and the parent's
// open trace file with the parent's unwritten bytes in its buffer: the child's first level-0 record
// or its exit would hang, and its exit would write the parent's buffered lines and a footer into
// the parent's file. So each such facility is quiet across the fork (its writer idle or between two
// writes, its mutex held by the forking thread), and in the child it starts afresh: no writer, the
// parent's pending records dropped (the parent writes them), the parent's file let go without a
// byte written to it. The child's first record then opens a trace file of the child's own, which
// gets another name because the parent holds its file locked.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "trace_fork.h"
#include "recording/trace_recording_message.h"
#include "trace_worker_handle.h"
#include "zm_fork_registry.h"
#include "zm_futex.h"
#include "zm_stream_descriptor.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

// Facilities whose writer was started and has not been joined. Never destroyed: the module's
// own facility is completed by an exit handler that may run after this file's statics would
// have been destroyed. Made in static storage: a fork hook may make it first, and must not fail
// for want of memory.
struct Tracked {
    std::mutex mutex;
    std::vector<TracingFacility*> facilities;
};
Tracked& tracked_writers() {
    alignas(Tracked) static unsigned char storage[sizeof(Tracked)];
    static Tracked* const writers = new (storage) Tracked();
    return *writers;
}

// Ranked after the agents, the error collection and the logger: a thread that holds one of their
// locks may wait for room in a ring, which only a writer that is not held here makes. Taking a
// facility's mutex waits for one record's write; recording threads hold it only briefly.
void before_fork() {
    tracked_writers().mutex.lock();
    forks_waiting.fetch_add(1);
    for (TracingFacility* facility : tracked_writers().facilities)
        ZM::lock_for_fork(facility->mutex);
}

void after_fork_in_parent() {
    std::vector<TracingFacility*>& facilities = tracked_writers().facilities;
    for (auto facility = facilities.rbegin(); facility != facilities.rend(); ++facility)
        (*facility)->mutex.unlock();
    forks_waiting.fetch_sub(1);
    ZM::Futex::wake_all(forks_waiting);
    tracked_writers().mutex.unlock();
}

void start_afresh_in_child(TracingFacility& facility) {
    // The forking thread took the mutex, and is this thread here: it lets go as it would in the
    // parent, so that a thread checker sees the lock released. The condition variable may have
    // had waiters, threads that do not exist here.
    facility.mutex.unlock();
    new (&facility.wakeup) std::condition_variable();
    *worker_handle_word(facility.workerThread) = 0;

    const uint64_t written = facility.ringWriteIndex.load();
    const uint64_t read = facility.ringReadIndex.load();
    const uint64_t pending = std::min<uint64_t>(written - read, facility.ringCapacity);
    for (uint64_t i = 0; i < pending; ++i)
        __atomic_store_n(&facility.ring[(read + i) % facility.ringCapacity].type,
                         static_cast<TraceType>(0), __ATOMIC_RELAXED);
    facility.ringReadIndex.store(written);
    facility.arenaReadPos.store(facility.arenaWritePos.load());
    facility.arenaLock.store(false);
    facility.flushRequested.store(false);
    facility.reopenRequested.store(false);
    facility.statistics.clear();
    // The parent's open file, and its lock, stay with the parent.
    ZM::StreamDescriptor::closeWithoutWriting(facility.ownStream);
}

void after_fork_in_child() {
    forks_waiting.store(0);
    for (TracingFacility* facility : tracked_writers().facilities)
        start_afresh_in_child(*facility);
    tracked_writers().facilities.clear();
    tracked_writers().mutex.unlock();
    free_waiter_seat_in_child();
}

ZM::ForkHooks fork_hooks(ZM::ForkRank::TraceFacilities, before_fork, after_fork_in_parent,
                         after_fork_in_child);

}  // namespace

std::atomic<uint32_t> forks_waiting{0};

// The writer sleeps until the fork is over, rather than taking the mutex back at once and
// leaving the forking thread waiting for the next write.
void let_fork_through(TracingFacility& facility) {
    facility.mutex.unlock();
    // The forking thread wakes the word once its fork is over; a fork takes milliseconds, so the
    // writer sleeps at once.
    ZM::Futex::wait_for_value(
        forks_waiting, [](uint32_t waiting) { return waiting == 0; }, ZM::Futex::kNoDeadline,
        ZM::Futex::Spin::Never);
    facility.mutex.lock();
}

void track_writer_for_fork(TracingFacility& facility) {
    std::lock_guard<std::mutex> lock(tracked_writers().mutex);
    std::vector<TracingFacility*>& facilities = tracked_writers().facilities;
    if (std::find(facilities.begin(), facilities.end(), &facility) == facilities.end())
        facilities.push_back(&facility);
}

void untrack_writer_for_fork(const std::thread& writer_slot) {
    std::lock_guard<std::mutex> lock(tracked_writers().mutex);
    std::vector<TracingFacility*>& facilities = tracked_writers().facilities;
    facilities.erase(std::remove_if(facilities.begin(), facilities.end(),
                                    [&](TracingFacility* facility) {
                                        return &facility->workerThread == &writer_slot;
                                    }),
                     facilities.end());
}

}  // namespace ZMTrace
