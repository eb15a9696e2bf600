// Virtual-device groups across processes, as the multi-process service shares them: per group a
// file under the stand-in's runtime directory names the group's devices, and every process that
// holds the group's virtual device keeps a shared lock on it. The lock goes with the process; the
// last process to leave removes the file, and a file nobody holds is stale and taken over.
#pragma once

#include <hailo/hailort.h>

#include <mutex>
#include <string>
#include <vector>

namespace hailort::sim_internal {

// Guards this process's groups; taken around fork().
std::mutex &group_registry_mutex();

// In a child after fork(), gives every group lease of this process a lock of its own.
// REQUIRES: group_registry_mutex() is held.
void reopen_group_leases_in_child() noexcept;

// HAILORT_SIM_RUNTIME_DIR, else $XDG_RUNTIME_DIR/hailort-sim, else /tmp/hailort-sim-<uid>.
std::string group_runtime_directory();

class GroupLease {
public:
    GroupLease() = default;
    GroupLease(GroupLease &&other) noexcept;
    GroupLease &operator=(GroupLease &&other) = delete;
    GroupLease(const GroupLease &) = delete;
    ~GroupLease();

    // REQUIRES: group_registry_mutex() is held; device_ids sorted.
    // HAILO_INVALID_OPERATION when another process holds the group over other devices,
    // HAILO_RPC_FAILED (with a line on stderr) when the runtime directory cannot be used.
    static hailo_status acquire(const std::string &group_id, const std::vector<std::string> &device_ids,
                                GroupLease &lease, bool &joined);

    // In a child after fork(): a lock of its own, so that leaving the group there does not take
    // the parent's lock along. REQUIRES: group_registry_mutex() is held.
    void reopen_in_child() noexcept;
    // Leaves the group. REQUIRES: group_registry_mutex() is held.
    void release() noexcept;

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_directory;
};

}  // namespace hailort::sim_internal
