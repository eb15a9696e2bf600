// Renders the plug-in's device-type table and device status report as text tables or JSON.
#include "discovery_reports.h"

#include "hailo_architectures.h"
#include "text_table.h"

namespace zm_host {

namespace {

std::string text_member(const nlohmann::json& device, const char* key) {
    const auto it = device.find(key);
    if (it == device.end()) {
        return "";
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

const std::vector<std::string>& known_architectures() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> table;
        for (const hailo_arch::Architecture& architecture : hailo_arch::architectures) {
            table.emplace_back(architecture.name);
        }
        return table;
    }();
    return names;
}

std::string devices_table(const std::vector<DeviceTypeCount>& types) {
    if (types.empty()) {
        return "No Hailo devices found.\n";
    }
    TextTable table({{"Runtime"}, {"Architecture"}, {"Devices", true}});
    for (const DeviceTypeCount& type : types) {
        table.add_row({type.runtime_name, type.device_type, std::to_string(type.device_count)});
    }
    return table.render();
}

nlohmann::json devices_json(const std::vector<DeviceTypeCount>& types) {
    nlohmann::json entries = nlohmann::json::array();
    for (const DeviceTypeCount& type : types) {
        entries.push_back({{"runtime", type.runtime_name},
                           {"architecture", type.device_type},
                           {"devices", type.device_count}});
    }
    return entries;
}

std::string status_table(const std::string& architecture, const nlohmann::json& devices) {
    if (devices.empty()) {
        return "No " + architecture + " devices attached.\n";
    }
    TextTable table({{"Index", true},
                     {"ID"},
                     {"Board"},
                     {"Product"},
                     {"Part number"},
                     {"Serial number"},
                     {"Firmware"}});
    for (const nlohmann::json& device : devices) {
        table.add_row({text_member(device, "@Index"), text_member(device, "ID"),
                       text_member(device, "Board Name"), text_member(device, "Product Name"),
                       text_member(device, "Part Number"), text_member(device, "Serial Number"),
                       text_member(device, "Firmware Version")});
    }
    return table.render();
}

}  // namespace zm_host
