// A physical accelerator: discovery, opening and identification.
#ifndef HAILO_DEVICE_HPP_
#define HAILO_DEVICE_HPP_

#include "hailo/buffer.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"
#include "hailo/hef.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace hailort {

class HAILORTAPI HAILO_SIM_ABI Device {
public:
    // Identifiers of every attached device, in a stable order.
    static Expected<std::vector<std::string>> scan();
    // The devices whose identifiers are PCIe addresses (domain:bus:device.function), in scan order.
    static Expected<std::vector<hailo_pcie_device_info_t>> scan_pcie();
    // Opens one device; destroying the object closes it.
    static Expected<std::unique_ptr<Device>> create(const std::string &device_id);
    // Opens the first device of the scan.
    static Expected<std::unique_ptr<Device>> create();
    // Opens the first PCIe device of the scan, or the one at an address.
    static Expected<std::unique_ptr<Device>> create_pcie();
    static Expected<std::unique_ptr<Device>> create_pcie(const hailo_pcie_device_info_t &device_info);

    virtual ~Device();
    virtual Expected<hailo_device_identity_t> identify() = 0;
    // Maps a buffer for the device's transfers until dma_unmap with the same arguments;
    // HAILO_DMA_MAPPING_ALREADY_EXISTS for an address already mapped in that direction.
    virtual hailo_status dma_map(void *address, size_t size, hailo_dma_buffer_direction_t direction) = 0;
    virtual hailo_status dma_unmap(void *address, size_t size, hailo_dma_buffer_direction_t direction) = 0;

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

protected:
    Device() = default;
};

}  // namespace hailort

#endif  // HAILO_DEVICE_HPP_
