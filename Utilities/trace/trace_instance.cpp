// The module's own facility and the exported function that hands out the facility in effect.
#include <atomic>
#include <cstdint>

#include "zm_trace.h"

namespace {

// Read and written without ordering: a trace point racing with a substitution records into
// either facility.
std::atomic<ZMTrace::TracingFacility*> instance_substitute{nullptr};

}  // namespace

extern "C" ZM_EXPORT ZMTrace::TracingFacility* manageTracingFacility(
    ZMTrace::TracingFacility* substitute) {
    static ZMTrace::TracingFacility instance{ZMTrace::TracingFacility::ModuleInstance{}};
    ZMTrace::TracingFacility* const current = instance_substitute.load(std::memory_order_relaxed);
    ZMTrace::TracingFacility* const result = current != nullptr ? current : &instance;
    if (substitute != nullptr) {
        const bool remove = reinterpret_cast<uintptr_t>(substitute) == UINTPTR_MAX;
        instance_substitute.store(remove ? nullptr : substitute, std::memory_order_relaxed);
    }
    return result;
}
