// The module's own facility and the exported function that hands out the facility in effect.
#include <atomic>
#include <cstdint>
#include <new>

#include "trace_module_pin.h"
#include "zm_trace.h"

namespace {

// Read and written without ordering: a trace point racing with a substitution records into
// either facility.
std::atomic<ZMTrace::TracingFacility*> instance_substitute{nullptr};

// The module's own facility. Its destruction at unload or exit completes the trace file but
// leaves the members in place (a union member is not destroyed): threads of the host that still
// record while the process exits must not meet a destroyed mutex or condition variable.
struct ModuleFacility {
    union {
        ZMTrace::TracingFacility facility;
    };
    ModuleFacility() {
        new (&facility) ZMTrace::TracingFacility(ZMTrace::TracingFacility::ModuleInstance{});
    }
    ~ModuleFacility() { facility.completeTrace(); }
};

}  // namespace

extern "C" ZM_EXPORT ZMTrace::TracingFacility* manageTracingFacility(
    ZMTrace::TracingFacility* substitute) {
    static ModuleFacility instance;
    ZMTrace::TracingFacility* const current = instance_substitute.load(std::memory_order_relaxed);
    ZMTrace::TracingFacility* const result = current != nullptr ? current : &instance.facility;
    if (substitute != nullptr) {
        const bool remove = reinterpret_cast<uintptr_t>(substitute) == UINTPTR_MAX;
        // Our records may outlive an unload of this module in the other facility.
        if (!remove && substitute != &instance.facility)
            ZMTrace::keep_module_loaded();
        instance_substitute.store(remove ? nullptr : substitute, std::memory_order_relaxed);
    }
    return result;
}
