// Injected failures of one scope: the whole runtime, one device or one model.
#pragma once

#include "json_fields.hpp"

#include <hailo/hailort.h>
#include <hailort_sim/control.hpp>

#include <array>
#include <cstddef>
#include <optional>

namespace hailort::sim_internal {

using hailort_sim::Operation;
using hailort_sim::operation_count;

enum class FaultScope { runtime, device, model };

struct FaultTable {
    std::array<hailo_status, operation_count> statuses{};  // HAILO_SUCCESS: no fault
    std::optional<size_t> reported_async_queue_size;
    std::optional<hailort_sim::ServiceState> service;  // runtime scope only

    hailo_status status(Operation operation) const { return statuses[static_cast<size_t>(operation)]; }
    void set(Operation operation, hailo_status status) { statuses[static_cast<size_t>(operation)] = status; }
    bool empty() const;
};

// Reads a "faults" object; operations that the scope cannot fail are rejected.
FaultTable parse_faults(const json &faults, FaultScope scope, const std::string &where);

}  // namespace hailort::sim_internal
