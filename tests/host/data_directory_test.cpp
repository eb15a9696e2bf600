// zm-host looks for the runtime's log and the traces where the plug-in puts them: its data
// directory follows the plug-in's rule for every kind of HOME.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "data_directory.h"
#include "temp_dir.h"
#include "zm_file_helpers.h"

namespace zm_host {
namespace {

TEST(DataDirectory, FollowsThePlugInsRuleForEveryHome) {
    const zm_test::TempDir scratch;
    const zm_test::ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::string fallback = scratch.path() + "Zelmora-" + std::to_string(geteuid()) + "/";
    struct Case {
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {scratch.path() + "home", scratch.path() + "home/.local/share/Zelmora/"},
        {"", fallback},
        {"relative/home", fallback},
        {".", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home ? "HOME=" + *c.home : "HOME unset");
        const zm_test::ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
        EXPECT_EQ(user_data_directory(), c.expected);
        EXPECT_EQ(user_data_directory(), ZM::FileHelper::appdata_zm_dir());
    }

    // Unset, the password entry's home: the plug-in's directory there is left uncreated.
    const zm_test::ScopedEnv no_home("HOME", nullptr);
    const struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string pw_home = entry->pw_dir;
    EXPECT_EQ(user_data_directory(),
              (pw_home.back() == '/' ? pw_home : pw_home + "/") + ".local/share/Zelmora/");
}

}  // namespace
}  // namespace zm_host
