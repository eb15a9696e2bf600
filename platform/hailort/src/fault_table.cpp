/*
 * Reads a JSON object of faults into a FaultTable and gives operations their names. Both rest on
 * one constant table of rows, built from the macro list of operations, which holds each
 * operation's name and the scopes where it may be given a fault. Parsing finds a row by name,
 * while the scope check and operation_name() index it by the operation's value. A compile-time
 * check keeps position and value equal, and input that does not fit ends in a FormatError.
 */
#include "fault_table.hpp"

#include <limits>
#include <utility>

namespace hailort::sim_internal {

namespace {

// The three flags say in which scope a fault for the operation is accepted; more than one may be
// set.
struct OperationRow {
    Operation operation;
    const char *name;
    bool runtime;
    bool device;
    bool model;
};

// The macro uses each listed name twice, as the enumerator and as its text, so the two cannot
// drift apart.
constexpr OperationRow operation_rows[] = {
#define HAILORT_SIM_OPERATION_ROW(name, runtime, device, model) {Operation::name, #name, runtime, device, model},
    HAILORT_SIM_FAULT_OPERATIONS(HAILORT_SIM_OPERATION_ROW)
#undef HAILORT_SIM_OPERATION_ROW
};

// Rows are looked up by the operation's value: each row must sit at its own.
constexpr bool rows_in_operation_order()
{
    size_t index = 0;
    for (const OperationRow &row : operation_rows) {
        // Values must run 0, 1, 2 and so on; a row with value 2 in second place, where 1 is
        // expected, stops the build.
        if (static_cast<size_t>(row.operation) != index++) {
            return false;
        }
    }
    // Catches a table that is in order but has too few or too many rows.
    return index == operation_count;
}
static_assert(rows_in_operation_order(), "one row per operation, in the order of the enumeration");

bool scope_has(FaultScope scope, Operation operation)
{
    // Indexed without a bounds check, so the operation must be an enumerator; parse_faults()
    // passes only ones found in the table.
    const OperationRow &row = operation_rows[static_cast<size_t>(operation)];
    switch (scope) {
    case FaultScope::runtime: return row.runtime;
    case FaultScope::device: return row.device;
    case FaultScope::model: return row.model;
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
        // The type is tested first, so a number or null matches no name and reaches the
        // FormatError below instead of failing in the conversion.
        if (value.is_string() && value.get<std::string>() == name) {
            return state;
        }
    }
    throw FormatError(where + " must be \"running\", \"not_running\", \"other_version\" or \"unsupported\"");
}

std::optional<Operation> operation_from_name(const std::string &name)
{
    for (const OperationRow &row : operation_rows) {
        if (name == row.name) {
            return row.operation;
        }
    }
    return std::nullopt;
}

}  // namespace

// HAILO_SUCCESS stands for no fault, so a table whose operations were all explicitly set to it
// still counts as empty.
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
        // The path shown in error messages: key "open" within "devices[0]" gives
        // "devices[0].open".
        const std::string place = where + "." + key;
        // Accepted for the runtime and for a model. In a device's faults the key falls through to
        // the branches below.
        if (key == "reported_async_queue_size" && scope != FaultScope::device) {
            table.reported_async_queue_size =
                read_uint(faults, "reported_async_queue_size", where, std::numeric_limits<uint32_t>::max());
        } else if (key == "service_not_running" && scope == FaultScope::runtime) {
            // A value of false leaves the service state as it is, rather than setting it to
            // running.
            if (read_bool_or(faults, "service_not_running", where, false)) {
                table.service = hailort_sim::ServiceState::not_running;
            }
        } else if (key == "service" && scope == FaultScope::runtime) {
            table.service = read_service_state(item.value(), place);
        } else if (const auto operation = operation_from_name(key); operation && scope_has(scope, *operation)) {
            // Needs both a known name and a scope that allows it; a known operation in the wrong
            // scope is refused below just like a misspelt one.
            table.set(*operation, read_status(item.value(), place));
        } else {
            throw FormatError(where + " has no fault \"" + key + "\" in this place");
        }
    }
    return table;
}

}  // namespace hailort::sim_internal

const char *hailort_sim::operation_name(Operation operation)
{
    const auto index = static_cast<size_t>(operation);
    // The bound is tested before the table is touched, since a cast can give an Operation a value
    // that has no row.
    return index < operation_count ? hailort::sim_internal::operation_rows[index].name : "";
}
