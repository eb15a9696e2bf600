// A virtual device's connection to the multi-process service, as far as fork() concerns it: the
// connection and its listener thread do not reach a child unless the fork hooks were called.
#pragma once

#include <atomic>
#include <cstdint>

namespace hailort::sim_internal {

// Forks this process came out of as a child; 0 in the process that started the program.
uint64_t fork_epoch() noexcept;

class ServiceLink {
public:
    explicit ServiceLink(bool on_service) : m_on_service(on_service), m_epoch(fork_epoch()) {}

    bool on_service() const noexcept { return m_on_service; }
    // False in a child forked without the hooks around the fork.
    bool usable() const noexcept
    {
        return !m_on_service || m_epoch.load(std::memory_order_acquire) == fork_epoch();
    }

    void before_fork() noexcept { m_prepared.store(true, std::memory_order_release); }
    void after_fork_in_parent() noexcept { m_prepared.store(false, std::memory_order_release); }
    // False when before_fork() was not called: the connection stays lost. Handles that share one
    // virtual device each call it; the first one restores the connection for all.
    bool after_fork_in_child() noexcept
    {
        if (m_epoch.load(std::memory_order_acquire) == fork_epoch()) {
            return true;
        }
        if (!m_prepared.exchange(false, std::memory_order_acq_rel)) {
            return false;
        }
        m_epoch.store(fork_epoch(), std::memory_order_release);
        return true;
    }

private:
    const bool m_on_service;
    std::atomic<uint64_t> m_epoch;
    std::atomic<bool> m_prepared{false};
};

}  // namespace hailort::sim_internal
