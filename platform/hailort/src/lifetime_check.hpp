// Detection of objects that outlive the object they were made from. In the real runtime that
// leaves them pointing at freed memory; here the process stops with a message instead, so that a
// test which does it fails loudly.
#pragma once

#include <atomic>

namespace hailort::sim_internal {

class ChildCount {
public:
    void add() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    void remove() noexcept { m_count.fetch_sub(1, std::memory_order_acq_rel); }
    // Aborts the process, naming both kinds of object, when a child is still alive.
    void check_none_alive(const char *owner, const char *child) const noexcept;

private:
    std::atomic<int> m_count{0};
};

}  // namespace hailort::sim_internal
