// The architectures zm-host knows and the tables and JSON of `devices` and `status`.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_library.h"

namespace zm_host {

// The architecture names the plug-in reports and accepts as DeviceType.
const std::vector<std::string>& known_architectures();

std::string devices_table(const std::vector<DeviceTypeCount>& types);
nlohmann::json devices_json(const std::vector<DeviceTypeCount>& types);

// The device status report (a JSON array of device objects) as a table.
std::string status_table(const std::string& architecture, const nlohmann::json& devices);

}  // namespace zm_host
