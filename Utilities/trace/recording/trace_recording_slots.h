#pragma once

// Taking and filling ring slots on recording threads, for scope and message records alike. The
// common path is inline; waiting for room and asking for a flush are out of line.

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "zm_trace.h"

// Marks a rare path of recording: kept out of line and away from the common path's code, so
// that the inlined common path stays small.
#define ZM_TRACE_RARE_PATH __attribute__((noinline, cold))

namespace ZMTrace {

// The system clock, read without the library's extra call layer.
inline int64_t now_ns() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// `position` modulo `capacity`. The capacities are members (a host's facility is used as it is),
// but they are nearly always the ones this code constructs, for which the compiler replaces the
// division by a multiplication.
template <size_t kUsual>
inline size_t wrapped(uint64_t position, size_t capacity) {
    return capacity == kUsual ? position % kUsual : position % capacity;
}

enum class Room { Found, FoundAfterWait, None };

// Waits while `reserved` lies `limit` or more past `released` (ring slots or arena bytes),
// making the writer run; adds ForcedWait to `flags`. None when the facility stops meanwhile:
// the record is then dropped rather than waiting for good.
Room wait_while_full(TracingFacility& facility, const std::atomic<uint64_t>& released,
                     uint64_t reserved, uint64_t limit, unsigned& flags);

// Takes `count` consecutive ring slots, the first in `first`, waiting for room if needed.
inline Room reserve_slots(TracingFacility& facility, uint64_t count, uint64_t& first,
                          unsigned& flags) {
    first = facility.ringWriteIndex.fetch_add(count, std::memory_order_relaxed);
    const uint64_t last = first + count - 1;
    // The acquire pairs with the writer's store of ringReadIndex after it freed the slots.
    if (__builtin_expect(last - facility.ringReadIndex.load(std::memory_order_acquire) >=
                             facility.ringCapacity - 1,
                         false))
        return wait_while_full(facility, facility.ringReadIndex, last, facility.ringCapacity - 1,
                               flags);
    return Room::Found;
}

inline void fill_slot(TracingFacility& facility, uint64_t slot, TraceType type, const char* name,
                      unsigned level, int64_t timestamp, std::thread::id thread,
                      const char* message, unsigned flags) {
    TraceRec& record =
        facility.ring[wrapped<TracingFacility::kRingCapacity>(slot, facility.ringCapacity)];
    record.name = name;
    record.level = level;
    record.timestamp = timestamp;
    record.flags = flags;
    record.threadId = thread;
    record.message = message;
    // From this store on the writer may take the record.
    __atomic_store_n(&record.type, type, __ATOMIC_RELEASE);
}

// A level-0 record, or any record under immediate flush, makes the writer run and flush.
void request_flush(TracingFacility& facility);

inline bool asks_for_flush(const TracingFacility& facility, unsigned level) {
    return __builtin_expect(level == 0 || facility.immediateFlush, false);
}

}  // namespace ZMTrace
