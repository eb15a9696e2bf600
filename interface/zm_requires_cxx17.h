#pragma once

// Every header of the plug-in's package is C++17; an older standard would otherwise fail deep
// inside them (no std::variant, no inline variables) instead of saying what it needs.
#if !defined(__cplusplus) || __cplusplus < 201703L
// The message stays on one line, as compilers print it.
// clang-format off
#error "The Zelmora runtime-agent headers need C++17 or later: compile with -std=c++17 (the CMake targets ZM::interface and ZM::hailo_runtime_agent ask for it)."
// clang-format on
#endif
