#pragma once

// Runtime objects that a forked child inherited while the parent's frames were using them. The
// frames, their bindings and their jobs belong to the parent's threads, which the child does not
// have: ending any of them, or an object they were made from, would abort (the runtime checks
// that an object outlives what was made from it) or wait for a frame that never ends here. The
// child keeps such objects, unused, until it exits; they stay reachable, so leak checkers do not
// count them.

#include <utility>

namespace ZM {

namespace left_to_parent_detail {

struct Node {
    Node* next = nullptr;
};
// Adds `node` to the process's list, which is never walked nor freed. Lock-free: a fork may come
// between any two instructions of it.
void keep(Node* node) noexcept;

}  // namespace left_to_parent_detail

// Moves `object` into the list. An allocation failure ends the process, as nothing of it may be
// destroyed.
template <typename T>
void keep_left_to_parent(T object) noexcept {
    struct Kept final : left_to_parent_detail::Node {
        explicit Kept(T&& from) : object(std::move(from)) {}
        T object;
    };
    left_to_parent_detail::keep(new Kept(std::move(object)));
}

}  // namespace ZM
