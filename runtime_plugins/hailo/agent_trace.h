#pragma once

// The plug-in's trace group, HailoRuntimeAgent, and the two ways the agent records into it.

#include "zm_trace.h"

ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);

// A scope trace point of the agent's group, recorded into the facility in effect now.
#define AGENT_SCOPE(variable, name, level)                                                        \
    ZMTrace::Tracer variable(manageTracingFacility(nullptr), &__zm_trace_HailoRuntimeAgent, name, \
                             level)

namespace ZM {

// A trace message of the agent's group, recorded only when the group's level reaches `level`.
__attribute__((format(printf, 3, 4))) void trace_message(const char* name, unsigned level,
                                                         const char* format, ...);

}  // namespace ZM
