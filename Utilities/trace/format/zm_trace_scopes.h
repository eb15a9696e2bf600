#pragma once

// Which End closes which Begin: per thread, an End closes the innermost open scope when their
// names are equal; any other End closes nothing and leaves the open scopes as they are. The
// writer pairs records so (durations, statistics, the "?" of an unmatched End), and readers of
// trace files pair lines so (zm-host's trace-stats and trace-export), all with this class.

#include <cstddef>
#include <vector>

namespace ZMTrace {

// One thread's open scopes, innermost last. `Scope` is what its user keeps of a Begin. Slots are
// reused, so that a long trace allocates nothing more once its deepest nesting was seen.
template <typename Scope>
class OpenScopes {
public:
    // Opens a scope: the slot to fill with what is kept of its Begin.
    Scope& open() {
        if (m_depth == m_slots.size())
            m_slots.emplace_back();
        return m_slots[m_depth++];
    }

    // The scope an End closes, or null when it closes none. `same_name(scope)` tells whether
    // the End's name equals the scope's. Call close() once the scope is no longer needed.
    template <typename SameName>
    Scope* closed_by(SameName same_name) {
        if (m_depth == 0 || !same_name(static_cast<const Scope&>(m_slots[m_depth - 1])))
            return nullptr;
        return &m_slots[m_depth - 1];
    }

    // Closes the innermost scope. REQUIRES: depth() > 0.
    void close() { --m_depth; }

    // REQUIRES: depth() > 0.
    Scope& innermost() { return m_slots[m_depth - 1]; }

    size_t depth() const { return m_depth; }

private:
    std::vector<Scope> m_slots;  // the first m_depth are open
    size_t m_depth = 0;
};

}  // namespace ZMTrace
