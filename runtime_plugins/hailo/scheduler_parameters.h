#pragma once

// The model scheduler's settings a model's parameters may give, in the first element of section
// DEVICE beside DeviceType: SchedulerPriority (0 to 31), SchedulerThreshold (frames, 0 up to the
// model's largest batch) and SchedulerTimeout (milliseconds, 0 to 4294967295). An absent one
// leaves the runtime's default.

#include <hailo/hailort.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "zm_json_helpers.h"

namespace ZM {

struct SchedulerParameters {
    std::optional<uint8_t> priority;
    std::optional<uint32_t> threshold;
    std::optional<std::chrono::milliseconds> timeout;
};

// What is wrong with the parameters, after "HailoRT Runtime Agent: ", or nothing. REQUIRES: the
// document's path to DEVICE[0] has the right JSON kinds (the device type was read from it).
std::optional<std::string> read_scheduler_parameters(const json& params, SchedulerParameters& read);

struct SchedulerSettingFailure {
    std::string parameter;  // e.g. "SchedulerThreshold"
    hailo_status status;
};

// Gives the configured model the parameters that were given, in the order priority, threshold,
// timeout; the first one the runtime refuses, or nothing.
std::optional<SchedulerSettingFailure> apply_scheduler_parameters(
    hailort::ConfiguredInferModel& model, const SchedulerParameters& parameters);

}  // namespace ZM
