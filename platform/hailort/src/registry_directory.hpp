// The directory where the processes of one user meet, as they would meet in the multi-process
// service and the driver: which group holds which devices, and which virtual device holds each
// physical device. Files there are held with flock, so that they go with the processes.
#pragma once

#include <hailo/hailort.h>

#include <cstdint>
#include <string>

namespace hailort::sim_internal {

// HAILORT_SIM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/hailort-sim when XDG_RUNTIME_DIR is a directory
// of this user that nobody else can write to, else /tmp/hailort-sim-<uid>.
std::string registry_directory_path();

// What a failure to use the directory returns: not a status that reads as "start the service".
inline constexpr hailo_status registry_failure = HAILO_FILE_OPERATION_FAILURE;

// A short file name for any text (a group id, a device identifier, however long): the prefix and a
// 64-bit hash of the text. The text itself goes into the file, so that a collision is seen.
std::string registry_file_name(const char *prefix, const std::string &text);

// The registry directory, opened and locked: creations and releases of every process serialise
// on its registry.lock while this lives.
class Registry {
public:
    Registry() = default;
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // Creates the directory (mode 0700) when it is missing; refuses one that is not a directory of
    // this user with mode 0700 (looked at without following links), with one line on stderr
    // naming it and the fix. registry_failure when it cannot be used.
    hailo_status open(const std::string &path = registry_directory_path());

    // A file of the directory, made when missing (mode 0600, never through a link); -1 with a line
    // on stderr when that fails.
    int open_file(const std::string &name) const;
    void remove_file(const std::string &name) const noexcept;
    const std::string &path() const noexcept { return m_path; }

    // Reports a failed system call on `what` with errno; returns registry_failure.
    hailo_status report(const char *what, const std::string &name) const;

private:
    std::string m_path;
    int m_directory_fd = -1;
    int m_lock_fd = -1;
};

// A registry file that every holder keeps a shared lock on; its text says what it is held for.
// The lock goes with the process; the last holder to let go removes the file, and a file nobody
// holds any more is stale and taken over.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(HeldFile &&other) noexcept;
    HeldFile &operator=(HeldFile &&other) noexcept;
    HeldFile(const HeldFile &) = delete;
    ~HeldFile();

    enum class Taken {
        fresh,      // nobody held it: it now holds `text`
        joined,     // others hold it with the same text
        held_else,  // others hold it with another text, given in *held_text; nothing taken
        failed,     // with a line on stderr
    };
    // REQUIRES: `registry` is open.
    Taken take(const Registry &registry, const std::string &name, const std::string &text, std::string *held_text);
    // Lets go; the last holder removes the file when `registry` (open, the file's directory) is
    // given, and returns true. Without it (and on destruction) the file stays, stale, for the next
    // take.
    bool release(const Registry *registry) noexcept;
    const std::string &directory() const noexcept { return m_directory; }
    // In a child after fork(): a lock of its own, so that letting go there leaves the parent's.
    void reopen_in_child() noexcept;
    bool held() const noexcept { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_directory;
    std::string m_name;
};

}  // namespace hailort::sim_internal
