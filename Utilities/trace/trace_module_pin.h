#pragma once

namespace ZMTrace {

// Keeps this module loaded until the process ends (trace_module_pin.cpp).
void keep_module_loaded();

}  // namespace ZMTrace
