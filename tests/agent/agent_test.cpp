// The agent end to end against the runtime stand-in: configuration and its failures, the gate,
// device selection, inference with its failures, many threads at once, the facade and the trace.

#include <gtest/gtest.h>
#include <hailort_sim/control.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "hailo_runtime_agent.h"
#include "captured_facility.h"
#include "child_process.h"
#include "hailo_runtime_agent_internal.h"
#include "report_expect.h"
#include "sanitized_build.h"
#include "temp_dir.h"
#include "zm_trace.h"

// Gives this file the level variable __zm_trace_HailoRuntimeAgent, which CapturedTrace below
// saves, raises and puts back. It stands outside the unnamed namespace, where a declaration would
// name a separate variable of this file instead of the agent's.
ZM_TRACE_GROUP_DECLARE(HailoRuntimeAgent);

namespace {

using hailort_sim::Operation;
using ZM::json;
using zm_test::expect_report;
using zm_test::ExpectedReport;

// One of two frame counts, picked by the kind of build. Keep both at 1000 or less: the threaded
// tests make their seeds from t * 1000 + frame, and larger counts would let one thread's seeds run
// into the next one's.
constexpr int kFramesPerThread = zm_test::sized_for_build(200, 25);

// Error text shared by the reports of failed runtime calls. Refused parameters and a model that is
// not there have texts of their own, which the tests spell out.
constexpr const char* kFailed = "Operation failed";
// The function name as reports carry it. It is that of the implementation class even when the call
// comes through the facade, so both ways in can be checked against the same constants.
constexpr const char* kConfigure = "ZM::HailoRuntimeAgentImpl::Configure";
constexpr const char* kForward = "ZM::HailoRuntimeAgentImpl::Forward";

// For "HAILO8" this gives {"DEVICE": [{"DeviceType": "HAILO8"}]}. The explicit json::array
// matters, since the agent refuses a "DEVICE" section that is an object.
json device_params(const std::string& device_type) {
    return json{{"DEVICE", json::array({json{{"DeviceType", device_type}}})}};
}

const json kHailo8 = device_params("HAILO8");

// One input "a" (UINT8 NHWC 4x4x3) and the outputs "x" (UINT8 NHWC 2x2x8, quantised),
// "y" (FLOAT32 HAILO NMS, 2 classes of up to 3 boxes) and "z" (UINT16 NCHW 2x3x4).
const char* const kModel = R"({
  "format": "hailort-sim-model", "version": 1, "network_group": "net", "async_queue_size": 4,
  "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NHWC"},
              "shape": {"height": 4, "width": 4, "features": 3}}],
  "outputs": [
    {"name": "x", "format": {"type": "UINT8", "order": "NHWC"},
     "shape": {"height": 2, "width": 2, "features": 8}, "quant_info": {"qp_zp": 127.9, "qp_scale": 0.5}},
    {"name": "y", "format": {"type": "FLOAT32", "order": "HAILO_NMS"},
     "nms_shape": {"number_of_classes": 2, "max_bboxes_per_class": 3}},
    {"name": "z", "format": {"type": "UINT16", "order": "NCHW"},
     "shape": {"height": 2, "width": 3, "features": 4}}]})";

// Two inputs of different shapes, so that a swap would be caught, and one output.
const char* const kTwoInputModel = R"({
  "format": "hailort-sim-model", "version": 1, "network_group": "pair",
  "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NC"},
              "shape": {"height": 1, "width": 1, "features": 16}},
             {"name": "b", "format": {"type": "UINT8", "order": "NC"},
              "shape": {"height": 1, "width": 1, "features": 8}}],
  "outputs": [{"name": "out", "format": {"type": "UINT8", "order": "NC"},
               "shape": {"height": 1, "width": 1, "features": 5000}}]})";

// Builds the text that replace_inventory takes from pairs of identifier and architecture name. The
// order of the pairs is kept and becomes the scan order, on which the device selection tests rely.
std::string inventory(const std::vector<std::pair<std::string, std::string>>& devices) {
    json list = json::array();
    for (const auto& [id, architecture] : devices) {
        // Both inner lists begin with a string, so the JSON library makes them one object with two
        // members and not an array of arrays.
        list.push_back({{"id", id}, {"architecture", architecture}});
    }
    return json{{"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", list}}.dump();
}

// Host tensors matching the model's inputs, filled from `seed` so that every frame differs.
ZM::BasicTensorVector make_inputs(const std::vector<std::vector<size_t>>& shapes, uint32_t seed) {
    // The vector's order is what counts: Forward matches tensors to model inputs by position. No
    // shapes give an empty vector, which the test of wrong input counts uses.
    ZM::BasicTensorVector inputs;
    for (const auto& shape : shapes) {
        ZM::BasicTensor tensor;
        // Each tensor gets the same id and name, so a test that passes also shows that Forward
        // does not depend on them.
        tensor.alloc(0, "ignored", shape, ZM_UINT8, {}, nullptr);
        auto* bytes = static_cast<unsigned char*>(tensor.data);
        for (size_t i = 0; i < tensor.linear_size; ++i) {
            // For seed 5 the first bytes are 143 (655 modulo 256) and 150. The shifted term tells
            // apart seeds with the same low byte: seed 1 starts with 131 and seed 257 with 132,
            // where the product alone would give 131 for both.
            bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7 + (seed >> 8));
        }
        inputs.push_back(std::move(tensor));
    }
    return inputs;
}

std::vector<std::vector<uint8_t>> reference(const std::string& model,
                                            const ZM::BasicTensorVector& inputs) {
    // The views hold no bytes of their own but point into the caller's tensors, so the inputs must
    // stay alive until reference_outputs has returned.
    std::vector<hailort::MemoryView> views;
    for (const auto& tensor : inputs) {
        // linear_size counts elements, so it is multiplied by the element size to give the length
        // in bytes.
        views.emplace_back(tensor.data, tensor.linear_size * tensor.element_size);
    }
    auto outputs = hailort_sim::reference_outputs(model, views);
    // EXPECT_TRUE records the failure but does not leave the function, so the return below must
    // cope with an error. It then hands back an empty vector, and expect_outputs fails on the
    // count instead of reading a value that is not there.
    EXPECT_TRUE(outputs.has_value()) << outputs.status();
    return outputs ? outputs.value() : std::vector<std::vector<uint8_t>>{};
}

// Compares the outputs byte for byte with the reference, in model order. The ASSERT macros leave
// this helper alone and not the test that called it, so the caller goes on after a mismatch.
void expect_outputs(const ZM::BasicTensorVector& outputs,
                    const std::vector<std::vector<uint8_t>>& expected) {
    ASSERT_EQ(outputs.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const size_t bytes = outputs[i].linear_size * outputs[i].element_size;
        // The sizes must agree before memcmp runs, or it would read past the end of the shorter
        // buffer.
        ASSERT_EQ(bytes, expected[i].size()) << "output " << i;
        EXPECT_EQ(std::memcmp(outputs[i].data, expected[i].data(), bytes), 0) << "output " << i;
    }
}

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        hailort_sim::reset();
        model_ = write_model("model.json", kModel);
    }
    void TearDown() override { hailort_sim::reset(); }

    std::string write_model(const std::string& name, const char* text) {
        // The name is appended without a separator, so this relies on the directory path ending in
        // one.
        const std::string path = dir_.path() + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    void use_inventory(const std::vector<std::pair<std::string, std::string>>& devices) {
        std::string error;
        ASSERT_EQ(hailort_sim::replace_inventory(inventory(devices), &error), HAILO_SUCCESS)
            << error;
    }

    ZM::BasicTensorVector model_inputs(uint32_t seed) const {
        // One tensor of the shape kModel's input "a" takes, 1x4x4x3 or 48 bytes. A change of that
        // input in kModel must be made here too.
        return make_inputs({{1, 4, 4, 3}}, seed);
    }

    // Must be declared before runtime_dir_, whose initialiser reads its path. Members are
    // destroyed in reverse, so the environment variable's scope ends while the directory still
    // exists.
    zm_test::TempDir dir_;
    // Groups of virtual devices are registered there: cases that run at the same time hold
    // none of each other's.
    zm_test::ScopedEnv runtime_dir_{"HAILORT_SIM_RUNTIME_DIR", dir_.path().c_str()};
    // Path of the model file, empty until SetUp has written it.
    std::string model_;
};

using AgentPtr = std::unique_ptr<ZM::RuntimeAgentIf, void (*)(ZM::RuntimeAgentIf*)>;

AgentPtr create_agent(const std::string& model) {
    // The deleter is freeRuntimeAgent and not delete, so an agent from the entry point is given
    // back through the matching one, also when an assertion leaves the test early.
    return AgentPtr(createRuntimeAgent(model.c_str()), freeRuntimeAgent);
}

// ---- configuration ----------------------------------------------------------------------------

struct ConfigureFailure {
    const char* label;
    std::function<void(const std::string& model)> inject;
    json params;
    // CRITICAL in the rows where the virtual device cannot be had because of the service or of
    // other holders of the devices, ERROR in the rest.
    ZM::ErrorType type;
    std::string message;
};

class ConfigureFailures : public AgentTest,
                          public ::testing::WithParamInterface<ConfigureFailure> {};

// Injects the failure, expects the row's report from Configure, then checks what is left behind:
// the model name is kept, Forward refuses at once instead of waiting for a model, and no physical
// device stays open.
TEST_P(ConfigureFailures, ReportsLeaveNameAndStopForward) {
    const ConfigureFailure& c = GetParam();
    c.inject(model_);
    // Creating the agent must succeed in every row. Even with the model file removed, the error
    // comes from Configure, which is the first to open it.
    auto agent = create_agent(model_);
    expect_report([&] { agent->Configure(c.params); },
                  ExpectedReport{c.type, kFailed, c.message, kConfigure});
    EXPECT_EQ(agent->getModelName(), model_);
    // The failed Configure opened the gate, and Forward says why it cannot run.
    expect_report([&] { agent->Forward(model_inputs(1)); },
                  ExpectedReport{ZM::ERROR, "Subsystem is not initialized",
                                 "No model is configured: the last Configure of this agent failed.",
                                 kForward});
    EXPECT_EQ(hailort_sim::observe().devices_open, 0u);
}

// For the rows whose parameters alone make Configure fail.
void no_fault(const std::string&) {}
std::function<void(const std::string&)> runtime_fault(Operation operation, hailo_status status) {
    // Captures by value, because the closure is kept in the row long after this function has
    // returned. The fault is set when the test calls it and not when the table is built; set
    // earlier, it would be wiped by the reset in SetUp.
    return [=](const std::string&) { hailort_sim::set_fault(operation, status); };
}

// The rows follow Configure from parameters and scan through virtual device and model to bindings
// and the ready wait. With no device type given, the agent looks for "CPU", which matches no
// device. The two faults of Operation::configure differ by status: HAILO_INVALID_ARGUMENT adds the
// hint about several network groups, HAILO_OUT_OF_FW_MEMORY does not.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigureFailures,
    ::testing::Values(
        ConfigureFailure{"EmptyDocumentMeansCpu", no_fault, json::object(), ZM::ERROR,
                         "No devices found matching the requested architecture: CPU"},
        ConfigureFailure{"EmptySectionMeansCpu", no_fault, json::parse(R"({"DEVICE": []})"),
                         ZM::ERROR, "No devices found matching the requested architecture: CPU"},
        ConfigureFailure{"TopLevelKeyIgnored", no_fault, json::parse(R"({"DeviceType": "HAILO8"})"),
                         ZM::ERROR, "No devices found matching the requested architecture: CPU"},
        ConfigureFailure{"CaseMatters", no_fault,
                         json::parse(R"({"DEVICE": [{"DeviceType": "hailo8"}]})"), ZM::ERROR,
                         "No devices found matching the requested architecture: hailo8"},
        ConfigureFailure{"Scan", runtime_fault(Operation::scan, HAILO_TIMEOUT), kHailo8, ZM::ERROR,
                         "Failed to scan devices, status = HAILO_TIMEOUT."},
        ConfigureFailure{
            "VDeviceParams", runtime_fault(Operation::init_vdevice_params, HAILO_INTERNAL_FAILURE),
            kHailo8, ZM::ERROR, "Failed init vdevice_params, status = HAILO_INTERNAL_FAILURE."},
        ConfigureFailure{"ServiceNotRunning",
                         [](const std::string&) { hailort_sim::set_service_running(false); },
                         kHailo8, ZM::CRITICAL,
                         "Please launch multi-process service before using Hailo runtime agent! "
                         "Failed to create VDevice. Status = HAILO_RPC_FAILED."},
        ConfigureFailure{
            "ServiceOfAnotherVersion",
            [](const std::string&) {
                hailort_sim::set_service_state(hailort_sim::ServiceState::other_version);
            },
            kHailo8, ZM::CRITICAL,
            "Please launch the multi-process service of HailoRT 4.19, the version this "
            "agent runs with: the running service is of another version! Failed to "
            "create VDevice. Status = HAILO_INVALID_SERVICE_VERSION."},
        ConfigureFailure{"RuntimeWithoutService",
                         [](const std::string&) {
                             // Here creation fails with HAILO_INVALID_OPERATION. The expected text
                             // offers two causes, since that status alone does not tell a runtime
                             // without service support from a device group already held over other
                             // devices.
                             hailort_sim::set_service_state(hailort_sim::ServiceState::unsupported);
                         },
                         kHailo8, ZM::CRITICAL,
                         "Please use a HailoRT built with multi-process service support; if it "
                         "has it, another process holds this agent's device group over other "
                         "devices! Failed to create VDevice. Status = HAILO_INVALID_OPERATION."},
        ConfigureFailure{"DeviceInUse",
                         runtime_fault(Operation::create_vdevice, HAILO_DEVICE_IN_USE), kHailo8,
                         ZM::CRITICAL,
                         "Please end the program that holds the device outside the multi-process "
                         "service, or the agents that hold it over other devices (another device "
                         "group): the device is in use! Failed to create VDevice. Status = "
                         "HAILO_DEVICE_IN_USE."},
        ConfigureFailure{"TooFewFreeDevices",
                         runtime_fault(Operation::create_vdevice, HAILO_OUT_OF_PHYSICAL_DEVICES),
                         kHailo8, ZM::CRITICAL,
                         "Please end the programs or the agents of other device groups that hold "
                         "the devices: too few of the requested devices are free! Failed to "
                         "create VDevice. Status = HAILO_OUT_OF_PHYSICAL_DEVICES."},
        ConfigureFailure{"VDevice",
                         runtime_fault(Operation::create_vdevice, HAILO_INTERNAL_FAILURE), kHailo8,
                         ZM::ERROR, "Failed to create VDevice, status = HAILO_INTERNAL_FAILURE."},
        ConfigureFailure{
            "MissingModelFile", [](const std::string& model) { std::remove(model.c_str()); },
            kHailo8, ZM::ERROR, "Failed to create infer model, status = HAILO_OPEN_FILE_FAILURE."},
        ConfigureFailure{
            "ConfigureModel", runtime_fault(Operation::configure, HAILO_OUT_OF_FW_MEMORY), kHailo8,
            ZM::ERROR, "Failed to configure infer model, status = HAILO_OUT_OF_FW_MEMORY."},
        ConfigureFailure{"ModelOfSeveralNetworkGroups",
                         runtime_fault(Operation::configure, HAILO_INVALID_ARGUMENT), kHailo8,
                         ZM::ERROR,
                         "Failed to configure infer model, status = HAILO_INVALID_ARGUMENT. The "
                         "model file may hold several network groups: the agent runs model files "
                         "of one network group only."},
        ConfigureFailure{"InputInfos",
                         runtime_fault(Operation::input_vstream_infos, HAILO_NOT_FOUND), kHailo8,
                         ZM::ERROR, "Failed to get input vstream infos"},
        ConfigureFailure{"OutputInfos",
                         runtime_fault(Operation::output_vstream_infos, HAILO_NOT_FOUND), kHailo8,
                         ZM::ERROR, "Failed to get output vstream infos"},
        ConfigureFailure{"Bindings",
                         runtime_fault(Operation::create_bindings, HAILO_OUT_OF_HOST_MEMORY),
                         kHailo8, ZM::ERROR,
                         "Failed to create infer bindings, status = HAILO_OUT_OF_HOST_MEMORY"},
        ConfigureFailure{
            "QueueSizeQuery", runtime_fault(Operation::async_queue_size, HAILO_INTERNAL_FAILURE),
            kHailo8, ZM::ERROR, "Failed to get async queue size, status = HAILO_INTERNAL_FAILURE."},
        ConfigureFailure{"PipelineNotReady",
                         runtime_fault(Operation::wait_for_async_ready, HAILO_TIMEOUT), kHailo8,
                         ZM::ERROR, "Failed to wait_for_async_ready. Status = HAILO_TIMEOUT"}),
    [](const ::testing::TestParamInfo<ConfigureFailure>& row) {
        // The label becomes the end of the test name, as in
        // Rows/ConfigureFailures.ReportsLeaveNameAndStopForward/Scan, so it must be unique and
        // without spaces or punctuation.
        return std::string(row.param.label);
    });

// Parameters of the wrong JSON kind are reports of their own, never the JSON library's errors.
TEST_F(AgentTest, ParametersOfTheWrongKindAreReported) {
    // The rows put a wrong kind at each level of the document: the value, the section, an entry of
    // the section and the document itself. The message names the place, with the entry's index,
    // and the kind that was found.
    const std::pair<const char*, std::string> rows[] = {
        {R"({"DEVICE": [{"DeviceType": 8}]})",
         "parameter 'DeviceType' in section 'DEVICE[ 0 ]' must be a string, but is number"},
        {R"({"DEVICE": [{"DeviceType": null}]})",
         "parameter 'DeviceType' in section 'DEVICE[ 0 ]' must be a string, but is null"},
        {R"({"DEVICE": {"DeviceType": "HAILO8"}})",
         "section 'DEVICE' must be an array of objects, but is object"},
        {R"({"DEVICE": "HAILO8"})", "section 'DEVICE' must be an array of objects, but is string"},
        {R"({"DEVICE": [5]})", "'DEVICE[ 0 ]' must be an object, but is number"},
        {R"([1, 2])", "the model parameters must be an object, but is array"},
    };
    // One agent takes all the refused parameters in turn and is then configured for good, which
    // shows that a refusal leaves nothing behind that blocks a later Configure.
    auto agent = create_agent(model_);
    for (const auto& [params, message] : rows) {
        // Adds the parameters to any failure inside the loop, as the expectation's line number is
        // the same for all rows.
        SCOPED_TRACE(params);
        expect_report([&] { agent->Configure(json::parse(params)); },
                      ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                                     "Incorrect JSON configuration: " + message, kConfigure});
    }
    // No parameters at all, and an empty section, name no device type.
    expect_report(
        [&] { agent->Configure(json()); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "No devices found matching the requested architecture: CPU", kConfigure});
    agent->Configure(kHailo8);
    EXPECT_EQ(agent->getModelName(), model_);
}

TEST_F(AgentTest, VirtualDeviceOverEveryMatchingDeviceInScanOrder) {
    // Of these four, 01 and 03 should be used: 02 has another architecture and 04 cannot be
    // opened. The request below also names HAILO8L, but the expected set shows that this second
    // entry adds no device.
    use_inventory({{"0000:01:00.0", "HAILO8"},
                   {"0000:02:00.0", "HAILO8L"},
                   {"0000:03:00.0", "HAILO8"},
                   {"0000:04:00.0", "HAILO8"}});
    // A device that cannot be opened is passed over without a report.
    hailort_sim::set_device_fault("0000:04:00.0", Operation::open, HAILO_DEVICE_IN_USE);
    // The error collection is shared by the whole process and may already hold reports of earlier
    // tests, so the count is compared with this one and not with zero.
    const size_t reports_before = ZM::ErrorHandling::get_error_collection().getCount();

    auto agent = create_agent(model_);
    agent->Configure(
        json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}, {"DeviceType": "HAILO8L"}]})"));

    const hailort_sim::Observations seen = hailort_sim::observe();
    ASSERT_EQ(seen.vdevice_creations.size(), 1u);
    const hailort_sim::VDeviceCreation& creation = seen.vdevice_creations[0];
    EXPECT_EQ(creation.device_ids, (std::vector<std::string>{"0000:01:00.0", "0000:03:00.0"}));
    EXPECT_EQ(creation.device_count, 2u);
    // The group name is a fixed prefix followed by the identifiers in scan order, joined with
    // slashes. Agents over the same devices thus arrive at the same name, and agents over other
    // devices at another.
    EXPECT_EQ(creation.group_id,
              std::optional<std::string>("ZM_HAILO_RUNTIME_AGENT/0000:01:00.0/0000:03:00.0"));
    EXPECT_TRUE(creation.multi_process_service);
    EXPECT_EQ(creation.scheduling_algorithm, HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    EXPECT_EQ(seen.devices_open, 0u);
    // Devices are opened one at a time during the scan and closed again, so the highest number
    // open together is one although several were looked at.
    EXPECT_EQ(seen.max_devices_open, 1u);
    EXPECT_EQ(ZM::ErrorHandling::get_error_collection().getCount(), reports_before);
}

// The identifier passed on is "0000:03:00.0-with-a-much-longer": 31 characters, which with the
// closing null fill 32 bytes. The scan still finds the device under its full name, so the error
// appears only when the virtual device is created.
TEST_F(AgentTest, LongDeviceIdentifierIsCutTo31Characters) {
    const std::string long_id = "0000:03:00.0-with-a-much-longer-identifier";
    use_inventory({{long_id, "HAILO8"}});
    auto agent = create_agent(model_);
    // No device answers to the cut identifier, which the runtime reports.
    expect_report(
        [&] { agent->Configure(kHailo8); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "Failed to create VDevice, status = HAILO_INVALID_ARGUMENT.", kConfigure});
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.at(0).device_ids,
              std::vector<std::string>{long_id.substr(0, 31)});
}

TEST_F(AgentTest, UnknownArchitectureIsSelectedOnlyByItsName) {
    // Written by hand because inventory() takes architecture names as strings, while this device
    // needs a bare number that has no name in the agent.
    json devices = json::array({{{"id", "odd"}, {"architecture", 9}}});
    ASSERT_EQ(
        hailort_sim::replace_inventory(
            json{{"format", "hailort-sim-inventory"}, {"version", 1}, {"devices", devices}}.dump()),
        HAILO_SUCCESS);
    auto agent = create_agent(model_);
    // The text must match exactly what the agent calls an architecture it does not know; the
    // device is then selected like any other.
    agent->Configure(json::parse(R"({"DEVICE": [{"DeviceType": "UNKNOWN ARCHITECTURE"}]})"));
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.at(0).device_ids,
              std::vector<std::string>{"odd"});
}

// Configure waits for the whole reported queue, Forward for half of it, and never for 0 frames.
TEST_F(AgentTest, ReportedQueueSizeSetsTheFramesWaitedForAndInferenceWorks) {
    // The model's real queue holds 8 frames, more than any size reported below, so the waits that
    // follow from the reported size can be met.
    const std::string model = write_model("deep.json", R"({
      "format": "hailort-sim-model", "version": 1, "network_group": "deep", "async_queue_size": 8,
      "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NHWC"},
                  "shape": {"height": 4, "width": 4, "features": 3}}],
      "outputs": [{"name": "o", "format": {"type": "UINT8", "order": "NC"},
                   "shape": {"height": 1, "width": 1, "features": 4}}]})");
    // Frames that must be waited for when the queue size is reported as given: once in Configure
    // and once in a Forward.
    struct Row {
        size_t reported;
        uint32_t when_configured;
        uint32_t at_launch;
    };
    // Half is rounded down and both values are at least 1: a reported 7 gives 7 and then 3, a
    // reported 1 gives 1 and then 1, since half of it would be 0, and a reported 0 gives 1 both
    // times.
    for (const Row& row : {Row{0, 1, 1}, Row{1, 1, 1}, Row{4, 4, 2}, Row{7, 7, 3}}) {
        // Clears the waits recorded for the row before. The reported size is set after it, as the
        // reset would undo it.
        hailort_sim::reset();
        hailort_sim::set_reported_async_queue_size(row.reported);
        auto agent = create_agent(model);
        agent->Configure(kHailo8);
        EXPECT_EQ(hailort_sim::observe().ready_waits,
                  (std::map<uint32_t, uint64_t>{{row.when_configured, 1}}))
            << row.reported;
        const ZM::BasicTensorVector inputs = model_inputs(static_cast<uint32_t>(row.reported));
        expect_outputs(agent->Forward(inputs), reference(model, inputs));
        std::map<uint32_t, uint64_t> after_forward{{row.when_configured, 1}};
        // The map counts waits by number of frames, so the two waits may share a key: a reported 7
        // ends as {3: 1, 7: 1}, but a reported 1 as {1: 2}. Incrementing covers both cases.
        ++after_forward[row.at_launch];
        EXPECT_EQ(hailort_sim::observe().ready_waits, after_forward) << row.reported;
    }
}

// ---- the gate ---------------------------------------------------------------------------------

TEST_F(AgentTest, ForwardBeforeConfigureWaitsAndThenRuns) {
    auto agent = create_agent(model_);
    const ZM::BasicTensorVector inputs = model_inputs(7);
    std::atomic<bool> returned{false};
    ZM::BasicTensorVector outputs;
    // The thread writes outputs and the test reads them after join, which orders the two accesses;
    // only the flag is read while the thread runs, so only the flag is atomic.
    std::thread early([&] {
        outputs = agent->Forward(inputs);
        returned = true;
    });
    // Gives the thread time to reach the gate. A thread that starts late cannot make the check
    // below fail, because Forward has no model to return from until Configure is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    agent->Configure(kHailo8);
    early.join();
    expect_outputs(outputs, reference(model_, inputs));
}

TEST_F(AgentTest, FailedConfigureWakesWaitingForwardAndALaterOneRepairs) {
    auto agent = create_agent(model_);
    std::vector<std::thread> waiting;
    std::atomic<int> refused{0};
    // More than one thread waits, so that a wake-up that reached just one of them would leave the
    // others hanging in the joins below.
    for (int i = 0; i < 3; ++i) {
        waiting.emplace_back([&] {
            try {
                agent->Forward(model_inputs(1));
            } catch (const ZMException&) {
                ++refused;
            }
        });
    }
    // The pause lets the threads get to the gate first. One that comes later is refused as well,
    // because the last Configure has failed, so the count of three does not depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An empty document asks for a "CPU" device, so this fails without an injected fault and there
    // is nothing to clear before the Configure that repairs the agent.
    EXPECT_THROW(agent->Configure(json::object()), ZMException);
    for (auto& thread : waiting) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 3);

    // Must come after the joins: a thread still on its way to Forward would otherwise find a model
    // and succeed.
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(2);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

TEST_F(AgentTest, ReconfigurationReplacesTheModel) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // Runs a frame on the first model, so that the second Configure replaces one that has been in
    // use.
    agent->Forward(model_inputs(1));
    // The stand-in stops the process if the old virtual device went before what was built on it.
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(3);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    // Two creations show that the second Configure built a new virtual device instead of keeping
    // the first.
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.size(), 2u);
}

// ---- inference --------------------------------------------------------------------------------

TEST_F(AgentTest, OutputsInModelOrderWithTheirDescriptions) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(5);
    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
    ASSERT_EQ(outputs.size(), 3u);
    struct Expected {
        const char* name;
        ZMType type;
        std::vector<size_t> shape;
    };
    // Height and width of "x" are merged, 2 x 2 giving 4, while "z" keeps height, width and
    // features apart in the order of the model file, although its format is NCHW. "y" holds a
    // count and three boxes of five floats for each of two classes, 32 in all.
    const Expected expected[] = {{"x", ZM_UINT8, {1, 4, 8}},
                                 {"y", ZM_FLT, {1, 2 * (1 + 5 * 3)}},
                                 {"z", ZM_UINT16, {1, 2, 3, 4}}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outputs[i].id, static_cast<int>(i));
        EXPECT_EQ(outputs[i].name, expected[i].name);
        EXPECT_EQ(outputs[i].type(), expected[i].type);
        EXPECT_EQ(outputs[i].shape, expected[i].shape);
        EXPECT_FALSE(outputs[i].external);
    }
    EXPECT_EQ(outputs[0].quant_params.scales.at(0).scale, 0.5);
    // The model gives 127.9 as the zero point, so this pins down that the fraction is cut off and
    // not rounded to 128.
    EXPECT_EQ(outputs[0].quant_params.scales.at(0).zero_point, 127);
    expect_outputs(outputs, reference(model_, inputs));
}

TEST_F(AgentTest, InputsAreBoundByPositionWhateverTheirNames) {
    const std::string model = write_model("pair.json", kTwoInputModel);
    auto agent = create_agent(model);
    agent->Configure(kHailo8);
    // The first tensor has 16 bytes and the second 8, as the model's "a" and "b" take them. The
    // names set below say the opposite, so binding by name would fail on the shapes, and
    // reference() looks at positions alone.
    ZM::BasicTensorVector inputs = make_inputs({{1, 16}, {1, 8}}, 9);
    inputs[0].name = "b";
    inputs[1].name = "a";
    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
    // A 5000-byte output comes from a whole-page buffer but is bound and copied at its size.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{1, 1, 1, 5000}));
    expect_outputs(outputs, reference(model, inputs));
}

// Describes one failing frame: which runtime call fails and how, what Forward reports, and whether
// the model survives it.
struct ForwardFailure {
    const char* label;
    Operation operation;
    hailo_status status;
    const char* code_text;
    std::string message;
    std::string function;
    const char* ended_by;  // the status that shut the configured model down; null: none did
};

// The report of every frame after the configured model was shut down for `cause`.
ExpectedReport model_shut_down(const std::string& cause) {
    // Forward gives this instead of running a frame until Configure is called again. The status in
    // it belongs to the failure that ended the model, whichever thread now asks.
    return {ZM::ERROR, "Subsystem is not initialized",
            "The configured model was shut down after a failed frame, status = " + cause +
                ": call Configure again.",
            kForward};
}

// Takes the fixture as base, so a model shut down in one row is not met by the next.
class ForwardFailures : public AgentTest, public ::testing::WithParamInterface<ForwardFailure> {};

TEST_P(ForwardFailures, ReportAndLeaveTheAgentUsableOrAskForConfigure) {
    const ForwardFailure& c = GetParam();
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // Must follow Configure, which makes some of the same runtime calls: the fault of the NotReady
    // row would stop Configure itself.
    hailort_sim::set_fault(c.operation, c.status);
    expect_report([&] { agent->Forward(model_inputs(4)); },
                  ExpectedReport{ZM::ERROR, c.code_text, c.message, c.function});
    // Setting HAILO_SUCCESS takes the fault away. What the next frame reports then depends on the
    // agent's own state.
    hailort_sim::set_fault(c.operation, HAILO_SUCCESS);
    EXPECT_EQ(hailort_sim::observe().frames_in_flight, 0u);
    // The rows without ended_by skip the new Configure, so the closing frame proves that the model
    // they had is still good.
    if (c.ended_by != nullptr) {
        expect_report([&] { agent->Forward(model_inputs(5)); }, model_shut_down(c.ended_by));
        agent->Configure(kHailo8);
    }
    const ZM::BasicTensorVector inputs = model_inputs(5);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

// The dividing line is run_async. Failures while buffers are set or the queue is awaited leave
// nothing on the device, so the model is kept; a failed submission, wait or completion shuts it
// down and needs a new Configure.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForwardFailures,
    ::testing::Values(
        ForwardFailure{"SetBuffer", Operation::set_buffer, HAILO_INVALID_ARGUMENT, kFailed,
                       "Failed to set infer input buffer, status = HAILO_INVALID_ARGUMENT.",
                       kForward, nullptr},
        ForwardFailure{"SetOutputBuffer", Operation::set_output_buffer, HAILO_OUT_OF_HOST_MEMORY,
                       kFailed, "Failed to set output buffer, status = HAILO_OUT_OF_HOST_MEMORY",
                       kForward, nullptr},
        ForwardFailure{"NotReady", Operation::wait_for_async_ready, HAILO_TIMEOUT, kFailed,
                       "Pipeline not ready for async inference, status = HAILO_TIMEOUT", kForward,
                       nullptr},
        ForwardFailure{"Submission", Operation::run_async, HAILO_QUEUE_IS_FULL, kFailed,
                       "Failed to start async infer job, status = HAILO_QUEUE_IS_FULL", kForward,
                       "HAILO_QUEUE_IS_FULL"},
        ForwardFailure{"JobWait", Operation::job_wait, HAILO_TIMEOUT, kFailed,
                       "Async inference did not complete successfully within the timeout, status = "
                       "HAILO_TIMEOUT",
                       kForward, "HAILO_TIMEOUT"},
        ForwardFailure{"Completion", Operation::completion, HAILO_STREAM_ABORT, kFailed,
                       "Asynchronous inference failed, status = HAILO_STREAM_ABORT", kForward,
                       "HAILO_STREAM_ABORT"}),
    [](const ::testing::TestParamInfo<ForwardFailure>& row) {
        return std::string(row.param.label);
    });

// Polls the stand-in until `frames` frames are in flight; false after five seconds.
bool wait_for_frames_in_flight(uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for the exact number, not for at least that many, so it suits frames that are held:
    // with frames that complete freely, the number could come and go between two polls.
    while (hailort_sim::observe().frames_in_flight != frames) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The frame is still on the device when its wait fails. Forward ends it before it reports: the
// host frees its inputs at once, and the device, let go afterwards, must touch neither them nor
// the outputs (AddressSanitizer sees it if it does).
TEST_F(AgentTest, FailedWaitEndsTheFrameBeforeForwardReports) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // The device is held before Forward is called, so the frame cannot end by itself and Forward
    // has to abort it.
    hailort_sim::hold_frames(true);
    hailort_sim::set_fault(Operation::job_wait, HAILO_TIMEOUT);
    {
        // A heap object in an inner block gives the inputs a definite end: they are freed before
        // hold_frames(false) below, which is when a frame left on the device would touch them.
        const auto inputs = std::make_unique<ZM::BasicTensorVector>(model_inputs(3));
        expect_report([&] { agent->Forward(*inputs); },
                      ExpectedReport{ZM::ERROR, kFailed,
                                     "Async inference did not complete successfully within the "
                                     "timeout, status = HAILO_TIMEOUT",
                                     kForward});
    }
    hailort_sim::hold_frames(false);
    hailort_sim::set_fault(Operation::job_wait, HAILO_SUCCESS);
    // Taken after the device was let go, so a frame that Forward had left behind would show up as
    // completed and not as aborted.
    const hailort_sim::Observations seen = hailort_sim::observe();
    EXPECT_EQ(seen.frames_in_flight, 0u);
    EXPECT_EQ(seen.frames_aborted, 1u);
    EXPECT_EQ(seen.shutdowns, 1u);
    expect_report([&] { agent->Forward(model_inputs(4)); }, model_shut_down("HAILO_TIMEOUT"));
}

// A submission fails while two other threads have frames in flight: the runtime ends the
// configured model, the other frames end with their reports, later frames of any thread are
// refused with one report until Configure builds a new model.
TEST_F(AgentTest, FailedSubmissionEndsOtherThreadsFramesWithReports) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    hailort_sim::hold_frames(true);
    std::vector<std::string> held_reports(2);
    std::vector<std::thread> held;
    // Each thread captures its own element of held_reports, not the loop variable's name, so the
    // two write to different strings. The vector must not grow while they run.
    for (std::string& report : held_reports) {
        held.emplace_back([&] {
            try {
                agent->Forward(model_inputs(1));
            } catch (const ZMException& e) {
                report = e.what();
            }
        });
    }
    // The fault below applies to any submission, so the two held frames have to be past theirs
    // before it is set.
    ASSERT_TRUE(wait_for_frames_in_flight(2));
    hailort_sim::set_fault(Operation::run_async, HAILO_QUEUE_IS_FULL);
    expect_report(
        [&] { agent->Forward(model_inputs(2)); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "Failed to start async infer job, status = HAILO_QUEUE_IS_FULL", kForward});
    hailort_sim::set_fault(Operation::run_async, HAILO_SUCCESS);
    for (size_t i = 0; i < held.size(); ++i) {
        // Joining before hold_frames(false) is deliberate: if the shutdown did not end the held
        // frames, the threads would stay in Forward and the test would hang here rather than pass.
        held[i].join();
        zm_test::expect_report_text(
            held_reports[i],
            ExpectedReport{ZM::ERROR, kFailed,
                           "Asynchronous inference failed, status = HAILO_STREAM_ABORT; the "
                           "configured model was shut down after a failed frame, status = "
                           "HAILO_QUEUE_IS_FULL",
                           kForward});
    }
    hailort_sim::hold_frames(false);

    std::vector<std::thread> later;
    // Threads that had no part in the failure get the same refusal, and its cause is the failed
    // submission and not the HAILO_STREAM_ABORT that the held frames saw.
    for (int t = 0; t < 4; ++t) {
        later.emplace_back([&] {
            expect_report([&] { agent->Forward(model_inputs(3)); },
                          model_shut_down("HAILO_QUEUE_IS_FULL"));
        });
    }
    for (auto& thread : later) {
        thread.join();
    }
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(4);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

// Configure waits for the frames in flight and new frames wait for the new model, so no frame
// fails and each gets its own outputs, whichever model ran it.
TEST_F(AgentTest, ConfigureWhileEightThreadsRunForward) {
    constexpr int kThreads = 8;
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < kFramesPerThread; ++frame) {
                const ZM::BasicTensorVector inputs =
                    model_inputs(static_cast<uint32_t>(t * 1000 + frame));
                try {
                    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                    const auto expected = reference(model_, inputs);
                    for (size_t i = 0; i < expected.size(); ++i) {
                        // The comparison adds 0 or 1 to the atomic counter. The workers count
                        // instead of asserting, and the test judges the totals after the joins.
                        wrong += std::memcmp(outputs.at(i).data, expected[i].data(),
                                             expected[i].size()) != 0;
                    }
                } catch (const ZMException&) {
                    ++failed;
                }
                // Counted after a failure too, because the loop that calls Configure waits for
                // this number and would spin forever if failed frames were left out.
                ++frames;
            }
        });
    }
    for (int round = 1; round <= 3; ++round) {
        // Spreads the three calls over the run: with 200 frames per thread they start after 400,
        // 800 and 1200 of 1600 frames, with 25 after 50, 100 and 150 of 200. Frames are thus left
        // to run after the last threshold.
        while (frames.load() < round * kThreads * kFramesPerThread / 4) {
            std::this_thread::yield();
        }
        agent->Configure(kHailo8);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // One virtual device for the first Configure and one for each of the three rounds.
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.size(), 4u);
}

// Nothing can make freeing an agent under a running Forward safe; it must not pass unseen.
TEST_F(AgentTest, FreeingTheAgentDuringForwardStopsTheProcess) {
    // The dying statement starts threads, so it runs in a newly started copy of the test program,
    // which repeats the test up to this point.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zm_test::DeathTestTmpdir scratch;
    // The frame is held, so Forward is still running when the agent is freed, and the expected
    // text counts that one call. The thread is detached because nothing is left to join it once
    // the process stops.
    EXPECT_DEATH(
        {
            ZM::RuntimeAgentIf* agent = createRuntimeAgent(model_.c_str());
            agent->Configure(kHailo8);
            hailort_sim::hold_frames(true);
            std::thread([agent, this] { agent->Forward(model_inputs(1)); }).detach();
            wait_for_frames_in_flight(1);
            freeRuntimeAgent(agent);
        },
        "freeRuntimeAgent called while 1 Forward call\\(s\\) of the agent for .* still run");
}

TEST_F(AgentTest, WrongInputsAreRefusedBeforeAnythingIsSubmitted) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // A baseline taken after Configure. The last check compares with it, so it covers the frames
    // of the refused calls and nothing that came before them.
    const uint64_t submitted = hailort_sim::observe().frames_submitted;
    // Too few and too many, with tensors of the correct shape, so the refusal rests on the count.
    // An empty vector must be refused before anything looks at its first element.
    for (size_t count : {size_t{0}, size_t{2}}) {
        ZM::BasicTensorVector inputs =
            make_inputs(std::vector<std::vector<size_t>>(count, {1, 4, 4, 3}), 1);
        expect_report(
            [&] { agent->Forward(inputs); },
            ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                           "Forward expects 1 input tensors, one per model input, but got " +
                               std::to_string(count) + ".",
                           kForward});
    }
    expect_report(
        [&] {
            // Same rank as the model's input but 4 features instead of 3. This passes the check of
            // the count and is stopped by ZM::to_hailo_tensor, whose name is in the report.
            agent->Forward(make_inputs({{1, 4, 4, 4}}, 1));
        },
        ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                       "Input ZM Tensor shape does not match Hailo input shape. Expected "
                       "shape: [1 4 4 3 ], Actual shape: [1 4 4 4 ]",
                       "ZM::to_hailo_tensor"});
    EXPECT_EQ(hailort_sim::observe().frames_submitted, submitted);
}

TEST_F(AgentTest, ManyThreadsEachGetTheirOwnOutputs) {
    constexpr int kThreads = 16;
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < kFramesPerThread; ++frame) {
                // Thread 3, frame 7 uses seed 3007, a number no other thread uses. Outputs handed
                // to the wrong thread then differ from the reference whenever the two inputs
                // differ.
                const ZM::BasicTensorVector inputs =
                    model_inputs(static_cast<uint32_t>(t * 1000 + frame));
                const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                const auto expected = reference(model_, inputs);
                for (size_t i = 0; i < expected.size(); ++i) {
                    if (std::memcmp(outputs.at(i).data, expected[i].data(), expected[i].size()) !=
                        0) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(hailort_sim::observe().frames_completed, uint64_t{kThreads} * kFramesPerThread);
}

// ---- facade and entry point -------------------------------------------------------------------

TEST_F(AgentTest, FacadeAndEntryPointBehaveAlike) {
    ZM::HailoRuntimeAgent facade(model_);
    auto created = create_agent(model_);
    // Both agents see the same calls through the interface. The facade keeps its model while the
    // second agent is configured for the same device, so this also has two agents share it.
    for (ZM::RuntimeAgentIf* agent : {static_cast<ZM::RuntimeAgentIf*>(&facade), created.get()}) {
        EXPECT_EQ(agent->getModelName(), model_);
        // A failed Configure comes first, so the successful one after it also shows that either
        // kind of agent recovers.
        expect_report([&] { agent->Configure(json::object()); },
                      ExpectedReport{ZM::ERROR, kFailed,
                                     "No devices found matching the requested architecture: CPU",
                                     kConfigure});
        agent->Configure(kHailo8);
        const ZM::BasicTensorVector inputs = model_inputs(11);
        const auto expected = reference(model_, inputs);
        expect_outputs(agent->Forward(inputs), expected);
        // The optional argument is tried as null and as a document with an unknown key; neither
        // may change the outputs.
        json extra = {{"ignored", true}};
        expect_outputs(agent->Forward(inputs, nullptr), expected);
        expect_outputs(agent->Forward(inputs, &extra), expected);
        // Outputs come from the return value of Forward alone: the count stays 0 even after three
        // frames, and any index gives an empty tensor with id -1, be it 0 or 1000.
        EXPECT_EQ(agent->GetOutputTensorCount(), 0u);
        for (size_t index : {size_t{0}, size_t{1000}}) {
            const ZM::BasicTensor tensor = agent->GetOutputTensor(index);
            EXPECT_EQ(tensor.data, nullptr);
            EXPECT_EQ(tensor.id, -1);
        }
        EXPECT_EQ(agent->getModelName(), model_);
    }
}

// Freeing null does nothing and creating from null throws. An empty name is accepted, because the
// model file is not opened until Configure.
TEST(EntryPoints, NullAndEmptyNames) {
    freeRuntimeAgent(nullptr);
    EXPECT_THROW(createRuntimeAgent(nullptr), std::logic_error);
    AgentPtr agent(createRuntimeAgent(""), freeRuntimeAgent);
    EXPECT_EQ(agent->getModelName(), "");
}

// ---- the trace --------------------------------------------------------------------------------

// Records of the agent go into a facility of the test's own, as they would into a host's.
class CapturedTrace {
public:
    // Saves the current level before changing it, then installs the test's facility before raising
    // the level, so that the records the new level lets through go to the test's own facility.
    explicit CapturedTrace(unsigned level) : m_previous_level(__zm_trace_HailoRuntimeAgent) {
        manageTracingFacility(m_capture.get());
        __atomic_store_n(&__zm_trace_HailoRuntimeAgent, level, __ATOMIC_RELAXED);
    }
    ~CapturedTrace() {
        // Covers a scope left without finish(), for example by an exception. The body of a
        // destructor runs before the members are destroyed, so the agent is detached from the
        // facility while it still exists.
        if (m_capture.get() != nullptr) {
            restore();
        }
    }

    // Stops recording, lets the writer finish and returns the text it wrote.
    std::string finish() {
        // Detaching comes first, so that the agent writes nothing more into the facility while its
        // text is being completed.
        restore();
        return m_capture.finish_text();
    }

private:
    void restore() {
        // Undoes the constructor in reverse order: the level goes back first, then the facility is
        // taken away. The store is atomic because other threads may be reading the level.
        __atomic_store_n(&__zm_trace_HailoRuntimeAgent, m_previous_level, __ATOMIC_RELAXED);
        manageTracingFacility(reinterpret_cast<ZMTrace::TracingFacility*>(~uintptr_t{0}));
    }

    zm_test::CapturedFacility m_capture;
    unsigned m_previous_level;
};

TEST(TraceOfConversion, SizeMismatchWarningNamesBothSizes) {
    hailo_vstream_info_t info{};
    info.format.type = HAILO_FORMAT_TYPE_UINT8;
    info.format.order = HAILO_FORMAT_ORDER_NHWC;
    // Two by two by four UINT8 values make 16 bytes, while the view below covers 32. The
    // conversion's result is not used: this test is about the two numbers in the warning.
    info.shape = {2, 2, 4};
    unsigned char frame[32] = {};
    hailort::MemoryView view(frame, sizeof frame);
    std::string text;
    {
        CapturedTrace trace(1);
        ZM::to_zm_tensor(info, view, 0, "o");
        // The text is taken inside the block, so tracing is back to normal before the checks run
        // and the string outlives the capture.
        text = trace.finish();
    }
    EXPECT_NE(
        text.find("Warning: Expected data size does not match actual data size. Expected: 16, "
                  "Actual: 32"),
        std::string::npos)
        << text;
}

// ---- device sets ------------------------------------------------------------------------------

// A virtual device of these architectures holds one device: the first in scan order is used and
// a Basic trace message names it and the ones left; the others get every device they have.
TEST_F(AgentTest, SingleDeviceArchitecturesUseTheirFirstDevice) {
    struct Row {
        const char* device_type;
        std::vector<std::string> used;
        const char* message;  // null: no message
    };
    // The first three architectures use their first device and leave the rest, which the message
    // lists in scan order. The last two take both of theirs, and a null message means that no such
    // line may appear.
    const Row rows[] = {
        {"HAILO8L",
         {"0000:01:00.0"},
         "A HAILO8L virtual device holds one device: using 0000:01:00.0, leaving 0000:03:00.0, "
         "0000:05:00.0"},
        {"HAILO15M",
         {"0000:06:00.0"},
         "A HAILO15M virtual device holds one device: using 0000:06:00.0, leaving 0000:07:00.0"},
        {"HAILO10H",
         {"0000:08:00.0"},
         "A HAILO10H virtual device holds one device: using 0000:08:00.0, leaving 0000:09:00.0"},
        {"HAILO8", {"0000:02:00.0", "0000:04:00.0"}, nullptr},
        {"HAILO15H", {"0000:0a:00.0", "0000:0b:00.0"}, nullptr},
    };
    for (const Row& row : rows) {
        // Each row starts afresh, so creation number 0 below is its own. The inventory has to be
        // written after this.
        hailort_sim::reset();
        // HAILO8 and HAILO8L devices alternate, so a selection that went by neighbouring positions
        // instead of by architecture would pick wrong ones.
        use_inventory({{"0000:01:00.0", "HAILO8L"},
                       {"0000:02:00.0", "HAILO8"},
                       {"0000:03:00.0", "HAILO8L"},
                       {"0000:04:00.0", "HAILO8"},
                       {"0000:05:00.0", "HAILO8L"},
                       {"0000:06:00.0", "HAILO15M"},
                       {"0000:07:00.0", "HAILO15M"},
                       {"0000:08:00.0", "HAILO10H"},
                       {"0000:09:00.0", "HAILO10H"},
                       {"0000:0a:00.0", "HAILO15H"},
                       {"0000:0b:00.0", "HAILO15H"}});
        auto agent = create_agent(model_);
        std::string text;
        {
            // The capture spans Configure alone, where the device is chosen, and ends before the
            // frame is run.
            CapturedTrace trace(1);
            agent->Configure(device_params(row.device_type));
            text = trace.finish();
        }
        const ZM::BasicTensorVector inputs = model_inputs(6);
        expect_outputs(agent->Forward(inputs), reference(model_, inputs));
        const hailort_sim::VDeviceCreation creation =
            hailort_sim::observe().vdevice_creations.at(0);
        EXPECT_EQ(creation.device_ids, row.used) << row.device_type;
        EXPECT_EQ(creation.device_count, row.used.size()) << row.device_type;
        if (row.message != nullptr) {
            EXPECT_NE(text.find(row.message), std::string::npos) << text;
        } else {
            // Looks for the part of the message that does not depend on the architecture, so that
            // a line about any device would be found.
            EXPECT_EQ(text.find("virtual device holds one device"), std::string::npos) << text;
        }
    }
}

// Agents for different device sets get groups of their own and work side by side; agents for
// the same device set share its virtual device.
TEST_F(AgentTest, DeviceSetsHaveGroupsOfTheirOwn) {
    use_inventory(
        {{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}, {"0000:03:00.0", "HAILO8"}});
    // Keeps the agents alive together. If the first were freed in the loop, the third would have
    // no virtual device to join.
    std::vector<AgentPtr> agents;
    for (const char* device_type : {"HAILO8", "HAILO8L", "HAILO8"}) {
        agents.push_back(create_agent(model_));
        agents.back()->Configure(device_params(device_type));
    }
    // Frames run after all three agents are configured, so configuring a later one must not have
    // disturbed an earlier one.
    for (const AgentPtr& agent : agents) {
        const ZM::BasicTensorVector inputs = model_inputs(8);
        expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    }
    const hailort_sim::Observations seen = hailort_sim::observe();
    ASSERT_EQ(seen.vdevice_creations.size(), 3u);
    const std::string hailo8 = "ZM_HAILO_RUNTIME_AGENT/0000:01:00.0/0000:03:00.0";
    const std::string hailo8l = "ZM_HAILO_RUNTIME_AGENT/0000:02:00.0";
    EXPECT_EQ(seen.vdevice_creations[0].group_id, hailo8);
    EXPECT_EQ(seen.vdevice_creations[1].group_id, hailo8l);
    EXPECT_EQ(seen.vdevice_creations[2].group_id, hailo8);
    EXPECT_FALSE(seen.vdevice_creations[1].joined_group);
    // The third agent asks for the same devices as the first, gets the same group name and joins
    // it. Three creations therefore leave two virtual devices alive.
    EXPECT_TRUE(seen.vdevice_creations[2].joined_group);
    EXPECT_EQ(seen.vdevices_alive, 2u);
}

// The same in two processes, which meet only through the multi-process service: the child holds
// its HAILO8L agent's group while the parent configures a HAILO8 agent and runs a frame.
TEST_F(AgentTest, DeviceSetsOfTwoProcessesHaveGroupsOfTheirOwn) {
    use_inventory({{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}});
    zm_test::ChildProcess child([&](zm_test::ChildProcess& self) {
        auto agent = create_agent(model_);
        agent->Configure(device_params("HAILO8L"));
        // Signals after Configure and then waits, so the child's group exists and stays held
        // during everything the parent does until release().
        self.signal_ready();
        self.wait_released();
        // The parent learns the result from the exit code: 0 when the frame gave the model's three
        // outputs. The frame runs after the parent's own, so the child's group must have survived
        // that.
        return agent->Forward(model_inputs(1)).size() == 3 ? 0 : 1;
    });
    child.wait_ready();
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(2);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    // Must come before wait(): the child does not end until it is released, and the parent would
    // otherwise wait for ever.
    child.release();
    EXPECT_EQ(child.wait(), 0);
}

// ---- fork ---------------------------------------------------------------------------------------

// The parent forks while four threads run Forward; the child runs frames on the same agent, and
// on an agent of its own for another device set, and exits; the parent's threads go on. The
// frames in flight at each fork stay the parent's; the child drops them.
TEST_F(AgentTest, ParentAndChildGoOnWithAnAgentMadeBeforeTheFork) {
    // The child's runtime threads reuse the stacks of the parent's Forward threads, which
    // ThreadSanitizer still counts as running there ("dup thread with used id").
    if (zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    use_inventory({{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}});
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // Returns a result instead of using GoogleTest's macros, because it also runs in the child,
    // where a recorded failure would not reach the parent's test result.
    const auto matches = [&](const ZM::BasicTensorVector& inputs,
                             const ZM::BasicTensorVector& outputs) {
        std::vector<hailort::MemoryView> views{{inputs[0].data, inputs[0].linear_size}};
        const auto expected = hailort_sim::reference_outputs(model_, views);
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (std::memcmp(outputs[i].data, expected.value().at(i).data(),
                            expected.value()[i].size()) != 0) {
                return false;
            }
        }
        // The loop accepts an empty vector, so the count is checked as well.
        return outputs.size() == 3;
    };
    // The workers allocate outside Forward only under a shared lock, which the forking thread
    // holds exclusively: AddressSanitizer's allocator is not locked around fork(), so a child
    // would hang on an allocator lock that another thread held at the fork. Inside Forward
    // frames go on across the fork, so under AddressSanitizer a child may still meet one.
    std::shared_mutex outside_forward;
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t frame = 0; !stop.load(); ++frame) {
                // Declared before the tensors, so it is destroyed after them: at the end of a
                // round the outputs and inputs are freed while the lock is still held.
                std::shared_lock<std::shared_mutex> allocating(outside_forward);
                const ZM::BasicTensorVector inputs = model_inputs(t * 100000 + frame);
                // Released for the length of Forward, so that the fork can happen with frames in
                // flight, and taken again before matches() allocates its reference.
                allocating.unlock();
                const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                allocating.lock();
                wrong += !matches(inputs, outputs);
                ++frames;
            }
        });
    }
    for (int round = 1; round <= 3; ++round) {
        // Waits for 20, 40 and 60 frames in total, so that the agent is at work before the first
        // fork and has gone on between the forks.
        while (frames.load() < round * 20) {
            std::this_thread::yield();
        }
        // Granted once no worker holds the shared lock, that is when they are inside Forward or
        // waiting for the lock. It must be held when ChildProcess forks.
        std::unique_lock<std::shared_mutex> quiet(outside_forward);
        zm_test::ChildProcess child([&](zm_test::ChildProcess&) {
            int child_wrong = 0;
            for (uint32_t frame = 0; frame < 10; ++frame) {
                const ZM::BasicTensorVector inputs = model_inputs(frame);
                child_wrong += !matches(inputs, agent->Forward(inputs));
            }
            auto own = create_agent(model_);
            own->Configure(device_params("HAILO8L"));
            const ZM::BasicTensorVector inputs = model_inputs(1);
            child_wrong += !matches(inputs, own->Forward(inputs));
            // The number of wrong frames is the exit code. Ten frames on the inherited agent and
            // one on the child's own give at most 11, which fits an exit status without wrapping
            // round to 0.
            return child_wrong;
        });
        // Released before the wait, so that the parent's threads run on while the child works.
        // Holding it until the child had ended would stop them at their next allocation.
        quiet.unlock();
        EXPECT_EQ(child.wait(), 0) << "round " << round;
    }
    const int before = frames.load();
    // Asks for 20 more frames after the last child has ended, which shows that the forks left the
    // parent's agent working and not merely without an error.
    while (frames.load() < before + 20) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
