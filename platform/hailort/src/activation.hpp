// Activation under scheduling NONE: which configured model of a virtual device serves frames.
#pragma once

#include <hailo/hailort.h>

#include <atomic>

namespace hailort::sim_internal {

// One per virtual device (shared by its group). Lock-free, so that a fork at any moment leaves
// nothing held.
class ActivationSlot {
public:
    explicit ActivationSlot(hailo_scheduling_algorithm_t algorithm)
        : m_scheduled(algorithm != HAILO_SCHEDULING_ALGORITHM_NONE)
    {
    }

    // HAILO_INVALID_OPERATION with the scheduler on, or when a model (this one or another) is active.
    hailo_status activate(const void *model) noexcept
    {
        const void *none = nullptr;
        if (m_scheduled || !m_active.compare_exchange_strong(none, model, std::memory_order_acq_rel)) {
            return HAILO_INVALID_OPERATION;
        }
        return HAILO_SUCCESS;
    }

    // Nothing when `model` is not the active one.
    void deactivate(const void *model) noexcept
    {
        const void *expected = model;
        m_active.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

    // HAILO_STREAM_NOT_ACTIVATED for a frame of `model` submitted now that it is not active.
    hailo_status frame_status(const void *model) const noexcept
    {
        if (m_scheduled || m_active.load(std::memory_order_acquire) == model) {
            return HAILO_SUCCESS;
        }
        return HAILO_STREAM_NOT_ACTIVATED;
    }

private:
    const bool m_scheduled;
    std::atomic<const void *> m_active{nullptr};
};

}  // namespace hailort::sim_internal
