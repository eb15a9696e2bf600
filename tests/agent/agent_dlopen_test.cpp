// The plug-in as a host meets it: loaded at run time, reached through its plain entry-point names,
// its reports caught by type in an executable that has its own definition of ZMException.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "zm_error_handling.h"
#include "zm_runtime_agent_if.h"

namespace {

class LoadedPlugin {
public:
    LoadedPlugin() : m_handle(dlopen(ZM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPlugin() {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool loaded() const { return m_handle != nullptr; }

    template <typename F>
    F* entry(const char* name) const {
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

    ZM::RuntimeAgentIf* agent = create("/no/such/model.hef");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->getModelName(), "/no/such/model.hef");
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
    release(nullptr);
}

}  // namespace
