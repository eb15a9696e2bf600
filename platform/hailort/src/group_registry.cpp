/*
 * Claims a virtual-device group by taking a registry file whose text is the group line followed by
 * one device id per line. Processes that present the same text share the file, and a differing
 * text is read back to tell a device conflict from a clash of file names.
 */
#include "group_registry.hpp"

#include <cstdio>

namespace hailort::sim_internal {

namespace {

std::string group_line(const std::string &group_id) { return "group " + group_id + "\n"; }

}  // namespace

std::mutex &group_registry_mutex()
{
    static auto *const mutex = new std::mutex();
    return *mutex;
}

hailo_status take_group(const Registry &registry, const std::string &group_id,
                        const std::vector<std::string> &device_ids, HeldFile &lease, bool &joined)
{
    std::string text = group_line(group_id);
    for (const auto &id : device_ids) {
        text += id;
        text += '\n';
    }
    const std::string name = registry_file_name("group-", group_id);
    std::string held;
    switch (lease.take(registry, name, text, &held)) {
    case HeldFile::Taken::fresh: joined = false; return HAILO_SUCCESS;
    case HeldFile::Taken::joined: joined = true; return HAILO_SUCCESS;
    case HeldFile::Taken::held_else: break;
    case HeldFile::Taken::failed: return registry_failure;
    }
    // The line break belongs to the comparison, so group "a" does not match a file held by "ab". A
    // match means the same group over other devices.
    if (held.compare(0, group_line(group_id).size(), group_line(group_id)) == 0) {
        return HAILO_INVALID_OPERATION;
    }
    std::fprintf(stderr, "hailort: the group files of two group ids share the name %s/%s; rename one group\n",
                 registry.path().c_str(), name.c_str());
    return registry_failure;
}

}  // namespace hailort::sim_internal
