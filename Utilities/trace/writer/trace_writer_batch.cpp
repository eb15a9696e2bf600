// Formatting a batch of records on the writer side: message texts from the arena, per-thread
// nesting, durations and statistics, text lines to the trace stream and JSON lines to stdout.
#include <cstdio>
#include <cstring>

#include "trace_fork.h"
#include "writer/trace_json_line.h"
#include "writer/trace_text_line.h"
#include "writer/trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

// The message of a record whose text lies in the arena; it may continue at the arena's start.
const char* arena_text(const TracingFacility& facility, const char* message, std::string& joined) {
    const char* const arena_end = facility.textArena + facility.arenaCapacity;
    if (message < facility.textArena || message >= arena_end)
        return "";
    const size_t to_end = static_cast<size_t>(arena_end - message);
    if (std::memchr(message, '\0', to_end) != nullptr)
        return message;
    joined.assign(message, to_end);
    joined.append(facility.textArena, strnlen(facility.textArena, facility.arenaCapacity - to_end));
    return joined.c_str();
}

// Message texts lie in the arena in ring order, each right after the previous one, so the space
// up to the end of this text can be released. Measuring from the text's own position, rather
// than adding its length to the previous position, keeps the count right when a message had an
// embedded NUL and reserved more than its visible text: the bytes after that NUL are released
// with the next message instead of being lost for good.
uint64_t arena_released_after(const TracingFacility& facility, uint64_t arena_read,
                              const char* message, const char* text) {
    const uint64_t capacity = facility.arenaCapacity;
    if (message < facility.textArena || message >= facility.textArena + capacity)
        return arena_read + 1;
    const uint64_t offset = static_cast<uint64_t>(message - facility.textArena);
    const uint64_t gap = (offset + capacity - arena_read % capacity) % capacity;
    return arena_read + gap + std::strlen(text) + 1;
}

ThreadState& thread_state(WriterState& state, std::thread::id thread) {
    auto found = state.threads.find(thread);
    if (found != state.threads.end())
        return found->second;
    const size_t seen = state.threads.size();
    ThreadState fresh{};
    fresh.label[0] = static_cast<char>('A' + seen / 26 % 26);
    fresh.label[1] = static_cast<char>('A' + seen % 26);
    fresh.label[2] = '\0';
    fresh.lastTimestamp = -1;
    return state.threads.emplace(thread, std::move(fresh)).first->second;
}

void add_statistics(TracingFacility& facility, const char* name, int64_t duration) {
    auto [entry, inserted] =
        facility.statistics.try_emplace(name, TraceStats{duration, duration, duration, 1});
    if (inserted)
        return;
    TraceStats& stats = entry->second;
    stats.total += duration;
    if (duration < stats.min)
        stats.min = duration;
    if (duration > stats.max)
        stats.max = duration;
    ++stats.count;
}

}  // namespace

std::pair<uint64_t, uint64_t> formatBatch(TracingFacility& facility, uint64_t from, uint64_t to,
                                          uint64_t arenaRead, WriterState& state) {
    uint64_t index = from;
    for (; index < to; ++index) {
        TraceRec& record = facility.ring[index % facility.ringCapacity];
        if (__atomic_load_n(&record.type, __ATOMIC_ACQUIRE) == 0)
            break;

        const char* message = record.message;
        if ((record.flags & TextInArena) != 0) {
            message = arena_text(facility, record.message, state.message);
            arenaRead = arena_released_after(facility, arenaRead, record.message, message);
        }

        // A record that cannot be formatted (out of memory, a throwing host stream) is still
        // consumed, so that the ring keeps moving.
        try {
            ThreadState& thread = thread_state(state, record.threadId);
            const int64_t delta =
                thread.lastTimestamp < 0 ? 0 : record.timestamp - thread.lastTimestamp;
            thread.lastTimestamp = record.timestamp;

            const int depth = static_cast<int>(thread.openScopes.depth());
            int nest = depth;
            int64_t duration = 0;
            bool matched_end = false;
            if (record.type == Begin) {
                thread.openScopes.open() = record;
            } else if (record.type == End) {
                const TraceRec* open = thread.openScopes.closed_by([&](const TraceRec& scope) {
                    return scope.name != nullptr && record.name != nullptr &&
                           std::strcmp(scope.name, record.name) == 0;
                });
                matched_end = open != nullptr;
                if (matched_end) {
                    duration = record.timestamp - open->timestamp;
                    thread.openScopes.close();
                    nest = depth - 1;
                    if (facility.statisticsEnabled)
                        add_statistics(facility, record.name, duration);
                } else {
                    nest = -1;
                }
            }

            if (facility.outStream->good()) {
                const size_t length =
                    text_line(state.line, TextLineFields{&record, thread.label, delta, nest,
                                                         message, matched_end, duration});
                facility.outStream->write(state.line, static_cast<std::streamsize>(length));
            }
            if (facility.traceToStdout) {
                build_json_line(state.json, record, thread.label, message, duration,
                                facility.wallClockOffset);
                std::fwrite(state.json.data(), 1, state.json.size(), stdout);
            }
        } catch (...) {
        }
        __atomic_store_n(&record.type, static_cast<TraceType>(0), __ATOMIC_RELAXED);
        if (__builtin_expect(fork_waiting(), false))
            let_fork_through(facility);
    }

    if (facility.traceToStdout)
        std::fflush(stdout);
    return {arenaRead, index};
}

}  // namespace ZMTrace
