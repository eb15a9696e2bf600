#include "zm_lazy_timer.h"

#include <new>

namespace ZM {

LazyTimer::LazyTimer(Task task) : m_task(std::move(task)) {}

LazyTimer::~LazyTimer() { stop(); }

bool LazyTimer::run_by(Clock::time_point when) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) {
        return false;
    }
    if (!m_due || when < *m_due) {
        m_due = when;
        m_wakeup.notify_one();
    }
    if (m_running) {
        return true;
    }
    // A thread that ended its loop has nothing left to do but return.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    try {
        m_thread = std::thread(&LazyTimer::run, this);
    } catch (...) {
        return false;
    }
    m_running = true;
    return true;
}

void LazyTimer::run() noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopped && m_due) {
        if (Clock::now() < *m_due) {
            m_wakeup.wait_until(lock, *m_due);
            continue;
        }
        m_due.reset();
        lock.unlock();
        std::optional<Clock::time_point> next;
        try {
            next = m_task();
        } catch (...) {
        }
        lock.lock();
        if (next && (!m_due || *next < *m_due)) {
            m_due = next;
        }
    }
    m_running = false;
}

void LazyTimer::stop() noexcept {
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_due.reset();
        m_wakeup.notify_all();
        ending.swap(m_thread);
    }
    if (!ending.joinable()) {
        return;
    }
    // Only a signal handler that ends the process could bring the timer's own thread here.
    if (ending.get_id() == std::this_thread::get_id()) {
        ending.detach();
    } else {
        ending.join();
    }
}

void LazyTimer::forget_thread_in_child() noexcept {
    // The objects are made anew over the old ones, which are not destroyed: the thread they refer
    // to does not exist here, and a std::thread destroyed while it holds one ends the process.
    new (&m_mutex) std::mutex();
    new (&m_wakeup) std::condition_variable();
    new (&m_thread) std::thread();
    m_due.reset();
    m_running = false;
}

}  // namespace ZM
