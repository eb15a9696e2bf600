#pragma once

// The way into an agent's configured model: Forward calls pass it while they use the model, and
// Configure or a fork closes it and waits until every frame inside has left. Waits poll instead
// of blocking on a condition variable, whose waiters a fork would leave behind in the child.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ZM {

// A cache line of its own: every Forward writes it twice, and the members read beside it (the
// agent's names, descriptions and locks) would otherwise miss the cache on every frame.
class alignas(64) ForwardGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit ForwardGate(bool open) : m_state(open ? 0u : kClosed) {}

    // Counts the caller in; while the gate is closed, waits outside until it opens.
    void enter() noexcept {
        if ((m_state.fetch_add(1) & kClosed) != 0) {
            enter_when_open();
        }
    }
    void leave() noexcept { m_state.fetch_sub(1); }

    // Stops new callers at the gate; true when it was open. One closer at a time.
    bool close() noexcept { return (m_state.fetch_or(kClosed) & kClosed) == 0; }
    // Waits until no frame is inside; false when `deadline` came first.
    bool wait_until_empty(Clock::time_point deadline) const noexcept;
    void open() noexcept { m_state.fetch_and(~kClosed); }
    // In a forked child: nobody is inside or waiting, since only the forking thread came along.
    void restart_in_child(bool open) noexcept {
        m_state.store(open ? 0u : kClosed);
        m_waiting.store(0);
    }

    // Keeps one caller counted in for its scope.
    class Pass {
    public:
        explicit Pass(ForwardGate& gate) noexcept : m_gate(gate) { m_gate.enter(); }
        ~Pass() { m_gate.leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        ForwardGate& m_gate;
    };

    // Callers inside, and callers waiting at the closed gate.
    uint32_t calls_inside() const noexcept { return m_state.load() & ~kClosed; }
    uint32_t calls_waiting() const noexcept { return m_waiting.load(); }

private:
    static constexpr uint32_t kClosed = 1u << 31;

    void enter_when_open() noexcept;

    std::atomic<uint32_t> m_state;  // kClosed | number of callers inside
    std::atomic<uint32_t> m_waiting{0};
};

}  // namespace ZM
