// Device identifiers that are PCIe addresses, "DDDD:BB:DD.F" in hexadecimal.
#pragma once

#include <hailo/hailort.h>

#include <optional>
#include <string>

namespace hailort::sim_internal {

// The address an identifier names; none when it is not a PCIe address.
std::optional<hailo_pcie_device_info_t> parse_pcie_address(const std::string &id);

// The identifier of an address, as the scan gives it ("0000:01:00.0"); none when a part exceeds
// its field (domain 16 bits, bus 8, device 5, function 3).
std::optional<std::string> pcie_address_text(const hailo_pcie_device_info_t &info);

}  // namespace hailort::sim_internal
