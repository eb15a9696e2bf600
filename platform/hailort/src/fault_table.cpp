#include "fault_table.hpp"

#include <limits>
#include <utility>

namespace hailort::sim_internal {

namespace {

bool scope_has(FaultScope scope, Operation operation)
{
    switch (scope) {
    case FaultScope::runtime: return true;
    case FaultScope::device:
        return operation == Operation::open || operation == Operation::identify ||
               operation == Operation::create_vdevice;
    case FaultScope::model:
        return static_cast<size_t>(operation) >= static_cast<size_t>(Operation::create_infer_model) &&
               operation != Operation::init_vdevice_params;
    }
    return false;
}

hailort_sim::ServiceState read_service_state(const json &value, const std::string &where)
{
    using hailort_sim::ServiceState;
    constexpr std::pair<const char *, ServiceState> names[] = {{"running", ServiceState::running},
                                                               {"not_running", ServiceState::not_running},
                                                               {"other_version", ServiceState::other_version},
                                                               {"unsupported", ServiceState::unsupported}};
    for (const auto &[name, state] : names) {
        if (value.is_string() && value.get<std::string>() == name) {
            return state;
        }
    }
    throw FormatError(where + " must be \"running\", \"not_running\", \"other_version\" or \"unsupported\"");
}

std::optional<Operation> operation_from_name(const std::string &name)
{
    for (size_t i = 0; i < operation_count; ++i) {
        const auto operation = static_cast<Operation>(i);
        if (name == hailort_sim::operation_name(operation)) {
            return operation;
        }
    }
    return std::nullopt;
}

}  // namespace

bool FaultTable::empty() const
{
    for (const hailo_status s : statuses) {
        if (s != HAILO_SUCCESS) {
            return false;
        }
    }
    return !reported_async_queue_size && !service;
}

FaultTable parse_faults(const json &faults, FaultScope scope, const std::string &where)
{
    require_object(faults, where);
    FaultTable table;
    for (const auto &item : faults.items()) {
        const std::string &key = item.key();
        const std::string place = where + "." + key;
        if (key == "reported_async_queue_size" && scope != FaultScope::device) {
            table.reported_async_queue_size =
                read_uint(faults, "reported_async_queue_size", where, std::numeric_limits<uint32_t>::max());
        } else if (key == "service_not_running" && scope == FaultScope::runtime) {
            if (read_bool_or(faults, "service_not_running", where, false)) {
                table.service = hailort_sim::ServiceState::not_running;
            }
        } else if (key == "service" && scope == FaultScope::runtime) {
            table.service = read_service_state(item.value(), place);
        } else if (const auto operation = operation_from_name(key); operation && scope_has(scope, *operation)) {
            table.set(*operation, read_status(item.value(), place));
        } else {
            throw FormatError(where + " has no fault \"" + key + "\" in this place");
        }
    }
    return table;
}

}  // namespace hailort::sim_internal
