/*
 * Takes and releases physical devices for a virtual device by holding one registry file per
 * device, with the owner written in it. Both ways of taking gather the new files in a local list
 * and swap them into the object only when the list is complete. A failure therefore lets go of
 * what was just taken and leaves the devices held before untouched.
 */
#include "device_ownership.hpp"

#include "inventory.hpp"

#include <unistd.h>

#include <atomic>

namespace hailort::sim_internal {

namespace {

// A device's file holds the device, so that two identifiers whose names collide are told apart,
// and its owner.
HeldFile::Taken take_device(const Registry &registry, const std::string &id, const std::string &owner, HeldFile &file)
{
    const std::string key = device_id_key(id);
    // The text names the device first and the owner second, so holders with the same owner string
    // write the same text for a device.
    return file.take(registry, registry_file_name("device-", key), key + "\n" + owner + "\n", nullptr);
}

void release_all(std::vector<HeldFile> &files, const Registry *registry) noexcept
{
    for (auto &file : files) {
        file.release(registry);
    }
    files.clear();
}

}  // namespace

// Depends on the group alone, so processes that name the same group get the same owner. The
// wording cannot coincide with that of unique_owner().
std::string DeviceOwnership::service_group_owner(const std::string &group_id)
{
    return "the service's group " + group_id;
}

std::string DeviceOwnership::unique_owner()
{
    // The counter tells apart the virtual devices of one process, and the process id those of
    // different processes, a forked child included. The first here could be "virtual device 0 of
    // process 4242". Relaxed order is enough, as only the number's uniqueness matters.
    static std::atomic<uint64_t> next{0};
    return "virtual device " + std::to_string(next.fetch_add(1, std::memory_order_relaxed)) + " of process " +
           std::to_string(::getpid());
}

hailo_status DeviceOwnership::take(const Registry &registry, const std::vector<std::string> &device_ids,
                                   const std::string &owner)
{
    std::vector<HeldFile> taken;
    for (const auto &id : device_ids) {
        HeldFile file;
        const HeldFile::Taken result = take_device(registry, id, owner, file);
        if (result == HeldFile::Taken::held_else || result == HeldFile::Taken::failed) {
            // All or nothing: if the third device is in use, the two already taken are let go
            // before returning.
            release_all(taken, &registry);
            return result == HeldFile::Taken::failed ? registry_failure : HAILO_DEVICE_IN_USE;
        }
        taken.push_back(std::move(file));
    }
    // The former devices are let go only now, when nothing can fail any more.
    release(&registry);
    m_devices = std::move(taken);
    return HAILO_SUCCESS;
}

hailo_status DeviceOwnership::take_free(const Registry &registry, const std::vector<std::string> &scan_order,
                                        uint32_t count, const std::string &owner, std::vector<std::string> &chosen)
{
    std::vector<HeldFile> taken;
    chosen.clear();
    for (const auto &id : scan_order) {
        if (chosen.size() == count) {
            break;
        }
        HeldFile file;
        const HeldFile::Taken result = take_device(registry, id, owner, file);
        if (result == HeldFile::Taken::failed) {
            release_all(taken, &registry);
            return registry_failure;
        }
        // A device held by another owner is passed over, not an error. With scan order A, B, C, a
        // count of 2 and B held elsewhere, A and C are chosen.
        if (result != HeldFile::Taken::held_else) {
            taken.push_back(std::move(file));
            chosen.push_back(id);
        }
    }
    // The scan order ran out first. A count of 0 never gets here: it succeeds with no devices and
    // still releases the former ones.
    if (chosen.size() < count) {
        release_all(taken, &registry);
        chosen.clear();
        return HAILO_OUT_OF_PHYSICAL_DEVICES;
    }
    release(&registry);
    m_devices = std::move(taken);
    return HAILO_SUCCESS;
}

void DeviceOwnership::release(const Registry *registry) noexcept { release_all(m_devices, registry); }

void DeviceOwnership::reopen_in_child() noexcept
{
    for (auto &file : m_devices) {
        file.reopen_in_child();
    }
}

}  // namespace hailort::sim_internal
