// Configure: what each failure of the runtime reports, parameters of the wrong kind, and the
// frames waited for as the model reports its queue.

#include <functional>
#include <map>
#include <string>

#include "agent_test_support.h"

namespace zm_agent_test {
namespace {

// Drives Configure against the simulated runtime and compares the reports it raises with expected
// ones. The table-driven part puts a fault into the simulator, configures an agent, and then
// checks that Forward refuses to run and that no device stays open; a row of this type carries all
// that differs between the cases. The later tests feed wrong parameters to one agent over and over
// and end with a Configure that succeeds, then count the frames waited for. Faults and
// observations live in the simulator's shared state, so a fault has to be set before the Configure
// it is meant for.
struct ConfigureFailure {
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char* label;
    // Runs inside the test, before the agent is created. It gets the model's path so that a row
    // can spoil the file itself, as MissingModelFile does.
    std::function<void(const std::string& model)> inject;
    json params;
    // CRITICAL in the rows where the user must act on the service or on other programs holding the
    // devices, ERROR in the rest.
    ZM::ErrorType type;
    std::string message;
};

// AgentTest supplies the fixture and WithParamInterface adds only GetParam, so these cases share
// the set-up of the plain TEST_F tests.
class ConfigureFailures : public AgentTest,
                          public ::testing::WithParamInterface<ConfigureFailure> {};

TEST_P(ConfigureFailures, ReportsLeaveNameAndStopForward) {
    const ConfigureFailure& c = GetParam();
    // Comes first because the fault must be in place when Configure reaches the call it concerns.
    c.inject(model_);
    auto agent = create_agent(model_);
    expect_report([&] { agent->Configure(c.params); },
                  ExpectedReport{c.type, kFailed, c.message, kConfigure});
    // The name outlives the failure, even in the row that deletes the model file.
    EXPECT_EQ(agent->getModelName(), model_);
    // The failed Configure opened the gate, and Forward says why it cannot run.
    expect_report([&] { agent->Forward(model_inputs(1)); },
                  ExpectedReport{ZM::ERROR, "Subsystem is not initialized",
                                 "No model is configured: the last Configure of this agent failed.",
                                 kForward});
    // Rows fail at different stages, from the device scan to the wait for the pipeline; whatever
    // was opened up to that point must be closed again.
    EXPECT_EQ(hailort_sim::observe().devices_open, 0u);
}

// For rows whose parameters alone make Configure fail.
void no_fault(const std::string&) {}
// Builds the injection without setting the fault yet: rows are created when the tests are
// registered, long before they run. The lambda captures by value because it outlives this call's
// arguments.
std::function<void(const std::string&)> runtime_fault(Operation operation, hailo_status status) {
    return [=](const std::string&) { hailort_sim::set_fault(operation, status); };
}

// The first three rows lack a DeviceType inside DEVICE, and so are reported as a search for CPU; a
// DeviceType at the top level does not count. The rows after CaseMatters follow Configure through
// its runtime calls, and several fail the same create_vdevice step with different statuses, since
// the advice in the message depends on the status.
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
                // Here a service does run, so the status is HAILO_INVALID_SERVICE_VERSION and not
                // the HAILO_RPC_FAILED of the row above, and the advice differs with it.
                hailort_sim::set_service_state(hailort_sim::ServiceState::other_version);
            },
            kHailo8, ZM::CRITICAL,
            "Please launch the multi-process service of HailoRT 4.19, the version this "
            "agent runs with: the running service is of another version! Failed to "
            "create VDevice. Status = HAILO_INVALID_SERVICE_VERSION."},
        ConfigureFailure{"RuntimeWithoutService",
                         [](const std::string&) {
                             // HAILO_INVALID_OPERATION can have two causes, so the expected
                             // message names both.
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
        // The Scan row, for example, runs as
        // Rows/ConfigureFailures.ReportsLeaveNameAndStopForward/Scan.
        return std::string(row.param.label);
    });

// Parameters of the wrong JSON kind are reports of their own, never the JSON library's errors.
TEST_F(AgentTest, ParametersOfTheWrongKindAreReported) {
    // Parameters as JSON text, with the part of the message that differs; the common beginning is
    // added in the loop. The texts are well-formed JSON, so what fails is the agent's check of
    // kinds and not the parsing.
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
    // One agent takes all the rows, which also shows that a failed Configure can be followed by
    // another.
    auto agent = create_agent(model_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        expect_report([&] { agent->Configure(json::parse(row.first)); },
                      ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                                     "Incorrect JSON configuration: " + row.second, kConfigure});
    }
    // No parameters at all, and an empty section, name no device type.
    expect_report(
        [&] { agent->Configure(json()); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "No devices found matching the requested architecture: CPU", kConfigure});
    // After all those failures the same agent still accepts good parameters.
    agent->Configure(kHailo8);
    EXPECT_EQ(agent->getModelName(), model_);
}

// The scheduler's settings beside DeviceType: absent or in range they configure; out of range, of
// another kind, or above what the model's batch allows, they are reports like the other
// parameters, before (or instead of) any frame.
TEST_F(AgentTest, SchedulerParametersOutOfRangeAreReported) {
    // Puts the settings after DeviceType in the same object: "SchedulerPriority": 32 gives
    // {"DEVICE": [{"DeviceType": "HAILO8", "SchedulerPriority": 32}]}. The comma is already
    // written, so empty settings would not parse.
    const auto params = [](const std::string& settings) {
        return json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8", )" + settings + "}]}");
    };
    // Starts with the quote that closes the parameter's name, which the rows leave open.
    const std::string where = "' in section 'DEVICE[ 0 ]' ";
    // Priority is tried one past each end of its range, then as a string, which the message shows
    // with its quotes, and as a fraction. 4294967296 is 2^32, one more than 32 unsigned bits hold.
    // The threshold of 64 is refused with a runtime status instead of a fixed range, because its
    // limit depends on the model.
    const std::pair<std::string, std::string> rows[] = {
        {R"("SchedulerPriority": 32)",
         "parameter 'SchedulerPriority" + where + "must be an integer from 0 to 31, but is 32"},
        {R"("SchedulerPriority": -1)",
         "parameter 'SchedulerPriority" + where + "must be an integer from 0 to 31, but is -1"},
        {R"("SchedulerPriority": "16")",
         "parameter 'SchedulerPriority" + where + "must be an integer from 0 to 31, but is \"16\""},
        {R"("SchedulerPriority": 1.5)",
         "parameter 'SchedulerPriority" + where + "must be an integer from 0 to 31, but is 1.5"},
        {R"("SchedulerTimeout": 4294967296)", "parameter 'SchedulerTimeout" + where +
                                                  "must be an integer from 0 to 4294967295, but is "
                                                  "4294967296"},
        {R"("SchedulerThreshold": 64)",
         "parameter 'SchedulerThreshold" + where +
             "is out of range for this model, status = HAILO_INVALID_ARGUMENT"},
    };
    auto agent = create_agent(model_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        expect_report([&] { agent->Configure(params(row.first)); },
                      ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                                     "Incorrect JSON configuration: " + row.second, kConfigure});
        // Checked per row, so a device left open is pinned to the setting that caused it.
        EXPECT_EQ(hailort_sim::observe().devices_open, 0u);
    }
    // Both ends of a range must be accepted: 31 is the highest priority and 0 the lowest timeout.
    agent->Configure(
        params(R"("SchedulerPriority": 31, "SchedulerThreshold": 1, "SchedulerTimeout": 0)"));
    EXPECT_EQ(agent->Forward(model_inputs(1)).size(), 3u);  // "x", "y", "z"
}

// Configure waits for the whole reported queue, Forward for half of it, and never for 0 frames.
TEST_F(AgentTest, ReportedQueueSizeSetsTheFramesWaitedForAndInferenceWorks) {
    // The file's own queue size of 8 differs from all the sizes reported below, so a wait for 8
    // frames would show that the file's value was used.
    const std::string model = write_model("deep.json", R"({
      "format": "hailort-sim-model", "version": 1, "network_group": "deep", "async_queue_size": 8,
      "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NHWC"},
                  "shape": {"height": 4, "width": 4, "features": 3}}],
      "outputs": [{"name": "o", "format": {"type": "UINT8", "order": "NC"},
                   "shape": {"height": 1, "width": 1, "features": 4}}]})");
    struct Row {
        // What the simulator answers when asked for the queue size.
        size_t reported;
        // Frames Configure waits for: the reported size, but at least 1.
        uint32_t when_configured;
        // Frames Forward waits for: half the reported size rounded down, but at least 1, so 7
        // gives 3 and both 0 and 1 give 1.
        uint32_t at_launch;
    };
    for (const Row& row : {Row{0, 1, 1}, Row{1, 1, 1}, Row{4, 4, 2}, Row{7, 7, 3}}) {
        // The waits are compared exactly below, so the counts of the previous row must be gone.
        hailort_sim::reset();
        // Has to precede Configure, whose wait depends on it.
        hailort_sim::set_reported_async_queue_size(row.reported);
        auto agent = create_agent(model);
        agent->Configure(kHailo8);
        // ready_waits maps a number of frames to how many waits asked for it; a reported 4 gives
        // {4: 1} here.
        EXPECT_EQ(hailort_sim::observe().ready_waits,
                  (std::map<uint32_t, uint64_t>{{row.when_configured, 1}}))
            << row.reported;
        const ZM::BasicTensorVector inputs = model_inputs(static_cast<uint32_t>(row.reported));
        expect_outputs(agent->Forward(inputs), reference(model, inputs));
        // Configure's wait is still in the counts, so Forward's is added to it. For a reported 4
        // this gives {4: 1, 2: 1}; for 0 or 1 both waits share a key and give {1: 2}, which is why
        // the second is an increment and not a new entry.
        std::map<uint32_t, uint64_t> after_forward{{row.when_configured, 1}};
        ++after_forward[row.at_launch];
        EXPECT_EQ(hailort_sim::observe().ready_waits, after_forward) << row.reported;
    }
}

}  // namespace
}  // namespace zm_agent_test
