/*
 * Forks a child that runs a callback and steps it along through two pipes, where each message is
 * one line ended by a newline. After the fork each process closes the two pipe ends it does not
 * use. The child then signals that it is ready and blocks until released, while the parent reads
 * the ready line, releases the child and collects its exit status. The destructor kills and reaps
 * a child that was not waited for.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zm_test {

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("pipe write failed");
        }
        done += static_cast<size_t>(n);
    }
}

// Reads up to and without the next newline; false on end of file before it.
bool read_line(int fd, std::string* line) {
    line->clear();
    char c;
    for (;;) {
        // Reading one byte at a time takes nothing beyond the newline, so the next call still
        // finds its own line in the pipe.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        *line += c;
    }
}

}  // namespace

ChildProcess::ChildProcess(std::function<int(ChildProcess&)> body) {
    if (pipe(m_to_parent) != 0 || pipe(m_to_child) != 0) {
        throw std::runtime_error("pipe failed");
    }
    m_pid = fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        close(m_to_parent[0]);
        close(m_to_child[1]);
        int code = 99;
        try {
            code = body(*this);
        } catch (...) {
        }
        _exit(code);
    }
    // While the parent kept its copy of this write end, wait_ready would never see end of file
    // after the child's death.
    close(m_to_parent[1]);
    close(m_to_child[0]);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        wait();
    }
    close(m_to_parent[0]);
    close(m_to_child[1]);
}

std::string ChildProcess::wait_ready() {
    std::string line;
    if (!read_line(m_to_parent[0], &line)) {
        throw std::runtime_error("child ended before it was ready");
    }
    return line;
}

void ChildProcess::release() { write_all(m_to_child[1], "\n"); }

int ChildProcess::wait() {
    if (m_pid <= 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped: a second wait returns -1, and the destructor sends no signal to a
    // pid that may be in use again.
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::signal_ready(const std::string& line) { write_all(m_to_parent[1], line + "\n"); }

void ChildProcess::wait_released() {
    std::string ignored;
    read_line(m_to_child[0], &ignored);
}

}  // namespace zm_test
