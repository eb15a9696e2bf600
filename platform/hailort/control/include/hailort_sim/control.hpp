// Control interface of the runtime stand-in, for tests, benchmarks and tools (never the plug-in):
// replace the device inventory, inject faults, observe what the runtime was asked to do.
#ifndef HAILORT_SIM_CONTROL_HPP_
#define HAILORT_SIM_CONTROL_HPP_

#include <hailo/hailort.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hailort_sim {

// The operations a fault can be injected into, one row each: the name (also the key of the
// "faults" objects in inventory and model files), then whether a fault of the whole runtime, of
// one device and of one model can fail it. The enumeration, its count and the names all come
// from these rows, so a new operation is one new row.
#define HAILORT_SIM_FAULT_OPERATIONS(ROW)                                                        \
    /*  name                  runtime device model    what fails */                               \
    ROW(scan,                 true,   false, false) /* Device::scan */                            \
    ROW(open,                 true,   true,  false) /* Device::create */                          \
    ROW(identify,             true,   true,  false) /* Device::identify */                        \
    ROW(create_vdevice,       true,   true,  false) /* VDevice::create */                         \
    ROW(create_infer_model,   true,   false, true)  /* VDevice::create_infer_model */             \
    ROW(configure,            true,   false, true)  /* InferModel::configure */                   \
    ROW(input_vstream_infos,  true,   false, true)  /* Hef::get_input_vstream_infos */            \
    ROW(output_vstream_infos, true,   false, true)  /* Hef::get_output_vstream_infos */           \
    ROW(create_bindings,      true,   false, true)  /* ConfiguredInferModel::create_bindings */   \
    ROW(async_queue_size,     true,   false, true)  /* ConfiguredInferModel::get_async_queue_size */ \
    ROW(set_buffer,           true,   false, true)  /* Bindings::InferStream::set_buffer */       \
    ROW(wait_for_async_ready, true,   false, true)  /* ConfiguredInferModel::wait_for_async_ready */ \
    ROW(run_async,            true,   false, true)  /* ConfiguredInferModel::run_async */         \
    ROW(completion,           true,   false, true)  /* the status a frame completes with */       \
    ROW(job_wait,             true,   false, true)  /* AsyncInferJob::wait */                     \
    ROW(set_output_buffer,    true,   false, true)  /* set_buffer, of output streams only */      \
    ROW(init_vdevice_params,  true,   false, false) /* hailo_init_vdevice_params */

enum class Operation {
#define HAILORT_SIM_OPERATION_ENUMERATOR(name, runtime, device, model) name,
    HAILORT_SIM_FAULT_OPERATIONS(HAILORT_SIM_OPERATION_ENUMERATOR)
#undef HAILORT_SIM_OPERATION_ENUMERATOR
};
#define HAILORT_SIM_OPERATION_ONE(name, runtime, device, model) +1
inline constexpr size_t operation_count = 0 HAILORT_SIM_FAULT_OPERATIONS(HAILORT_SIM_OPERATION_ONE);
#undef HAILORT_SIM_OPERATION_ONE

HAILORTAPI const char *operation_name(Operation operation);

// Faults set here stay until cleared (HAILO_SUCCESS clears one) or reset(). They act besides the
// faults of the inventory and model files; the whole-runtime ones are checked first.
HAILORTAPI void set_fault(Operation operation, hailo_status status);
HAILORTAPI void set_device_fault(const std::string &device_id, Operation operation, hailo_status status);
// model_path as passed to create_infer_model.
HAILORTAPI void set_model_fault(const std::string &model_path, Operation operation, hailo_status status);
// Size get_async_queue_size reports instead of the real one; the real queue keeps its size.
HAILORTAPI void set_reported_async_queue_size(std::optional<size_t> size);
HAILORTAPI void set_model_reported_async_queue_size(const std::string &model_path, std::optional<size_t> size);
// What VDevice::create meets when it asks for the multi-process service: running, not running
// (HAILO_RPC_FAILED), running another runtime version (HAILO_INVALID_SERVICE_VERSION), or a
// runtime built without service support (HAILO_INVALID_OPERATION).
enum class ServiceState { running, not_running, other_version, unsupported };
// Overrides the inventory's "service"; nullopt returns to it.
HAILORTAPI void set_service_state(std::optional<ServiceState> state);
// The same for running (true) and not running (false).
HAILORTAPI void set_service_running(std::optional<bool> running);
HAILORTAPI void clear_faults();

// How long the destructor of a job neither waited for nor detached waits for its frame before it
// gives up with one line on stderr; 10 s after reset().
HAILORTAPI void set_job_destructor_timeout(std::chrono::milliseconds timeout);
// While true, frames that reach the end of their device time do not complete (their buffers are
// not touched yet) until hold_frames(false) or a shutdown of their configured model, which
// aborts them. reset() releases them.
HAILORTAPI void hold_frames(bool hold);

// Replace the inventory of this process. A failure leaves the current inventory in place and
// returns the status a scan would report, with the reason in *error when error is given.
HAILORTAPI hailo_status replace_inventory(const std::string &json_text, std::string *error = nullptr);
HAILORTAPI hailo_status load_inventory_file(const std::string &path, std::string *error = nullptr);

// Back to the start: control faults cleared, the inventory read again from HAILORT_SIM_CONFIG
// (or the built-in default) on next use, counters and history emptied. Objects still alive keep
// working; devices open now and frames in flight still count.
HAILORTAPI void reset();

struct VDeviceCreation {
    std::vector<std::string> device_ids;  // the list in the order given; empty when it was null
    uint32_t device_count = 0;
    std::optional<std::string> group_id;  // nullopt when it was null
    bool multi_process_service = false;
    hailo_scheduling_algorithm_t scheduling_algorithm = HAILO_SCHEDULING_ALGORITHM_NONE;
    hailo_status status = HAILO_SUCCESS;  // what VDevice::create returned
    bool joined_group = false;            // it got the existing virtual device of its group
};

struct Observations {
    size_t devices_open = 0;      // Device objects alive now
    size_t max_devices_open = 0;  // most Device objects alive at once since the last reset
    std::vector<VDeviceCreation> vdevice_creations;  // every VDevice::create call, oldest first
    uint64_t frames_submitted = 0;
    uint64_t frames_completed = 0;
    uint64_t frames_in_flight = 0;  // submitted and not yet completed, across resets
    uint64_t frames_aborted = 0;    // completed with HAILO_STREAM_ABORT by a shutdown
    // Configured models shut down: explicitly, by a failed run_async, or by their destruction
    // while frames were in flight; each counts once.
    uint64_t shutdowns = 0;
    size_t vdevices_alive = 0;  // distinct virtual devices alive in this process (a group's counts once)
    // Every wait_for_async_ready call on a configured model, whatever it returned, counted by the
    // frame count it asked for: {frame count, calls}.
    std::map<uint32_t, uint64_t> ready_waits;
};

HAILORTAPI Observations observe();

// The outputs the stand-in writes for these inputs (one view per model input, in the model's
// input order, each exactly one frame long), in the model's output order.
HAILORTAPI hailort::Expected<std::vector<std::vector<uint8_t>>> reference_outputs(
    const std::string &model_path, const std::vector<hailort::MemoryView> &inputs);

}  // namespace hailort_sim

#endif  // HAILORT_SIM_CONTROL_HPP_
