// The runtime's logger variables as zm-host sets them: the user's own settings always win.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "runtime_output.h"
#include "temp_dir.h"

namespace zm_host {
namespace {

// An unset variable gives nullopt, which keeps it distinct from one that is set but empty.
std::optional<std::string> variable(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The 1 makes setenv replace an existing value; nullopt removes the variable, so a case can start
// from a truly unset one.
void set_or_clear(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

TEST(RuntimeOutput, LogFileToTheDataDirectoryAndConsoleQuietUnlessAsked) {
    const zm_test::TempDir scratch;  // direct_runtime_output() makes the data directory below it
    // HOME is saved before it is redirected and put back at the end. The redirection has to come
    // before runtime_log_directory(), whose result must start with the scratch path.
    const std::optional<std::string> home = variable("HOME");
    setenv("HOME", scratch.path().c_str(), 1);
    const std::string data_dir = runtime_log_directory();
    EXPECT_EQ(data_dir.rfind(scratch.path(), 0), 0u) << data_dir;
    EXPECT_NE(data_dir.find(".local/share/Zelmora/"), std::string::npos) << data_dir;
    struct Case {
        std::optional<std::string> logger_path;
        std::optional<std::string> console_level;
        bool verbose;
        std::optional<std::string> expected_path;
        std::optional<std::string> expected_level;
    };
    // With nothing set, the path becomes the data directory, and the console level becomes
    // "critical" only when not verbose. Values already set must survive either way.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, data_dir, "critical"},
        {std::nullopt, std::nullopt, true, data_dir, std::nullopt},
        {"/somewhere", "info", false, "/somewhere", "info"},
        {"NONE", "error", true, "NONE", "error"},
    };
    for (const Case& c : cases) {
        // Both variables are reset for each case, because the "critical" left by the first would
        // look like the user's own setting in the second.
        set_or_clear("HAILORT_LOGGER_PATH", c.logger_path);
        set_or_clear("HAILORT_CONSOLE_LOGGER_LEVEL", c.console_level);
        direct_runtime_output(c.verbose);
        EXPECT_EQ(variable("HAILORT_LOGGER_PATH"), c.expected_path);
        EXPECT_EQ(variable("HAILORT_CONSOLE_LOGGER_LEVEL"), c.expected_level);
    }
    unsetenv("HAILORT_LOGGER_PATH");
    unsetenv("HAILORT_CONSOLE_LOGGER_LEVEL");
    set_or_clear("HOME", home);
}

}  // namespace
}  // namespace zm_host
