/*
 * Turns the optional scheduler settings of a model's JSON into typed values, then hands them to a
 * configured model. Reading checks the whole set before storing any of it and reports the first
 * bad value as text; applying calls one runtime setter per value present and reports the first
 * refusal with its status. An empty optional means "not given" throughout, so zero remains a real
 * setting.
 */
#include "scheduler_parameters.h"

#include <limits>

namespace ZM {

namespace {

// The parameter's value when it is an integer from 0 to `max`; otherwise what is wrong with it.
std::optional<std::string> read_integer(const json& device, const char* key, uint64_t max,
                                        std::optional<uint64_t>& value) {
    const auto found = device.find(key);
    // An absent key is no error: `value` stays empty. A key present with JSON null goes on and is
    // rejected as a non-integer.
    if (found == device.end()) {
        return std::nullopt;
    }
    // The library stores integers as signed or unsigned, so both are accepted. With `max` 31, 31
    // passes, 32 fails, -1 fails the sign test before the cast, and 5.0 fails as a float.
    const bool in_range = found->is_number_unsigned()
                              ? found->get<uint64_t>() <= max
                              : found->is_number_integer() && found->get<int64_t>() >= 0 &&
                                    static_cast<uint64_t>(found->get<int64_t>()) <= max;
    if (!in_range) {
        return "Incorrect JSON configuration: parameter '" + std::string(key) +
               "' in section 'DEVICE[ 0 ]' must be an integer from 0 to " + std::to_string(max) +
               ", but is " + found->dump();
    }
    value = found->is_number_unsigned() ? found->get<uint64_t>()
                                        : static_cast<uint64_t>(found->get<int64_t>());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_scheduler_parameters(const json& params,
                                                     SchedulerParameters& read) {
    // Clears what an earlier call left, so every early return below leaves all settings absent.
    read = SchedulerParameters();
    if (!params.is_object()) {
        return std::nullopt;
    }
    const auto section = params.find("DEVICE");
    // The order matters: `front()` may only be called once the section is known to be a non-empty
    // array.
    if (section == params.end() || !section->is_array() || section->empty() ||
        !section->front().is_object()) {
        return std::nullopt;
    }
    const json& device = section->front();
    std::optional<uint64_t> priority;
    std::optional<uint64_t> threshold;
    std::optional<uint64_t> timeout;
    if (auto wrong =
            read_integer(device, "SchedulerPriority", HAILO_SCHEDULER_PRIORITY_MAX, priority)) {
        return wrong;
    }
    // The model's largest batch bounds it further; the runtime tells at configure.
    if (auto wrong = read_integer(device, "SchedulerThreshold",
                                  std::numeric_limits<uint32_t>::max(), threshold)) {
        return wrong;
    }
    if (auto wrong = read_integer(device, "SchedulerTimeout", std::numeric_limits<uint32_t>::max(),
                                  timeout)) {
        return wrong;
    }
    // Stored only after all three checks passed, so an error never leaves a partial result. The
    // bounds checked above make the narrowing casts lossless.
    if (priority) {
        read.priority = static_cast<uint8_t>(*priority);
    }
    if (threshold) {
        read.threshold = static_cast<uint32_t>(*threshold);
    }
    if (timeout) {
        read.timeout = std::chrono::milliseconds(static_cast<int64_t>(*timeout));
    }
    return std::nullopt;
}

std::optional<SchedulerSettingFailure> apply_scheduler_parameters(
    hailort::ConfiguredInferModel& model, const SchedulerParameters& parameters) {
    // Tests presence, not value: a threshold of 0 is still sent. Nothing is rolled back on a
    // refusal, so if the timeout is refused, priority and threshold stay set.
    if (parameters.priority) {
        if (const hailo_status status = model.set_scheduler_priority(*parameters.priority);
            status != HAILO_SUCCESS) {
            return SchedulerSettingFailure{"SchedulerPriority", status};
        }
    }
    if (parameters.threshold) {
        if (const hailo_status status = model.set_scheduler_threshold(*parameters.threshold);
            status != HAILO_SUCCESS) {
            return SchedulerSettingFailure{"SchedulerThreshold", status};
        }
    }
    if (parameters.timeout) {
        if (const hailo_status status = model.set_scheduler_timeout(*parameters.timeout);
            status != HAILO_SUCCESS) {
            return SchedulerSettingFailure{"SchedulerTimeout", status};
        }
    }
    return std::nullopt;
}

}  // namespace ZM
