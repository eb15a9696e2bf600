// A physical accelerator: discovery, opening and identification.
#ifndef HAILO_DEVICE_HPP_
#define HAILO_DEVICE_HPP_

#include "hailo/expected.hpp"
#include "hailo/hailort.h"

#include <memory>
#include <string>
#include <vector>

namespace hailort {

class HAILORTAPI Device {
public:
    // Identifiers of every attached device, in a stable order.
    static Expected<std::vector<std::string>> scan();
    // Opens one device; destroying the object closes it.
    static Expected<std::unique_ptr<Device>> create(const std::string &device_id);

    virtual ~Device();
    virtual Expected<hailo_device_identity_t> identify() = 0;

    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

protected:
    Device() = default;
};

}  // namespace hailort

#endif  // HAILO_DEVICE_HPP_
