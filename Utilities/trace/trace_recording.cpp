// The recording side: what any thread runs to store a record. No heap allocation and no lock on
// the common path; the rare cases (no writer yet, full ring or arena) are out of line.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "trace_worker_handle.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline void spin_pause() {
    __builtin_ia32_pause();
}

// Spins on plain loads and tries the exchange only when the flag looks free, so that waiting
// threads do not take the cache line from the holder. With more recording threads than
// processors the holder may have been preempted, hence the occasional yield.
void lock_spin_flag(std::atomic<bool>& flag) {
    for (unsigned spins = 1;; ++spins) {
        if (!flag.load(std::memory_order_relaxed) &&
            !flag.exchange(true, std::memory_order_acquire))
            return;
        spin_pause();
        if (spins % 256 == 0)
            std::this_thread::yield();
    }
}

// `position` modulo `capacity`. The capacities are members (a host's facility is used as it is),
// but they are nearly always the ones this code constructs, for which the compiler replaces the
// division by a multiplication.
template <size_t kUsual>
inline size_t wrapped(uint64_t position, size_t capacity) {
    return capacity == kUsual ? position % kUsual : position % capacity;
}

}  // namespace

void TracingFacility::traceDo(TraceType type, const char* name, unsigned level,
                              const char* message, unsigned flags) {
    uint64_t slot;
    if (reserveSlot(slot, flags))
        fillSlot(slot, type, name, level, message, flags);
}

bool TracingFacility::reserveSlot(uint64_t& slot, unsigned& flags) {
    // Once the facility is being destroyed no writer starts again; a record that then finds no
    // room is dropped rather than waiting for good.
    if (__builtin_expect(!worker_exists(workerThread), false))
        ensureThreadRuns();
    slot = ringWriteIndex.fetch_add(1, std::memory_order_relaxed);
    // The acquire pairs with the writer's store of ringReadIndex after it freed the slot.
    while (__builtin_expect(
        slot - ringReadIndex.load(std::memory_order_acquire) >= ringCapacity - 1, false)) {
        if (stopRequested.load(std::memory_order_relaxed))
            return false;
        waitForRoom();
        flags |= ForcedWait;
    }
    return true;
}

void TracingFacility::fillSlot(uint64_t slot, TraceType type, const char* name, unsigned level,
                               const char* message, unsigned flags) {
    TraceRec& record = ring[wrapped<kRingCapacity>(slot, ringCapacity)];
    record.name = name;
    record.level = level;
    record.timestamp = now_ns();
    record.flags = flags;
    record.threadId = std::this_thread::get_id();
    record.message = message;
    // From this store on the writer may take the record.
    __atomic_store_n(&record.type, type, __ATOMIC_RELEASE);

    if (__builtin_expect(level == 0 || immediateFlush, false)) {
        ensureThreadRuns();
        if (worker_exists(workerThread)) {
            flushRequested.store(true);
            std::lock_guard<std::mutex> lock(mutex);
            wakeup.notify_one();
        }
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
    const int formatted = std::vsnprintf(text, sizeof text, format, args);
    if (formatted < 0) {
        traceDo(type, name, level, nullptr, 0);
        return;
    }
    const size_t size = std::min(static_cast<size_t>(formatted), sizeof text - 1) + 1;

    lock_spin_flag(arenaLock);

    // Only the holder of arenaLock moves arenaWritePos, so a plain load and store reserve the
    // space without a second locked instruction.
    const uint64_t pos = arenaWritePos.load(std::memory_order_relaxed);
    arenaWritePos.store(pos + size, std::memory_order_relaxed);
    unsigned flags = TextInArena;
    while (__builtin_expect(
        pos - arenaReadPos.load(std::memory_order_acquire) >= arenaCapacity - size, false)) {
        if (stopRequested.load(std::memory_order_relaxed)) {
            arenaLock.store(false, std::memory_order_release);
            return;
        }
        waitForRoom();
        flags |= ForcedWait;
    }

    // The ring slot is taken before the text is copied: no locked instruction then has to wait
    // for the copy's stores to reach the cache, and ring order still equals arena order.
    uint64_t slot;
    if (!reserveSlot(slot, flags)) {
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
    fillSlot(slot, type, name, level, textArena + offset, flags);
    arenaLock.store(false, std::memory_order_release);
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
