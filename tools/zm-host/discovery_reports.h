// The architectures zm-host knows and the tables and JSON of `devices` and `status`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_library.h"

namespace zm_host {

// The architecture names the plug-in reports and accepts as DeviceType.
const std::vector<std::string>& known_architectures();

// An entry of a device status report for a device the plug-in could not open or identify: it
// has no identity, so no firmware version; every architecture's report lists such a device.
bool is_unreadable_device(const nlohmann::json& entry);
// What went wrong with such a device: the report's "Error" text, else the entry as JSON.
std::string unreadable_failure(const nlohmann::json& entry);

// The devices the plug-in could not read, from the status report of the first architecture
// found (or of the first known one when none was found).
std::vector<nlohmann::json> unreadable_devices(const PluginLibrary& plugin,
                                               const std::vector<DeviceTypeCount>& types);

// The `devices` table, with the line of unreadable_devices_line after it, and its JSON, an array
// of the rows (scripts read it as it always was; the count of unreadable devices goes to standard
// error beside it).
std::string devices_table(const std::vector<DeviceTypeCount>& types, size_t unreadable);
nlohmann::json devices_json(const std::vector<DeviceTypeCount>& types);
// How many devices could not be read, and where to see why; empty for none.
std::string unreadable_devices_line(size_t unreadable);

// The device status report (a JSON array of device objects) as a table; a device that could not
// be read has its index, its identifier and its failure.
std::string status_table(const std::string& architecture, const nlohmann::json& devices);

// The plug-in's status report of one architecture, parsed; HostError when it is no JSON array.
nlohmann::json parsed_status_report(const PluginLibrary& plugin, const std::string& architecture);

// Every device found, by architecture: the report of each architecture in the device-type table
// (an unknown architecture included) without the devices that could not be read, which every
// report repeats, and those once.
struct DeviceOverview {
    std::vector<std::pair<std::string, nlohmann::json>> architectures;  // in the table's order
    std::vector<nlohmann::json> unreadable;
};
DeviceOverview device_overview(const PluginLibrary& plugin);
// One table per architecture under its name, then the devices that could not be read.
std::string device_overview_text(const DeviceOverview& overview);
// {"architectures": {NAME: [entries]}, "unreadable": [entries]}, the entries as the plug-in
// gives them.
nlohmann::json device_overview_json(const DeviceOverview& overview);

}  // namespace zm_host
