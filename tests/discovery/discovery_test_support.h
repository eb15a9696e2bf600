// What the discovery tests share: an inventory of the stand-in's devices, the status report as
// text, and a fixture that checks no device is left open.
#pragma once

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "hailo_runtime_agent.h"

namespace discovery_test {

using nlohmann::json;

inline json device(const std::string& id, const json& architecture, json extra = json::object()) {
    extra["id"] = id;
    extra["architecture"] = architecture;
    return extra;
}

inline void use_inventory(const std::vector<json>& devices) {
    const json document = {
        {"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", devices}};
    std::string error;
    ASSERT_EQ(hailort_sim::replace_inventory(document.dump(), &error), HAILO_SUCCESS) << error;
}

inline std::string status_of(const char* device_type) {
    const std::unique_ptr<const char, void (*)(const char*)> text(ZM::getDeviceStatus(device_type),
                                                                  freeDeviceStatus);
    EXPECT_NE(text, nullptr);
    return text ? text.get() : "";
}

// Every case starts and ends with the stand-in reset; discovery opens one device at a time and
// leaves none open.
class DiscoveryFixture : public ::testing::Test {
protected:
    void SetUp() override { hailort_sim::reset(); }
    void TearDown() override {
        EXPECT_EQ(hailort_sim::observe().devices_open, 0u) << "a device stayed open";
        EXPECT_LE(hailort_sim::observe().max_devices_open, 1u);
        hailort_sim::reset();
    }
};

}  // namespace discovery_test
