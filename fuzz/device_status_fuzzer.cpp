// getDeviceStatus over any inventory the runtime can present: identity texts of any bytes (NULs
// inside, filling their fields to the last byte, bytes that are not UTF-8), any architecture
// number, any firmware numbers, devices that cannot be opened or identified, and any requested
// name. The call returns one JSON array listing, in scan order, exactly the devices of the
// requested architecture and every device that could not be opened or identified (by index,
// identifier and failure); it never throws.
#include <fuzzer/FuzzedDataProvider.h>

#include <hailort_sim/control.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_internal.h"
#include "zm_error_handling.h"

namespace {

using nlohmann::json;

const char* const kTextFields[] = {"board_name", "serial_number", "part_number", "product_name"};
const size_t kFieldCapacity[] = {HAILO_MAX_BOARD_NAME_LENGTH, HAILO_MAX_SERIAL_NUMBER_LENGTH,
                                 HAILO_MAX_PART_NUMBER_LENGTH, HAILO_MAX_PRODUCT_NAME_LENGTH};
const char* const kStatusKeys[] = {"Board Name", "Serial Number", "Part Number", "Product Name"};

// The identity text as the report shows it: up to its first NUL.
std::string shown(const json& bytes) {
    std::string text;
    for (const json& byte : bytes) {
        if (byte.get<uint8_t>() == 0)
            break;
        text.push_back(static_cast<char>(byte.get<uint8_t>()));
    }
    return text;
}

// The text as the report carries it: what is not UTF-8 replaced by U+FFFD.
std::string as_reported(const std::string& text) {
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
        .get<std::string>();
}

json make_device(FuzzedDataProvider& input, size_t index) {
    json device = json::object();
    device["id"] = std::to_string(index) + ":" + input.ConsumeRandomLengthString(24);
    device["architecture"] = input.ConsumeIntegralInRange<uint32_t>(0, 9);
    // Any bytes the device may report: as an array of byte values, which JSON strings cannot
    // carry when the bytes are not UTF-8.
    for (size_t f = 0; f < 4; ++f)
        device[kTextFields[f]] =
            input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kFieldCapacity[f]));
    device["firmware_version"] = std::to_string(input.ConsumeIntegral<uint32_t>()) + "." +
                                 std::to_string(input.ConsumeIntegral<uint32_t>()) + "." +
                                 std::to_string(input.ConsumeIntegral<uint32_t>());
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: device["faults"] = {{"open", "HAILO_DEVICE_IN_USE"}}; break;
        case 1: device["faults"] = {{"identify", "HAILO_FW_CONTROL_FAILURE"}}; break;
        default: break;
    }
    return device;
}

std::string requested_name(FuzzedDataProvider& input) {
    const uint32_t choice = input.ConsumeIntegralInRange<uint32_t>(0, 9);
    if (choice == 9)
        return input.ConsumeRandomLengthString(32).c_str();
    return ZM::architecture_name(choice);
}

void check_report(const char* text, const json& devices, const std::string& requested) {
    if (text == nullptr)
        zm_fuzz::fail("no report text");
    const json report = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!report.is_array())
        zm_fuzz::fail("the report is not a JSON array");
    size_t listed = 0;
    for (size_t index = 0; index < devices.size(); ++index) {
        const json& device = devices[index];
        if (device.contains("faults")) {
            if (listed >= report.size())
                zm_fuzz::fail("a device that could not be read is missing from the report");
            const json& entry = report[listed++];
            const std::string step =
                device["faults"].contains("open") ? "Failed to create" : "Failed to identify";
            if (entry.size() != 3 || entry.value("@Index", SIZE_MAX) != index ||
                entry.value("ID", "") != device["id"].get<std::string>() ||
                entry.value("Error", "").rfind(step + " device ID ", 0) != 0)
                zm_fuzz::fail("an entry does not describe the device that could not be read");
            continue;
        }
        const char* architecture = ZM::architecture_name(device["architecture"].get<uint32_t>());
        if (requested != architecture)
            continue;
        if (listed >= report.size())
            zm_fuzz::fail("a matching device is missing from the report");
        const json& entry = report[listed++];
        if (entry.size() != 8 || entry.value("@Index", SIZE_MAX) != index ||
            entry.value("ID", "") != device["id"].get<std::string>() ||
            entry.value("Device Architecture", "") != requested ||
            entry.value("Firmware Version", "") != device["firmware_version"].get<std::string>())
            zm_fuzz::fail("a device entry does not describe its device");
        for (size_t f = 0; f < 4; ++f) {
            if (entry.value(kStatusKeys[f], "") != as_reported(shown(device[kTextFields[f]])))
                zm_fuzz::fail("an identity text is not shown up to its first NUL");
        }
    }
    if (listed != report.size())
        zm_fuzz::fail("the report lists a device of another architecture");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zm_fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    json devices = json::array();
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t index = 0; index < count; ++index)
        devices.push_back(make_device(input, index));
    const std::string requested = requested_name(input);
    // Identifiers are JSON strings: the fuzzer's bytes with ill-formed UTF-8 replaced.
    const std::string inventory_text =
        json{{"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", devices}}.dump(
            -1, ' ', false, json::error_handler_t::replace);
    const json inventory = json::parse(inventory_text);
    if (hailort_sim::replace_inventory(inventory_text) != HAILO_SUCCESS)
        return -1;  // two devices of one identifier

    const char* text = nullptr;
    try {
        text = ZM::getDeviceStatus(requested.c_str());
    } catch (const ZMException&) {
        zm_fuzz::fail("getDeviceStatus failed although the scan worked");
    }
    check_report(text, inventory["devices"], requested);
    freeDeviceStatus(text);
    return 0;
}
