#pragma once

// Whether a thread of this process spins or sleeps, read from its scheduler state.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zm_test {

inline pid_t this_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state of a thread of this process ('R' running, 'S' sleeping, ...).
inline char thread_state(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos || end_of_name + 2 >= line.size()) {
        return '?';
    }
    return line[end_of_name + 2];
}

// Waits up to ten seconds for the thread to sleep.
inline bool sleeps_soon(pid_t tid) {
    for (int i = 0; i < 10000; ++i) {
        if (thread_state(tid) == 'S') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace zm_test
