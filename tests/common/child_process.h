#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zm_test {

// A forked child process running `body`, with a pipe in each direction to step it along.
// The child ends with _exit(body's result) (99 if body throws), so no exit handler of the
// parent's objects runs twice.
class ChildProcess {
public:
    explicit ChildProcess(std::function<int(ChildProcess&)> body);
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Parent side. wait_ready returns the child's line, or throws when the child ended first.
    std::string wait_ready();
    void release();
    int wait();  // exit code, or 128 + signal number

    // Child side.
    void signal_ready(const std::string& line = "");
    void wait_released();

private:
    int m_to_parent[2];
    int m_to_child[2];
    pid_t m_pid;
};

}  // namespace zm_test
