#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ZM {

// Ends the process when the host breaks a rule the agent cannot survive; no report can be
// thrown from where these are found.
[[noreturn]] inline void fail_fatally(const std::string& message) {
    std::fprintf(stderr, "HailoRT Runtime Agent: %s\n", message.c_str());
    std::abort();
}

}  // namespace ZM
