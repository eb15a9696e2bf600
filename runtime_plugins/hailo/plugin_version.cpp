// The release the plug-in belongs to, kept in a section of its own so that it can be read from the
// file without loading it and without a further dynamic symbol:
//     readelf -p .zm_version libhailo_runtime_agent.so
#include "zm_version.h"

namespace {

[[gnu::used, gnu::section(".zm_version")]] const char plugin_version[] =
    "zm-hailo-runtime-agent " ZM_VERSION_STRING;

}  // namespace
