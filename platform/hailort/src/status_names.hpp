// Names of the status codes, as they appear in inventory and model files and in messages.
#pragma once

#include <hailo/hailort.h>

#include <optional>
#include <string>

namespace hailort::sim_internal {

// Empty for values outside the enumeration.
const char *status_name(hailo_status status);
std::optional<hailo_status> status_from_name(const std::string &name);

}  // namespace hailort::sim_internal
