// Entry points, facade, agent and device discovery of the Hailo runtime plug-in.
#include "zm_export.h"
#include "zm_trace.h"

// The plug-in's trace group; its level variable is shared by every module that defines it.
ZM_TRACE_GROUP_DEFINE(HailoRuntimeAgent);
