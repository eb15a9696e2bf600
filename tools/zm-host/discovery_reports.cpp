// Renders the plug-in's device-type table and device status report as text tables or JSON.
#include "discovery_reports.h"

#include "hailo_architectures.h"
#include "host_error.h"
#include "json_text.h"
#include "text_table.h"

namespace zm_host {

namespace {

// An absent key gives an empty cell. A string comes without its JSON quotes; any other value comes
// as its JSON text, so a numeric index 0 reads 0.
std::string text_member(const nlohmann::json& device, const char* key) {
    const auto it = device.find(key);
    if (it == device.end()) {
        return "";
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// The list is built from hailo_arch::architectures on the first call, and later calls return the
// same vector, so a caller may hold a reference to one of its names, as unreadable_devices does
// with front().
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

// Only the presence of the key counts: an entry whose firmware version is an empty string still
// passes as readable.
bool is_unreadable_device(const nlohmann::json& entry) {
    return !entry.contains("Firmware Version");
}

// An "Error" that is present but not a string also falls back to the whole entry, so the reader
// sees something of the failure in either case.
std::string unreadable_failure(const nlohmann::json& entry) {
    const auto error = entry.find("Error");
    return error != entry.end() && error->is_string() ? error->get<std::string>()
                                                      : json_text(entry);
}

std::vector<nlohmann::json> unreadable_devices(const PluginLibrary& plugin,
                                               const std::vector<DeviceTypeCount>& types) {
    // One report is enough, because every architecture's report repeats the unreadable devices.
    // Both branches name strings that outlive this call, so the reference stays valid.
    const std::string& architecture =
        types.empty() ? known_architectures().front() : types.front().device_type;
    std::vector<nlohmann::json> unreadable;
    // Text that is not JSON makes parse throw, and the exception goes on to the caller.
    for (const nlohmann::json& entry : nlohmann::json::parse(plugin.device_status(architecture))) {
        if (is_unreadable_device(entry)) {
            unreadable.push_back(entry);
        }
    }
    return unreadable;
}

std::string unreadable_devices_line(size_t unreadable) {
    if (unreadable == 0) {
        return "";
    }
    return unreadable == 1
               ? "1 device could not be read: 'zm-host status' lists it with its failure.\n"
               : std::to_string(unreadable) +
                     " devices could not be read: 'zm-host status' lists them with their "
                     "failures.\n";
}

// With no types, the text depends on the count: 0 gives "No Hailo devices found.", while 1 gives
// only the line about the unreadable device, since a device is there after all.
std::string devices_table(const std::vector<DeviceTypeCount>& types, size_t unreadable) {
    std::string text;
    if (!types.empty()) {
        TextTable table({{"Runtime"}, {"Architecture"}, {"Devices", true}});
        for (const DeviceTypeCount& type : types) {
            table.add_row({type.runtime_name, type.device_type, std::to_string(type.device_count)});
        }
        text = table.render();
    } else if (unreadable == 0) {
        text = "No Hailo devices found.\n";
    }
    return text + unreadable_devices_line(unreadable);
}

nlohmann::json devices_json(const std::vector<DeviceTypeCount>& types) {
    nlohmann::json entries = nlohmann::json::array();
    for (const DeviceTypeCount& type : types) {
        // Each inner pair starts with a string, which makes nlohmann::json build an object from
        // the list rather than a nested array.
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
        if (is_unreadable_device(device)) {
            // An unreadable device has nothing for the five columns after the ID, so its failure
            // takes their place as a note. The index and ID still tell the reader which device is
            // meant.
            table.add_row_ending_in_note({text_member(device, "@Index"), text_member(device, "ID"),
                                          "could not be read: " + unreadable_failure(device)});
            continue;
        }
        table.add_row({text_member(device, "@Index"), text_member(device, "ID"),
                       text_member(device, "Board Name"), text_member(device, "Product Name"),
                       text_member(device, "Part Number"), text_member(device, "Serial Number"),
                       text_member(device, "Firmware Version")});
    }
    return table.render();
}

nlohmann::json parsed_status_report(const PluginLibrary& plugin, const std::string& architecture) {
    const std::string status = plugin.device_status(architecture);
    // With exceptions off, malformed text yields a discarded value, which is no array, so the one
    // test below covers both broken JSON and JSON of another kind.
    nlohmann::json devices = nlohmann::json::parse(status, nullptr, /*allow_exceptions=*/false);
    if (!devices.is_array()) {
        // The report is quoted up to its first 200 characters, which keeps the message short when
        // the plug-in returns a long text.
        throw HostError("the plug-in's status report of the " + architecture +
                        " devices is no JSON array: " + status.substr(0, 200));
    }
    return devices;
}

DeviceOverview device_overview(const PluginLibrary& plugin) {
    DeviceOverview overview;
    const std::vector<DeviceTypeCount> types = plugin.supported_device_types();
    for (const DeviceTypeCount& type : types) {
        nlohmann::json readable = nlohmann::json::array();
        // The parsed report is a temporary owned by this loop, so its readable entries can be
        // moved out instead of copied.
        for (nlohmann::json& entry : parsed_status_report(plugin, type.device_type)) {
            if (!is_unreadable_device(entry)) {
                readable.push_back(std::move(entry));
            }
        }
        // An architecture whose devices are all unreadable keeps its place with an empty array;
        // status_table then says that none are attached.
        overview.architectures.emplace_back(type.device_type, std::move(readable));
    }
    overview.unreadable = unreadable_devices(plugin, types);
    return overview;
}

std::string device_overview_text(const DeviceOverview& overview) {
    std::string text;
    for (const auto& [architecture, devices] : overview.architectures) {
        // The blank line goes before each table but the first, so the text neither starts nor ends
        // with one.
        text +=
            (text.empty() ? "" : "\n") + architecture + ":\n" + status_table(architecture, devices);
    }
    if (!overview.unreadable.empty()) {
        TextTable table({{"Index", true}, {"ID"}, {"Failure"}});
        for (const nlohmann::json& device : overview.unreadable) {
            table.add_row({text_member(device, "@Index"), text_member(device, "ID"),
                           unreadable_failure(device)});
        }
        text += (text.empty() ? "" : "\n") + std::string("Could not be read:\n") + table.render();
    }
    // The text is empty only without architectures and without unreadable devices, since
    // status_table returns a sentence even for an empty array.
    return text.empty() ? "No Hailo devices found.\n" : text;
}

nlohmann::json device_overview_json(const DeviceOverview& overview) {
    // Starting from an explicit object makes an overview without architectures render as {}
    // instead of null. Object keys are sorted by name, so the table's order is not kept here.
    nlohmann::json architectures = nlohmann::json::object();
    for (const auto& [architecture, devices] : overview.architectures) {
        architectures[architecture] = devices;
    }
    return {{"architectures", architectures}, {"unreadable", overview.unreadable}};
}

}  // namespace zm_host
