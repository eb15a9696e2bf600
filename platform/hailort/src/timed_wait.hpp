// Condition waits with a caller's timeout, which may be "forever" in disguise.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace hailort::sim_internal {

// Timeouts of a year or more wait without limit: adding them to the clock would overflow.
template <typename Predicate>
bool wait_with_timeout(std::condition_variable &cv, std::unique_lock<std::mutex> &lock,
                       std::chrono::milliseconds timeout, Predicate ready)
{
    if (timeout >= std::chrono::hours(24 * 365)) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, timeout, ready);
}

}  // namespace hailort::sim_internal
