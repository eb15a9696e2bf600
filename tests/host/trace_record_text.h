#pragma once

// Trace record lines for the tests of what reads trace files.

#include <string>

namespace zm_host {

// A record line exactly as the trace writer formats it.
std::string record_line(char first, long long ns, double delta_us, const char* thread,
                        unsigned level, int nest, char mark, const std::string& name,
                        const std::string& message = "", double duration_us = -1);

}  // namespace zm_host
