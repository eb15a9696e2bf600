// Message records on recording threads. arenaLock serialises them, so that their ring slots
// follow the order of their texts in the arena, which the writer relies on when it releases
// arena space. Scope records take no flag.
#include "recording/trace_recording_message.h"

#include <atomic>
#include <cstring>

#include "recording/trace_recording_slots.h"
#include "trace_wait.h"

namespace ZMTrace {
namespace {

// Holds the spin flag from a successful take to the end of the scope.
class SpinFlagHeld {
public:
    // REQUIRES: the calling thread has just taken `flag`.
    explicit SpinFlagHeld(std::atomic<bool>& flag) : m_flag(flag) {}
    ~SpinFlagHeld() { m_flag.store(false, std::memory_order_release); }
    SpinFlagHeld(const SpinFlagHeld&) = delete;
    SpinFlagHeld& operator=(const SpinFlagHeld&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// A waiter's first look at the flag comes after 16 pauses (about half a microsecond where a
// pause lasts 30 ns), and the looks then grow rarer, up to one in 256 pauses. Every look at the
// flag takes its cache line from the holder, and arenaLock's line also holds the counters the
// holder updates; the threads that keep the flag busy are mostly those that come back to it
// with their next message, so rare looks cost the throughput nothing.
constexpr unsigned kFirstBackoffPauses = 16;
constexpr unsigned kMaxBackoffPauses = 256;

inline bool try_take(std::atomic<bool>& flag) {
    return !flag.load(std::memory_order_relaxed) && !flag.exchange(true, std::memory_order_acquire);
}

// Waits for `flag` with exponential back-off. After a short spin the waiter sleeps, woken when
// the writer frees room and otherwise after at most a millisecond or two: a holder that waits
// for room, or was preempted, keeps the flag for long.
void wait_with_backoff(std::atomic<bool>& flag) {
    unsigned pauses = kFirstBackoffPauses;
    for (unsigned round = 0;; ++round) {
        for (unsigned i = 0; i < pauses; ++i)
            __builtin_ia32_pause();
        if (pauses < kMaxBackoffPauses)
            pauses *= 2;
        if (try_take(flag))
            return;
        if (round >= kSpinRounds * 4)
            pause_for_room(round - kSpinRounds * 3,
                           [&] { return !flag.load(std::memory_order_relaxed); });
    }
}

// Of this module's threads that find an arenaLock taken, only the one holding the seat waits
// for the flag; the others wait for the seat, on a cache line of their own. However many
// threads record, the flag's line then moves only between its holder, one waiter and the
// threads that come to it afresh. The seat is shared by all facilities: a thread waiting for
// one facility's flag holds back this module's waiters for another's, which only matters when
// several facilities are busy at once.
struct alignas(64) WaiterSeat {
    std::atomic<bool> taken{false};
};
WaiterSeat waiter_seat;

ZM_TRACE_RARE_PATH void wait_for_spin_flag(std::atomic<bool>& flag) {
    wait_with_backoff(waiter_seat.taken);
    SpinFlagHeld seat(waiter_seat.taken);
    wait_with_backoff(flag);
}

inline void take_spin_flag(std::atomic<bool>& flag) {
    if (__builtin_expect(!flag.exchange(true, std::memory_order_acquire), true))
        return;
    wait_for_spin_flag(flag);
}

void copy_text(TracingFacility& facility, size_t offset, const PendingMessage& message) {
    const size_t size = message.size;
    if (__builtin_expect(size <= facility.arenaCapacity - offset, true)) {
        // Knowing the size is at most 2048, the compiler inlines the copy as "rep movs", whose
        // start-up costs more than the library's copy of a typical short message; hiding the
        // bound keeps the library call.
        size_t length = size;
        asm("" : "+r"(length));
        std::memcpy(facility.textArena + offset, message.text, length);
    } else {
        const size_t before_end = facility.arenaCapacity - offset;
        std::memcpy(facility.textArena + offset, message.text, before_end);
        std::memcpy(facility.textArena, message.text + before_end, size - before_end);
    }
}

// REQUIRES: arenaLock held.
bool store_holding_flag(TracingFacility& facility, const PendingMessage& message) {
    // Only the holder of arenaLock moves arenaWritePos, so a plain load and store reserve the
    // space without a second locked instruction.
    const uint64_t pos = facility.arenaWritePos.load(std::memory_order_relaxed);
    facility.arenaWritePos.store(pos + message.size, std::memory_order_relaxed);
    unsigned flags = TextInArena;
    Room arena = Room::Found;
    if (__builtin_expect(pos - facility.arenaReadPos.load(std::memory_order_acquire) >=
                             facility.arenaCapacity - message.size,
                         false)) {
        arena = wait_while_full(facility, facility.arenaReadPos, pos,
                                facility.arenaCapacity - message.size, flags);
        if (arena == Room::None)
            return false;
    }
    // The ring slot is taken before the text is copied: no locked instruction then has to wait
    // for the copy's stores to reach the cache, and ring order still equals arena order.
    uint64_t slot;
    const Room ring = reserve_slots(facility, 1, slot, flags);
    if (ring == Room::None)
        return false;
    // A record that waited is stamped when it is stored.
    const bool waited = arena == Room::FoundAfterWait || ring == Room::FoundAfterWait;
    const size_t offset = wrapped<TracingFacility::kArenaCapacity>(pos, facility.arenaCapacity);
    copy_text(facility, offset, message);
    fill_slot(facility, slot, message.type, message.name, message.level,
              waited ? now_ns() : message.timestamp, message.thread, facility.textArena + offset,
              flags);
    return true;
}

}  // namespace

void free_waiter_seat_in_child() { waiter_seat.taken.store(false, std::memory_order_relaxed); }

bool store_message(TracingFacility& facility, const PendingMessage& message) {
    take_spin_flag(facility.arenaLock);
    SpinFlagHeld held(facility.arenaLock);
    return store_holding_flag(facility, message);
}

}  // namespace ZMTrace
