// The definition of the group, which agent_trace.h declares for the other sources: that header
// is not included here, since the definition declares the group again.
#include <cstdarg>

#include "zm_trace.h"

// The plug-in's trace group; its level variable is shared by every module that defines it.
ZM_TRACE_GROUP_DEFINE(HailoRuntimeAgent);

namespace ZM {

void trace_message(const char* name, unsigned level, const char* format, ...) {
    if (ZMTrace::groupLevel(&__zm_trace_HailoRuntimeAgent) < level) {
        return;
    }
    va_list args;
    va_start(args, format);
    manageTracingFacility(nullptr)->traceVPrintfDo(ZMTrace::Message, name, level, format, args);
    va_end(args);
}

}  // namespace ZM
