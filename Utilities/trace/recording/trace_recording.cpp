// The recording side: what any thread runs to store a record. No heap allocation and no lock on
// the common path; the rare cases (no writer yet, full ring or arena, a record that asks for a
// flush) are out of line.
#include <algorithm>
#include <thread>

#include "recording/trace_recording_format.h"
#include "recording/trace_recording_message.h"
#include "recording/trace_recording_slots.h"
#include "trace_worker_handle.h"
#include "zm_trace.h"

namespace ZMTrace {

// Clock and thread are read before the slot is taken: the slot's cache line, which other
// recording threads contend for, is then held only for the stores. Each thread's timestamps
// still follow its ring order, which is all that deltas and durations use.
void TracingFacility::traceDo(TraceType type, const char* name, unsigned level, const char* message,
                              unsigned flags) {
    if (__builtin_expect(!worker_exists(workerThread), false))
        ensureThreadRuns();
    const std::thread::id thread = std::this_thread::get_id();
    int64_t timestamp = now_ns();
    uint64_t slot;
    const Room room = reserve_slots(*this, 1, slot, flags);
    if (room == Room::None)
        return;
    if (room == Room::FoundAfterWait)
        timestamp = now_ns();  // so that it still tells when the record was stored
    fill_slot(*this, slot, type, name, level, timestamp, thread, message, flags);
    if (asks_for_flush(*this, level))
        request_flush(*this);
}

ZM_TRACE_RARE_PATH void request_flush(TracingFacility& facility) {
    facility.ensureThreadRuns();
    if (worker_exists(facility.workerThread)) {
        facility.flushRequested.store(true);
        std::lock_guard<std::mutex> lock(facility.mutex);
        facility.wakeup.notify_one();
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
    if (__builtin_expect(!worker_exists(workerThread), false))
        ensureThreadRuns();
    // Read before the spin flag is taken, which then covers only the reservations, the copy
    // and the stores.
    PendingMessage message{type,
                           name,
                           level,
                           now_ns(),
                           std::this_thread::get_id(),
                           text,
                           std::min(static_cast<size_t>(formatted), sizeof text - 1) + 1};
    // The record is stored before the flush is asked for; the request need not hold other
    // messages back.
    if (store_message(*this, message) && asks_for_flush(*this, level))
        request_flush(*this);
}

Tracer::Tracer(TracingFacility* facility, unsigned* levelVar, const char* name, unsigned level,
               const char* format, ...)
    : groupLevelVar(levelVar), pointName(name), pointLevel(level), endFacility(facility) {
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
