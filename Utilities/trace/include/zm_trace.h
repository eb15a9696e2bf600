#pragma once

// The tracing facility a module shares with its host: named trace groups whose levels come from
// the per-user zm_trace.ini, trace records stored by any thread into a fixed ring without a lock,
// and one writer thread per facility that formats them into the module's trace file (and, when
// switched on, as JSON lines on standard output).
//
// The member layout of TraceGroupsRegistry and TracingFacility is shared with the host, which may
// hand the plug-in its own facility (manageTracingFacility); do not reorder or retype members.
//
// Using it in a module:
//
//   // once per group, at global namespace scope (the level variable's symbol name must stay
//   // unmangled so that the version script exports it), in exactly one source file:
//   ZM_TRACE_GROUP_DEFINE(HailoRuntimeAgent);
//
//   // in any other source file of the module that places trace points of that group:
//   ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);
//
//   // a scope: records Begin now and End when it leaves
//   ZMTrace::Tracer tracer(manageTracingFacility(nullptr), &__zm_trace_HailoRuntimeAgent,
//                          "HailoRuntimeAgent::Configure", ZMTrace::Level::Detailed, nullptr);
//
//   // a message: the caller tests the group's level
//   if (ZMTrace::groupLevel(&__zm_trace_HailoRuntimeAgent) >= ZMTrace::Level::Full)
//       manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message,
//           "HailoRuntimeAgent::Configure::nodes", ZMTrace::Level::Full, "Node name: %s", name);
//
//   // level 0 is always recorded and makes the writer flush at once (error reports use it)
//   manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, code, 0, "%s (%s)", m, loc);

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "zm_export.h"
#include "zm_trace_marks.h"

namespace ZMTrace {

// Trace levels. A trace point of level L is recorded when its group's level is at least L.
namespace Level {
constexpr unsigned None = 0;
constexpr unsigned Basic = 1;
constexpr unsigned Detailed = 2;
constexpr unsigned Full = 3;
}  // namespace Level

// Bits of TraceRec::flags.
enum TraceFlags : uint32_t {
    ForcedWait = 1u << 0,   // the recording thread had to wait for ring or arena space
    TextInArena = 1u << 1,  // message points into the facility's text arena
};

// One ring slot. A slot whose type is 0 is free; type is stored last, with release ordering.
struct TraceRec {
    TraceType type;
    const char* name;   // static text, never copied
    uint32_t level;     // the trace point's level, not the group's
    int64_t timestamp;  // system clock, nanoseconds since the epoch
    std::thread::id threadId;
    const char* message;  // null, in the arena (TextInArena), or kept valid by the caller
    uint32_t flags;
};

// Durations of one trace point, in nanoseconds.
struct TraceStats {
    int64_t total;
    int64_t min;
    int64_t max;
    uint64_t count;
};

struct GroupEntry {
    unsigned* levelVar;
    const char* name;  // static text, never copied
};

struct GroupConfig {
    uint32_t level;
    char name[64];
};

// The group registry; the first part of every TracingFacility.
struct TraceGroupsRegistry {
    static constexpr size_t kMaxGroups = 1000;
    static constexpr size_t kMaxConfigEntries = 1000;
    // configCount after the file was read (or could not be) without a single group line.
    static constexpr size_t kConfigEmpty = SIZE_MAX;

    bool statisticsEnabled = false;  // __TraceStatisticsEnable
    bool immediateFlush = false;     // __TraceImmediateFlush
    bool traceToStdout = false;      // __TraceToStdout
    size_t groupCount = 0;
    GroupEntry groups[kMaxGroups] = {};
    GroupConfig configEntries[kMaxConfigEntries] = {};
    size_t configCount = 0;  // 0: file not read yet

    // Enters a group and gives its level variable the configured level; the first call reads
    // zm_trace.ini. A group beyond the 1000th is ignored.
    // REQUIRES: runs during module initialisation, before any trace point of the group.
    void registerGroup(unsigned* levelVar, const char* name);

    // Reads <appdata>/traces/zm_trace.ini into configEntries and the switches.
    // REQUIRES: configCount is 0.
    void loadConfig();
};

class TracingFacility : public TraceGroupsRegistry {
public:
    static constexpr size_t kRingCapacity = 10000;
    static constexpr size_t kArenaCapacity = 100000;
    static constexpr size_t kMessageMax = 2048;  // one formatted message with its NUL

    // Allocates the zeroed ring and arena (std::bad_alloc when that fails) and names the trace
    // file after this module. Opens no file and starts no thread.
    TracingFacility();
    // The module's own instance keeps its ring and arena in static storage and is never
    // released (see completeTrace). REQUIRES: used for the one module instance only.
    struct ModuleInstance {};
    explicit TracingFacility(ModuleInstance);
    // completeTrace(), then releases ring, arena, stream and the rest.
    ~TracingFacility();
    TracingFacility(const TracingFacility&) = delete;
    TracingFacility& operator=(const TracingFacility&) = delete;

    // Recording side; any thread, no lock on the common path.
    void traceDo(TraceType type, const char* name, unsigned level, const char* message,
                 unsigned flags);
    void tracePrintfDo(TraceType type, const char* name, unsigned level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void traceVPrintfDo(TraceType type, const char* name, unsigned level, const char* format,
                        va_list args) __attribute__((format(printf, 5, 0)));

    // Lets the writer finish the pending records, write statistics and footer and close the
    // file; from then on no writer starts and records that find no room are dropped. The module's
    // own instance does only this at unload or exit and keeps its storage, because threads that
    // still record while the process exits may touch its flags, mutex and condition variable.
    void completeTrace();

    // Opens the trace file and starts the writer unless it runs; never throws. The writer's own
    // functions belong to the module (trace/writer/) and are no part of what it shares.
    void ensureThreadRuns();

    TraceRec* ring;
    size_t ringCapacity;
    std::atomic<uint64_t> ringWriteIndex;
    std::atomic<uint64_t> ringReadIndex;
    char* textArena;
    size_t arenaCapacity;
    std::atomic<uint64_t> arenaWritePos;
    std::atomic<uint64_t> arenaReadPos;
    std::atomic<bool> arenaLock;
    int64_t wallClockOffset;  // ns, added to record timestamps on JSON lines
    std::thread workerThread;
    std::condition_variable wakeup;
    std::mutex mutex;  // held by the writer except while it waits on wakeup
    std::atomic<bool> stopRequested;
    std::atomic<bool> flushRequested;
    std::atomic<bool> reopenRequested;
    std::ostream* outStream;  // trace lines and statistics
    std::ofstream ownStream;  // the facility's own trace file; header and footer
    std::string traceFileName;
    bool useOwnStream;
    std::map<const char*, TraceStats> statistics;
};

// A trace point's view of its group's level. Registration writes the variable while other
// modules' threads may already record, hence the relaxed atomic load of a plain unsigned.
inline unsigned groupLevel(const unsigned* levelVar) {
    return __atomic_load_n(levelVar, __ATOMIC_RELAXED);
}

// A scope trace point on the caller's stack: Begin at construction, End at destruction, each
// only when the group's level (read at that moment) is at least `level`. End goes to the
// facility given at construction.
class Tracer {
public:
    Tracer(TracingFacility* facility, unsigned* levelVar, const char* name, unsigned level)
        : groupLevelVar(levelVar), pointName(name), pointLevel(level), endFacility(facility) {
        if (groupLevel(levelVar) >= level)
            facility->traceDo(Begin, name, level, nullptr, 0);
    }
    // The null format every trace point passes.
    Tracer(TracingFacility* facility, unsigned* levelVar, const char* name, unsigned level,
           std::nullptr_t)
        : Tracer(facility, levelVar, name, level) {}
    // A non-null format gives the Begin record a formatted message.
    Tracer(TracingFacility* facility, unsigned* levelVar, const char* name, unsigned level,
           const char* format, ...) __attribute__((format(printf, 6, 7)));
    ~Tracer() {
        if (groupLevel(groupLevelVar) >= pointLevel)
            endFacility->traceDo(End, pointName, pointLevel, nullptr, 0);
    }
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

private:
    unsigned* groupLevelVar;
    const char* pointName;
    unsigned pointLevel;
    TracingFacility* endFacility;
};

// Registers a group with the facility in effect, once per process however many modules define
// it. Used by ZM_TRACE_GROUP_DEFINE; returns true.
bool defineGroup(unsigned* levelVar, std::once_flag* once, const char* name);

}  // namespace ZMTrace

// The facility in effect for this module (null argument), or install `substitute` and return the
// one in effect before; the all-bits-set pointer removes the substitute.
extern "C" ZM_EXPORT ZMTrace::TracingFacility* manageTracingFacility(
    ZMTrace::TracingFacility* substitute);

// The level variable __zm_trace_<group> and its one-time registration flag
// __zm_trace_<group>_once. Both are inline variables with default visibility, which the toolchain
// exports with the GNU unique binding: every module that defines the group shares one level and
// registers it once. Use at global namespace scope only.
#define ZM_TRACE_GROUP_DECLARE(group)                 \
    ZM_EXPORT inline unsigned __zm_trace_##group = 0; \
    ZM_EXPORT inline std::once_flag __zm_trace_##group##_once

// Defines the group and registers it during this module's static initialisation. Use in exactly
// one source file of the module, at global namespace scope.
#define ZM_TRACE_GROUP_DEFINE(group)                                    \
    ZM_TRACE_GROUP_DECLARE(group);                                      \
    [[maybe_unused]] static const bool zm_trace_group_defined_##group = \
        ::ZMTrace::defineGroup(&__zm_trace_##group, &__zm_trace_##group##_once, #group)
