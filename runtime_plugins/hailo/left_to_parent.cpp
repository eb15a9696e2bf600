/*
 * Pushes nodes onto one process-wide atomic list; a failed exchange rewrites `node->next` with the
 * current head, so the loop needs no body.
 */
#include "left_to_parent.h"

#include <atomic>

namespace ZM::left_to_parent_detail {

namespace {

std::atomic<Node*> g_kept{nullptr};

}  // namespace

void keep(Node* node) noexcept {
    node->next = g_kept.load(std::memory_order_relaxed);
    while (!g_kept.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
}

}  // namespace ZM::left_to_parent_detail
