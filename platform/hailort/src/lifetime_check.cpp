/*
 * Turns a nonzero child count into a line on stderr and an abort.
 */
#include "lifetime_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace hailort::sim_internal {

void ChildCount::check_none_alive(const char *owner, const char *child) const noexcept
{
    // Acquire pairs with the release in remove(), so reading zero also shows the children's
    // earlier writes.
    const int alive = m_count.load(std::memory_order_acquire);
    if (alive != 0) {
        std::fprintf(stderr,
                     "hailort: %s destroyed while %d %s made from it %s still alive; it must outlive them\n",
                     owner, alive, child, alive == 1 ? "is" : "are");
        std::abort();
    }
}

}  // namespace hailort::sim_internal
