// zm-host's own failures: HostError exits with status 1, UsageError with status 2.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zm_host {

// A failure of zm-host itself (plug-in not loadable, file unreadable, ...): main prints its text
// as one line and exits with status 1.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that parses but cannot be carried out as given (for example input options that
// do not fit the model): printed with a hint, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's reason for a failed write, read from errno (which the caller cleared before it).
inline std::string write_failure_reason() {
    return errno != 0 ? std::strerror(errno) : "the write failed";
}

}  // namespace zm_host
