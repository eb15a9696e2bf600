#include "inventory.hpp"

#include "json_fields.hpp"

#include "hailo_architectures.h"
#include "hailo_architectures_check.h"

#include <cstring>
#include <limits>

namespace hailort::sim_internal {

namespace {

constexpr uint32_t uint32_max = std::numeric_limits<uint32_t>::max();

// Any number is accepted so that a test can present an architecture the runtime does not know.
hailo_device_architecture_t read_architecture(const json &device, const std::string &where)
{
    const auto it = device.find("architecture");
    if (it == device.end()) {
        throw FormatError(where + ".architecture is missing");
    }
    // The range is checked at 64 bits before narrowing, so 4294967296 is refused instead of
    // becoming 0. Negative and fractional numbers are not unsigned and end at the error below.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= uint32_max) {
        return static_cast<hailo_device_architecture_t>(it->get<uint32_t>());
    }
    if (it->is_string()) {
        const std::string &name = it->get_ref<const std::string &>();
        const hailo_arch::Architecture *architecture = hailo_arch::architecture_named(name.data(), name.size());
        // An unknown name falls through to the same error as a value of the wrong kind.
        if (architecture != nullptr) {
            return static_cast<hailo_device_architecture_t>(architecture->value);
        }
    }
    throw FormatError(where + ".architecture must be an architecture name such as \"HAILO8\" or a number");
}

// An identity text is a JSON string, or an array of byte values for texts JSON cannot carry: a
// device may report any bytes, including ones that are not UTF-8 and NULs.
std::string read_identity_text(const json &device, const char *key, const std::string &where, const char *fallback)
{
    const auto it = device.find(key);
    // Only an array is handled here; a missing key or any other value is left to read_string_or().
    if (it == device.end() || !it->is_array()) {
        return read_string_or(device, key, where, fallback);
    }
    std::string bytes;
    for (const json &byte : *it) {
        // The value is tested before it is narrowed to one byte. An empty array passes and gives
        // an empty text.
        if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 0xFF) {
            throw FormatError(where + "." + key + " must be a string or an array of byte values from 0 to 255");
        }
        bytes.push_back(static_cast<char>(byte.get<uint8_t>()));
    }
    return bytes;
}

// A text may fill its field completely; the identity then carries no NUL in it.
template <size_t N>
void copy_text(char (&field)[N], uint8_t &length, const std::string &text, const std::string &where)
{
    // A text of exactly N characters fits and leaves no terminating NUL, so readers must go by the
    // length. The length is stored in a uint8_t, so N must not exceed 255.
    if (text.size() > N) {
        throw FormatError(where + " is longer than " + std::to_string(N) + " characters");
    }
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
    length = static_cast<uint8_t>(text.size());
}

// Reads three numbers, with pos moving through the text. For "4.19.0" the first takes one
// character and stops at the dot at 1, the second starts at 2 and stops at the dot at 4, the third
// starts at 5 and must end the text at 6.
hailo_firmware_version_t read_firmware(const json &device, const std::string &where)
{
    const std::string text = read_string_or(device, "firmware_version", where, "4.19.0");
    hailo_firmware_version_t version{};
    unsigned long long parts[3] = {};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t used = 0;
        try {
            // std::stoull would skip leading spaces and accept a sign, so the first character has
            // to be a digit.
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
                throw std::invalid_argument("digit expected");
            }
            parts[i] = std::stoull(text.substr(pos), &used);
        } catch (const std::exception &) {
            // A number too large for std::stoull lands here too; zero characters used makes the
            // test below fail with the common message.
            used = 0;
        }
        pos += used;
        const bool separator_ok = i == 2 ? pos == text.size() : (pos < text.size() && text[pos] == '.');
        if (used == 0 || parts[i] > uint32_max || !separator_ok) {
            throw FormatError(where + ".firmware_version must be \"major.minor.revision\", each from 0 to 4294967295");
        }
        // Steps over the dot that was just checked.
        ++pos;
    }
    version.major = static_cast<uint32_t>(parts[0]);
    version.minor = static_cast<uint32_t>(parts[1]);
    version.revision = static_cast<uint32_t>(parts[2]);
    return version;
}

constexpr uint64_t max_switch_time_us = 10'000'000;

DeviceRecord read_device(const json &device, const std::string &where)
{
    require_object(device, where);
    require_only_keys(device, where,
                      {"id", "architecture", "board_name", "serial_number", "part_number", "product_name",
                       "firmware_version", "protocol_version", "logger_version", "is_release",
                       "extended_context_switch_buffer", "switch_time_us", "faults"});
    DeviceRecord record;
    record.id = read_string(device, "id", where);
    if (record.id.empty()) {
        throw FormatError(where + ".id must not be empty");
    }
    hailo_device_identity_t &identity = record.identity;
    identity.protocol_version = static_cast<uint32_t>(read_uint_or(device, "protocol_version", where, uint32_max, 2));
    identity.fw_version = read_firmware(device, where);
    identity.logger_version = static_cast<uint32_t>(read_uint_or(device, "logger_version", where, uint32_max, 0));
    copy_text(identity.board_name, identity.board_name_length,
              read_identity_text(device, "board_name", where, "Hailo-8"), where + ".board_name");
    identity.is_release = read_bool_or(device, "is_release", where, true);
    identity.extended_context_switch_buffer = read_bool_or(device, "extended_context_switch_buffer", where, false);
    identity.device_architecture = read_architecture(device, where);
    const auto default_switch_us = static_cast<uint64_t>(default_switch_time(identity.device_architecture).count());
    record.switch_time = std::chrono::microseconds(
        static_cast<int64_t>(read_uint_or(device, "switch_time_us", where, max_switch_time_us, default_switch_us)));
    copy_text(identity.serial_number, identity.serial_number_length,
              read_identity_text(device, "serial_number", where, ""), where + ".serial_number");
    copy_text(identity.part_number, identity.part_number_length,
              read_identity_text(device, "part_number", where, ""), where + ".part_number");
    copy_text(identity.product_name, identity.product_name_length,
              read_identity_text(device, "product_name", where, ""), where + ".product_name");
    if (const auto faults = device.find("faults"); faults != device.end()) {
        record.faults = parse_faults(*faults, FaultScope::device, where + ".faults");
    }
    return record;
}

}  // namespace

// No figure is published. A switch reloads the network group's configuration and weights from the
// host over PCIe: a few megabytes of a single-context model at about 1 to 2 GB/s, plus the
// firmware's reconfiguration, some milliseconds. The same assumption for every architecture until
// someone measures one.
std::chrono::microseconds default_switch_time(hailo_device_architecture_t)
{
    return std::chrono::microseconds(2000);
}

// Lowercases ASCII letters alone, independent of the locale: "0000:0A:00.0" becomes
// "0000:0a:00.0". Storing and looking up must both use this key.
std::string device_id_key(const std::string &id)
{
    std::string key = id;
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

// The pointer leads into devices, so it holds only while the inventory lives and that vector is
// unchanged. An unknown id gives nullptr.
const DeviceRecord *Inventory::find(const std::string &id) const
{
    const auto it = m_index_by_id.find(device_id_key(id));
    return it == m_index_by_id.end() ? nullptr : &devices[it->second];
}

std::shared_ptr<const Inventory> default_inventory()
{
    // Parsed once, at the first call; later calls share the same object.
    static const std::shared_ptr<const Inventory> inventory = parse_inventory(R"({
        "format": "hailort-sim-inventory", "version": 1,
        "devices": [{
            "id": "0000:01:00.0", "architecture": "HAILO8", "board_name": "Hailo-8",
            "serial_number": "HLLWM2B233200047", "part_number": "HM218B1C2FAE",
            "product_name": "HAILO-8 AI ACC M.2 M KEY MODULE EXT TEMP", "firmware_version": "4.19.0"
        }]
    })");
    return inventory;
}

std::shared_ptr<const Inventory> parse_inventory(const std::string &text)
{
    const json document = json::parse(text);
    require_format_header(document, "hailort-sim-inventory", 1);
    require_only_keys(document, "the document", {"format", "version", "faults", "devices"});
    auto inventory = std::make_shared<Inventory>();
    if (const auto faults = document.find("faults"); faults != document.end()) {
        inventory->faults = parse_faults(*faults, FaultScope::runtime, "faults");
    }
    const auto devices = document.find("devices");
    if (devices == document.end() || !devices->is_array()) {
        throw FormatError("\"devices\" must be an array");
    }
    inventory->devices.reserve(devices->size());
    for (size_t i = 0; i < devices->size(); ++i) {
        DeviceRecord record = read_device((*devices)[i], "devices[" + std::to_string(i) + "]");
        // The index stores positions, which stay right because each pass appends exactly one
        // record. Ids that differ only in case share a key, so the second is refused.
        if (!inventory->m_index_by_id.emplace(device_id_key(record.id), i).second) {
            throw FormatError("devices[" + std::to_string(i) + "].id \"" + record.id +
                              "\" appears twice (identifiers are compared ignoring case)");
        }
        inventory->devices.push_back(std::move(record));
    }
    return inventory;
}

}  // namespace hailort::sim_internal
