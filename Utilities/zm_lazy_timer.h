#pragma once

// A thread of its own that runs one task at the times the task asks for. It starts only when a
// time is first asked for and ends as soon as the task asks for none, so a process that never
// needs it never has it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ZM {

class LazyTimer {
public:
    using Clock = std::chrono::steady_clock;
    // Returns when it is to run next; nothing ends the thread until run_by is called again.
    using Task = std::function<std::optional<Clock::time_point>()>;

    // REQUIRES: `task` does not throw, and takes no lock that a caller of stop() holds.
    explicit LazyTimer(Task task);
    ~LazyTimer();  // stop()
    LazyTimer(const LazyTimer&) = delete;
    LazyTimer& operator=(const LazyTimer&) = delete;

    // Has the task run at `when` at the latest, starting the thread if none runs. False when the
    // thread cannot be started: then the task runs only when a later call starts one. Does
    // nothing once stopped.
    bool run_by(Clock::time_point when) noexcept;

    // Ends the thread and waits for it: once this returns, the task never runs again. For exit
    // and unload, so that no thread runs this code after it is gone.
    void stop() noexcept;

    // For the child of a fork, where the thread does not exist: forgets it (and the state it may
    // have held locked), so that the next run_by starts a thread of the child's own.
    // REQUIRES: no other thread of the child uses the timer meanwhile.
    void forget_thread_in_child() noexcept;

private:
    void run() noexcept;

    const Task m_task;
    std::mutex m_mutex;  // guards the rest; never held while the task runs
    std::condition_variable m_wakeup;
    std::thread m_thread;
    std::optional<Clock::time_point> m_due;
    bool m_running = false;
    bool m_stopped = false;
};

}  // namespace ZM
