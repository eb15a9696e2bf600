// A virtual device over one or more physical devices, on which models are loaded.
#ifndef HAILO_VDEVICE_HPP_
#define HAILO_VDEVICE_HPP_

#include "hailo/device.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort.h"
#include "hailo/hef.hpp"
#include "hailo/infer_model.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hailort {

class HAILORTAPI HAILO_SIM_ABI VDevice {
public:
    // Null device_ids: the first device_count free devices of the scan.
    static Expected<std::unique_ptr<VDevice>> create(const hailo_vdevice_params_t &params);
    // The defaults of hailo_init_vdevice_params: one free device.
    static Expected<std::unique_ptr<VDevice>> create();
    static Expected<std::unique_ptr<VDevice>> create(const std::vector<std::string> &device_ids);

    // REQUIRES: the virtual device outlives the returned infer model.
    virtual Expected<std::shared_ptr<InferModel>> create_infer_model(const std::string &hef_path,
                                                                     const std::string &name = "") = 0;
    // A process that forks while it holds a virtual device on the multi-process service calls
    // before_fork() just before fork(), then after_fork_in_parent() in the parent and
    // after_fork_in_child() in the child; without them the child cannot use the virtual device.
    virtual hailo_status before_fork() = 0;
    virtual hailo_status after_fork_in_parent() = 0;
    virtual hailo_status after_fork_in_child() = 0;
    // Maps a buffer for the transfers of every device of the virtual device, as Device::dma_map.
    virtual hailo_status dma_map(void *address, size_t size, hailo_dma_buffer_direction_t direction) = 0;
    virtual hailo_status dma_unmap(void *address, size_t size, hailo_dma_buffer_direction_t direction) = 0;
    virtual ~VDevice();

    VDevice(const VDevice &) = delete;
    VDevice &operator=(const VDevice &) = delete;

protected:
    VDevice() = default;
};

}  // namespace hailort

#endif  // HAILO_VDEVICE_HPP_
