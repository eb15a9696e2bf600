#pragma once

// What the tree's sanitizer changes in a test: the instrumented code runs several times slower,
// so load tests do less work, and ThreadSanitizer does not support threads in the child of a
// multi-threaded process, so tests that need them skip.

#include <string_view>

namespace zm_test {

// ZM_TEST_SANITIZER names the tree's sanitizer: "", "address" or "thread".
constexpr std::string_view kSanitizer = ZM_TEST_SANITIZER;
constexpr bool kSanitized = !kSanitizer.empty();
constexpr bool kThreadSanitizer = kSanitizer == "thread";

// How much work a load test does: `plain` in a tree without a sanitizer, `sanitized` in one with.
constexpr int sized_for_build(int plain, int sanitized) { return kSanitized ? sanitized : plain; }

}  // namespace zm_test
