#pragma once

// What every fuzz target does once before its first input.

namespace zm_fuzz {

// Points HOME at a fresh directory under $TMPDIR (or /tmp), so that the per-user files the code
// under test creates never reach the real home, and sends standard output to /dev/null (JSON
// trace lines would otherwise drown libFuzzer's own reports, which go to standard error).
// Returns the new HOME.
const char* use_private_home();

// Aborts with `what` on standard error: a broken property is a crash for libFuzzer.
[[noreturn]] void fail(const char* what);

}  // namespace zm_fuzz
