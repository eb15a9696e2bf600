// The recording side: what any thread runs to store a record. No heap allocation and no lock on
// the common path; the rare cases (no writer yet, full ring or arena, a record that asks for a
// flush) are out of line.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "trace_recording_format.h"
#include "trace_worker_handle.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

// The system clock, read without the library's extra call layer.
inline int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr unsigned kMaxBackoffPauses = 64;

inline void spin_pause() {
    __builtin_ia32_pause();
}

// The flag shares its cache line with the counters the holder updates, so every look at it by
// a waiting thread takes that line from the holder. Waiters therefore look less and less often
// (exponential back-off), and try the exchange only when the flag looks free. With more
// recording threads than processors the holder may have been preempted, hence the occasional
// yield.
__attribute__((noinline)) void wait_for_spin_flag(std::atomic<bool>& flag) {
    unsigned pauses = 1;
    for (unsigned rounds = 1;; ++rounds) {
        for (unsigned i = 0; i < pauses; ++i)
            spin_pause();
        if (pauses < kMaxBackoffPauses)
            pauses *= 2;
        if (!flag.load(std::memory_order_relaxed) &&
            !flag.exchange(true, std::memory_order_acquire))
            return;
        if (rounds % 64 == 0)
            std::this_thread::yield();
    }
}

inline void lock_spin_flag(std::atomic<bool>& flag) {
    if (__builtin_expect(!flag.exchange(true, std::memory_order_acquire), true))
        return;
    wait_for_spin_flag(flag);
}

// `position` modulo `capacity`. The capacities are members (a host's facility is used as it is),
// but they are nearly always the ones this code constructs, for which the compiler replaces the
// division by a multiplication.
template <size_t kUsual>
inline size_t wrapped(uint64_t position, size_t capacity) {
    return capacity == kUsual ? position % kUsual : position % capacity;
}

}  // namespace

// Clock and thread are read before the slot is taken: the slot's cache line, which other
// recording threads contend for, is then held only for the stores. Each thread's timestamps
// still follow its ring order, which is all that deltas and durations use.
void TracingFacility::traceDo(TraceType type, const char* name, unsigned level,
                              const char* message, unsigned flags) {
    if (__builtin_expect(!worker_exists(workerThread), false))
        ensureThreadRuns();
    const std::thread::id thread = std::this_thread::get_id();
    int64_t timestamp = now_ns();
    uint64_t slot;
    if (!reserveSlot(slot, flags, timestamp))
        return;
    fillSlot(slot, type, name, level, timestamp, thread, message, flags);
    if (__builtin_expect(level == 0 || immediateFlush, false))
        requestFlush();
}

inline __attribute__((always_inline)) bool TracingFacility::reserveSlot(uint64_t& slot,
                                                                        unsigned& flags,
                                                                        int64_t& timestamp) {
    slot = ringWriteIndex.fetch_add(1, std::memory_order_relaxed);
    // The acquire pairs with the writer's store of ringReadIndex after it freed the slot.
    if (__builtin_expect(
            slot - ringReadIndex.load(std::memory_order_acquire) >= ringCapacity - 1, false)) {
        if (!waitWhileFull(ringReadIndex, slot, ringCapacity - 1, flags))
            return false;
        timestamp = now_ns();
    }
    return true;
}

// Once the facility is being destroyed no writer starts again; a record that then finds no room
// is dropped rather than waiting for good.
__attribute__((noinline, cold)) bool TracingFacility::waitWhileFull(
    const std::atomic<uint64_t>& released, uint64_t reserved, uint64_t limit, unsigned& flags) {
    do {
        if (stopRequested.load(std::memory_order_relaxed))
            return false;
        waitForRoom();
        flags |= ForcedWait;
    } while (reserved - released.load(std::memory_order_acquire) >= limit);
    return true;
}

inline __attribute__((always_inline)) void TracingFacility::fillSlot(
    uint64_t slot, TraceType type, const char* name, unsigned level, int64_t timestamp,
    std::thread::id thread, const char* message, unsigned flags) {
    TraceRec& record = ring[wrapped<kRingCapacity>(slot, ringCapacity)];
    record.name = name;
    record.level = level;
    record.timestamp = timestamp;
    record.flags = flags;
    record.threadId = thread;
    record.message = message;
    // From this store on the writer may take the record.
    __atomic_store_n(&record.type, type, __ATOMIC_RELEASE);
}

__attribute__((noinline, cold)) void TracingFacility::requestFlush() {
    ensureThreadRuns();
    if (worker_exists(workerThread)) {
        flushRequested.store(true);
        std::lock_guard<std::mutex> lock(mutex);
        wakeup.notify_one();
    }
}

void TracingFacility::tracePrintfDo(TraceType type, const char* name, unsigned level,
                                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    traceVPrintfDo(type, name, level, format, args);
    va_end(args);
}

void TracingFacility::traceVPrintfDo(TraceType type, const char* name, unsigned level,
                                     const char* format, va_list args) {
    char text[kMessageMax];
    const int formatted = format_trace_message(text, sizeof text, format, args);
    if (formatted < 0) {
        traceDo(type, name, level, nullptr, 0);
        return;
    }
    const size_t size = std::min(static_cast<size_t>(formatted), sizeof text - 1) + 1;
    if (__builtin_expect(!worker_exists(workerThread), false))
        ensureThreadRuns();
    // Read before the lock, which then covers only the reservations, the copy and the stores.
    const std::thread::id thread = std::this_thread::get_id();
    int64_t timestamp = now_ns();

    lock_spin_flag(arenaLock);

    // Only the holder of arenaLock moves arenaWritePos, so a plain load and store reserve the
    // space without a second locked instruction.
    const uint64_t pos = arenaWritePos.load(std::memory_order_relaxed);
    arenaWritePos.store(pos + size, std::memory_order_relaxed);
    unsigned flags = TextInArena;
    if (__builtin_expect(
            pos - arenaReadPos.load(std::memory_order_acquire) >= arenaCapacity - size, false)) {
        if (!waitWhileFull(arenaReadPos, pos, arenaCapacity - size, flags)) {
            arenaLock.store(false, std::memory_order_release);
            return;
        }
        timestamp = now_ns();
    }

    // The ring slot is taken before the text is copied: no locked instruction then has to wait
    // for the copy's stores to reach the cache, and ring order still equals arena order.
    uint64_t slot;
    if (!reserveSlot(slot, flags, timestamp)) {
        arenaLock.store(false, std::memory_order_release);
        return;
    }
    const size_t offset = wrapped<kArenaCapacity>(pos, arenaCapacity);
    if (__builtin_expect(size <= arenaCapacity - offset, true)) {
        // Knowing the size is at most 2048, the compiler inlines the copy as "rep movs", whose
        // start-up costs more than the library's copy of a typical short message; hiding the
        // bound keeps the library call.
        size_t length = size;
        asm("" : "+r"(length));
        std::memcpy(textArena + offset, text, length);
    } else {
        const size_t before_end = arenaCapacity - offset;
        std::memcpy(textArena + offset, text, before_end);
        std::memcpy(textArena, text + before_end, size - before_end);
    }
    fillSlot(slot, type, name, level, timestamp, thread, textArena + offset, flags);
    arenaLock.store(false, std::memory_order_release);
    // The record is stored; the flush request need not hold other messages back.
    if (__builtin_expect(level == 0 || immediateFlush, false))
        requestFlush();
}

Tracer::Tracer(TracingFacility* facility, unsigned* levelVar, const char* name, unsigned level,
               const char* format, ...)
    : levelVar(levelVar), name(name), level(level), facility(facility) {
    if (groupLevel(levelVar) < level)
        return;
    if (format == nullptr) {
        facility->traceDo(Begin, name, level, nullptr, 0);
        return;
    }
    va_list args;
    va_start(args, format);
    facility->traceVPrintfDo(Begin, name, level, format, args);
    va_end(args);
}

}  // namespace ZMTrace
