// Formatting a batch of records on the writer side: message texts from the arena, per-thread
// nesting, durations and statistics, text lines to the trace stream and JSON lines to stdout.
#include <cstdio>
#include <cstring>

#include "trace_json_line.h"
#include "trace_writer_state.h"
#include "zm_trace.h"

namespace ZMTrace {
namespace {

// Turns filled ring slots into output in ring order. For a record, the text comes from the arena
// and the thread's state supplies the label, time delta and open scopes; an End that matches the
// innermost Begin also gets a duration. The result goes to the text stream and, if switched on, to
// standard output, and then the slot is freed. Open scopes live in the writer's state, so a scope
// may begin in one batch and end in a later one.
constexpr int kLineMax = static_cast<int>(TracingFacility::kMessageMax);

// The message of a record whose text lies in the arena; it may continue at the arena's start.
const char* arena_text(const TracingFacility& facility, const char* message, std::string& joined) {
    const char* const arena_end = facility.textArena + facility.arenaCapacity;
    if (message < facility.textArena || message >= arena_end)
        return "";
    const size_t to_end = static_cast<size_t>(arena_end - message);
    if (std::memchr(message, '\0', to_end) != nullptr)
        return message;
    // With a capacity of 100000, the text "hello" at offset 99998 yields "he" here and "llo" from
    // offset 0. The bound on strnlen keeps both parts together within one arena length.
    joined.assign(message, to_end);
    joined.append(facility.textArena,
                  strnlen(facility.textArena, facility.arenaCapacity - to_end));
    return joined.c_str();
}

ThreadState& thread_state(WriterState& state, std::thread::id thread) {
    auto found = state.threads.find(thread);
    if (found != state.threads.end())
        return found->second;
    const size_t seen = state.threads.size();
    ThreadState fresh{};
    // Labels follow the order in which threads are first seen: 0 gives AA, 27 gives BB, and 676
    // wraps to AA again.
    fresh.label[0] = static_cast<char>('A' + seen / 26 % 26);
    fresh.label[1] = static_cast<char>('A' + seen % 26);
    fresh.label[2] = '\0';
    fresh.lastTimestamp = -1;
    return state.threads.emplace(thread, std::move(fresh)).first->second;
}

// Entries are keyed by the address of the name, not by its text. Durations 300 and then 100 give
// total 400, min 100, max 300 and count 2.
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

const char* type_mark(TraceType type) {
    switch (type) {
        case Begin:
            return "/";
        case End:
            return "\\";
        default:
            return "-";
    }
}

// One text line into `line`; returns the number of bytes to write. A line is always ended by a
// line feed, cut if need be, so that a long record never runs into the next one.
size_t text_line(char* line, const TraceRec& record, const ThreadState& thread, int64_t delta,
                 int nest, const char* message, bool matched_end, int64_t duration) {
    // A timestamp of 12000345600 ns splits into 12 s and 345.6 us, printed zero-padded as
    // 12.000345.6.
    const long long seconds = record.timestamp / 1000000000;
    const double micros = static_cast<double>(record.timestamp - seconds * 1000000000) * 0.001;
    int length = std::snprintf(
        line, kLineMax, "%c%6lld.%08.1f :%10.1f] %2s [%1u] %s%*s %s%s%s\n",
        (record.flags & ForcedWait) != 0 ? '*' : '[', seconds, micros,
        static_cast<double>(delta) * 0.001, thread.label, record.level, nest == -1 ? "?" : "",
        nest == -1 ? 1 : nest + 1, type_mark(record.type), record.name,
        message != nullptr ? ": " : "", message != nullptr ? message : "");
    if (length <= 0)
        return 0;
    if (matched_end && length < kLineMax) {
        // Writing starts at length - 1 to replace the line feed, since the suffix brings its own.
        // The sum is the untruncated length, so the check below still notices a cut.
        length = length - 1 +
                 std::snprintf(line + length - 1, static_cast<size_t>(kLineMax - length + 1),
                               "  <-- %.1f usec\n", static_cast<double>(duration) * 0.001);
    }
    if (length >= kLineMax) {
        // The NUL sits at index 2047, so the line feed replaces the last text byte at 2046 and
        // 2047 bytes are written.
        line[kLineMax - 2] = '\n';
        return kLineMax - 1;
    }
    return static_cast<size_t>(length);
}

}  // namespace

std::pair<uint64_t, uint64_t> TracingFacility::formatBatch(uint64_t from, uint64_t to,
                                                           uint64_t arenaRead,
                                                           WriterState& state) {
    uint64_t index = from;
    for (; index < to; ++index) {
        TraceRec& record = ring[index % ringCapacity];
        // Stopping at an unfilled slot instead of skipping it keeps the order, and the returned
        // index lets the next batch resume here. The acquire load makes the fields stored before
        // type visible.
        if (__atomic_load_n(&record.type, __ATOMIC_ACQUIRE) == 0)
            break;

        const char* message = record.message;
        if ((record.flags & TextInArena) != 0) {
            message = arena_text(*this, record.message, state.message);
            // Counts the text and its NUL, so "abc" gives back 4 bytes. This stays outside the try
            // so that a formatting failure still releases the space.
            arenaRead += std::strlen(message) + 1;
        }

        // A record that cannot be formatted (out of memory, a throwing host stream) is still
        // consumed, so that the ring keeps moving.
        try {
            ThreadState& thread = thread_state(state, record.threadId);
            const int64_t delta =
                thread.lastTimestamp < 0 ? 0 : record.timestamp - thread.lastTimestamp;
            thread.lastTimestamp = record.timestamp;

            const int depth = static_cast<int>(thread.openScopes.size());
            int nest = depth;
            int64_t duration = 0;
            bool matched_end = false;
            if (record.type == Begin) {
                // Kept as a copy, because the slot is freed below and may be reused before the End
                // arrives.
                thread.openScopes.push_back(record);
            } else if (record.type == End) {
                const TraceRec* open = thread.openScopes.empty() ? nullptr : &thread.openScopes.back();
                matched_end = open != nullptr && open->threadId == record.threadId &&
                              std::strcmp(open->name, record.name) == 0;
                if (matched_end) {
                    duration = record.timestamp - open->timestamp;
                    thread.openScopes.pop_back();
                    // An End is printed at the depth its Begin had: with two scopes open, depth is
                    // 2 and both lines use nest 1.
                    nest = depth - 1;
                    if (statisticsEnabled)
                        add_statistics(*this, record.name, duration);
                } else {
                    // The open scopes stay untouched, and text_line prints a question mark instead
                    // of a depth.
                    nest = -1;
                }
            }

            if (outStream->good()) {
                const size_t length = text_line(state.line, record, thread, delta, nest, message,
                                                matched_end, duration);
                outStream->write(state.line, static_cast<std::streamsize>(length));
            }
            if (traceToStdout) {
                build_json_line(state.json, record, thread.label, message, duration,
                                wallClockOffset);
                std::fwrite(state.json.data(), 1, state.json.size(), stdout);
            }
        } catch (...) {
        }
        __atomic_store_n(&record.type, static_cast<TraceType>(0), __ATOMIC_RELAXED);
    }

    if (traceToStdout)
        std::fflush(stdout);
    // Tested after the loop so that the flush covers this batch; the request is cleared even when
    // the stream is not good.
    if (flushRequested.load()) {
        if (outStream->good())
            outStream->flush();
        flushRequested.store(false);
    }
    return {arenaRead, index};
}

}  // namespace ZMTrace
