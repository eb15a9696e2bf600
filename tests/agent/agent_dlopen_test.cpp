// The plug-in as a host meets it: loaded at run time, reached through its plain entry-point names,
// its reports caught by type in an executable that has its own definition of ZMException.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zm_error_handling.h"
#include "zm_runtime_agent_if.h"

namespace {

// Loads the plug-in with dlopen and uses it through symbols looked up by name, as a host program
// does. LoadedPlugin owns the library handle, so whatever the plug-in created must be released
// before it goes out of scope. The trace tests leave the loading to a child program, whose HOME is
// a temporary directory holding the trace configuration, and read the file it leaves behind.
class LoadedPlugin {
public:
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // plug-in's symbols out of the lookup for other libraries. A failed load leaves the handle
    // null, which the caller has to check with loaded().
    LoadedPlugin() : m_handle(dlopen(ZM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugin() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool loaded() const { return m_handle != nullptr; }

    template <typename F>
    F* entry(const char* name) const {
        // Null when the library exports no such name. The cast cannot check the signature, so F
        // must match the entry point's real type.
        return reinterpret_cast<F*>(dlsym(m_handle, name));
    }

private:
    void* m_handle;
};

TEST(LoadedPlugin, EntryPointFailureIsCaughtAsZMException) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    auto* create = plugin.entry<ZM::RuntimeAgentIf*(const char*)>("createRuntimeAgent");
    auto* release = plugin.entry<void(ZM::RuntimeAgentIf*)>("freeRuntimeAgent");
    auto* type_count = plugin.entry<size_t()>("getNumberOfSupportedDeviceTypes");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(release, nullptr);
    ASSERT_NE(type_count, nullptr);
    EXPECT_EQ(type_count(), 7u);

    // Creation succeeds for a path without a file, because the model is not opened before
    // Configure.
    ZM::RuntimeAgentIf* agent = create("/no/such/model.hef");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->getModelName(), "/no/such/model.hef");
    // Without this flag the test would pass when Configure throws nothing.
    bool caught = false;
    try {
        // The stand-in's default machine has one Hailo-8 and nothing else.
        agent->Configure(nlohmann::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO15H"}]})"));
    } catch (const ZMException& e) {
        caught = true;
        EXPECT_EQ(e.errorType, ZM::ERROR);
        EXPECT_NE(std::string(e.what()).find("HailoRT Runtime Agent: No devices found matching the "
                                             "requested architecture: HAILO15H\n"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(caught);
    release(agent);
    // Releasing null must do nothing.
    release(nullptr);
}

// What Forward returns is the host's alone: it refers to nothing of the agent's or of the
// plug-in's, so it stays readable after both are gone and the record's own code frees it.
TEST(LoadedPlugin, OutputTensorsOutliveTheAgentAndThePlugin) {
    ZM::BasicTensorVector outputs;
    std::vector<unsigned char> bytes;
    {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.loaded()) << dlerror();
        auto* create = plugin.entry<ZM::RuntimeAgentIf*(const char*)>("createRuntimeAgent");
        auto* release = plugin.entry<void(ZM::RuntimeAgentIf*)>("freeRuntimeAgent");
        ASSERT_NE(create, nullptr);
        ASSERT_NE(release, nullptr);
        ZM::RuntimeAgentIf* agent = create(ZM_CLASSIFIER_MODEL);
        agent->Configure(nlohmann::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8"}]})"));
        ZM::BasicTensorVector inputs(1);
        inputs[0].alloc(0, "in", {1, 224, 224, 3}, ZM_UINT8, {}, nullptr);
        // The second frame's list is the one its slot kept from the first.
        outputs = agent->Forward(inputs);
        outputs = agent->Forward(inputs);
        ASSERT_EQ(outputs.size(), 1u);
        const auto* data = static_cast<const unsigned char*>(outputs[0].data);
        bytes.assign(data, data + outputs[0].linear_size * outputs[0].element_size);
        release(agent);
    }
    ASSERT_EQ(outputs.size(), 1u);
    const ZM::BasicTensor& tensor = outputs[0];
    EXPECT_EQ(tensor.id, 0);
    EXPECT_EQ(tensor.name, "resnet_v1_50/softmax1");
    EXPECT_EQ(tensor.shape, (std::vector<size_t>{1, 1, 1, 1000}));
    EXPECT_EQ(tensor.type(), ZM_FLT);
    EXPECT_FALSE(tensor.external);
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(std::memcmp(tensor.data, bytes.data(), bytes.size()), 0);
}

// The levels come from zm_trace.ini, read when the plug-in loads; each level needs a process of
// its own, whose trace file is complete once it has ended.
struct TraceCase {
    // Written to the configuration as the level, and used as the test's name.
    const char* word;
    std::vector<const char*> present;
    // For basic and detailed these include records of a higher level, which shows that the level
    // also holds back what lies above it.
    std::vector<const char*> absent;
};

class ConfiguredTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(ConfiguredTrace, FileShowsTheAgentsRecordsOfTheConfiguredLevel) {
    const TraceCase& c = GetParam();
    zm_test::TempDir home;
    const std::string traces = zm_test::traces_dir(home.path());
    // Has to exist before the child starts, since the plug-in reads it while loading.
    zm_test::write_trace_config(home.path(), std::string("HailoRuntimeAgent = ") + c.word + "\n");
    const std::string command =
        "HOME=" + home.path() + " " ZM_TRACE_CHILD " " ZM_PLUGIN_PATH " " ZM_CLASSIFIER_MODEL;
    // system() returns only after the child has ended, so the trace file can be read at once.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = zm_test::read_file(traces + "zm_trace.libhailo_runtime_agent.txt");
    for (const char* needle : c.present) {
        EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
    }
    for (const char* needle : c.absent) {
        EXPECT_EQ(text.find(needle), std::string::npos) << needle << "\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ConfiguredTrace,
    ::testing::Values(
        TraceCase{"basic",
                  {"VDevice created with multi-process service ENABLED.",
                   "HailoRuntimeAgentImpl destructor called for model name"},
                  {"HailoRuntimeAgent::Configure", "HailoRuntimeAgent::Forward", "Node name:"}},
        TraceCase{"detailed",
                  {"HailoRuntimeAgent::Configure", "HailoRuntimeAgent::Forward",
                   "HailoRuntimeAgent::to_hailo_tensor", "HailoRuntimeAgent::to_zm_tensor",
                   "HailoRuntimeAgent::WaitForInferenceCompletion"},
                  {"HailoRuntimeAgent::ConvertOutputs", "Node name:"}},
        TraceCase{
            "full",
            {"Node name: resnet_v1_50/input_layer1", "Node name: resnet_v1_50/softmax1",
             "Model pipeline async queue size:  4", "HailoRuntimeAgent::ConvertOutputs",
             "Hailo Output Tensor Format type: FLOAT32, Format order: NC",
             "Processing Tensor with ID: 0, Name: resnet_v1_50/softmax1, ShapeInfo: 1 1 1 1000 "},
            {"Warning: Expected data size"}}),
    [](const ::testing::TestParamInfo<TraceCase>& row) { return std::string(row.param.word); });

}  // namespace
