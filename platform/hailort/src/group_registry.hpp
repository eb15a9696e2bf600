// Virtual-device groups across processes, as the multi-process service shares them: per group a
// file in the registry directory names the group and its devices, and every process that holds the
// group's virtual device holds the file.
#pragma once

#include "registry_directory.hpp"

#include <hailo/hailort.h>

#include <mutex>
#include <string>
#include <vector>

namespace hailort::sim_internal {

// Guards this process's groups; taken around fork().
std::mutex &group_registry_mutex();

// In a child after fork(), gives every registry file that this process's virtual devices hold a
// lock of its own. REQUIRES: group_registry_mutex() is held.
void reopen_group_leases_in_child() noexcept;

// Joins the group, or starts it over these devices. HAILO_INVALID_OPERATION when another process
// holds the group over other devices, registry_failure (with a line on stderr) when the registry
// cannot be used. REQUIRES: group_registry_mutex() is held; `registry` open; device_ids sorted.
hailo_status take_group(const Registry &registry, const std::string &group_id,
                        const std::vector<std::string> &device_ids, HeldFile &lease, bool &joined);

}  // namespace hailort::sim_internal
