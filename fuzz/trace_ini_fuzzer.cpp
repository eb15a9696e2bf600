// zm_trace.ini as any bytes at all: the registry reads it at the first group registration and
// must come out with a consistent table whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "zm_file_helpers.h"
#include "zm_trace.h"

namespace {

std::string config_path;

// Group names the registration looks up: ordinary, of the 63-character limit, and empty.
const char* const kGroupNames[] = {
    "HailoRuntimeAgent",
    "hailoruntimeagent",
    "",
    "#group",
    "G123456789012345678901234567890123456789012345678901234567890123",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zm_fuzz::use_private_home();
    config_path = ZM::FileHelper::appdata_zm_dir() + "traces/";
    ZM::FileHelper::notUsedFileInDirBackupAndGet(config_path, "probe.txt");  // creates traces/
    config_path += "zm_trace.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(config_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto registry = std::make_unique<ZMTrace::TraceGroupsRegistry>();
    constexpr size_t kGroups = sizeof kGroupNames / sizeof kGroupNames[0];
    unsigned levels[kGroups] = {};
    for (size_t i = 0; i < kGroups; ++i)
        registry->registerGroup(&levels[i], kGroupNames[i]);

    if (registry->groupCount != kGroups)
        zm_fuzz::fail("a group was not entered");
    const size_t count = registry->configCount;
    if (count == 0 || (count != ZMTrace::TraceGroupsRegistry::kConfigEmpty &&
                       count > ZMTrace::TraceGroupsRegistry::kMaxConfigEntries))
        zm_fuzz::fail("configCount out of range after reading the file");
    const size_t used = count == ZMTrace::TraceGroupsRegistry::kConfigEmpty ? 0 : count;
    for (size_t i = 0; i < used; ++i) {
        const ZMTrace::GroupConfig& entry = registry->configEntries[i];
        if (std::memchr(entry.name, '\0', sizeof entry.name) == nullptr)
            zm_fuzz::fail("a configured group name is not terminated");
        if (entry.level > ZMTrace::Level::Full)
            zm_fuzz::fail("a configured level is not a level");
    }
    for (size_t i = 0; i < kGroups; ++i) {
        if (levels[i] > ZMTrace::Level::Full)
            zm_fuzz::fail("a group got a level that is not a level");
    }
    // Both spellings name the same group, so they must agree.
    if (levels[0] != levels[1])
        zm_fuzz::fail("group names matched case-sensitively");
    return 0;
}
