// The runtime's logger variables as zm-host sets them: the user's own settings always win, and
// the log file goes only to a data directory no other user can steer.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime_output.h"
#include "temp_dir.h"

namespace zm_host {
namespace {

namespace fs = std::filesystem;

// Checks what direct_runtime_output leaves in the process environment and what runtime_log then
// says about it. Both tests share one pattern: set HOME, TMPDIR and the logger variables, make the
// call, then read the variables back through the helpers here. Since the call writes to the same
// variables it reads, every table row has to reset them first. An unset variable comes back as
// nullopt, which keeps it apart from an empty one.
std::optional<std::string> variable(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void set_or_clear(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

// The logger variables of this test process, put back at the end.
class RuntimeOutputTest : public ::testing::Test {
protected:
    // The fixture's ScopedEnv members cover HOME and TMPDIR only, so the two logger variables are
    // cleared here, or the next test would find them set.
    void TearDown() override {
        unsetenv("HAILORT_LOGGER_PATH");
        unsetenv("HAILORT_CONSOLE_LOGGER_LEVEL");
    }

    // Must stay the first member: members are initialised in declaration order, and m_home takes
    // its value from this path.
    zm_test::TempDir m_scratch;
    zm_test::ScopedEnv m_home{"HOME", m_scratch.path().c_str()};
    zm_test::ScopedEnv m_tmpdir{"TMPDIR", nullptr};
};

TEST_F(RuntimeOutputTest, TheUsersSettingsWinAndTheConsoleIsQuietUnlessAsked) {
    const std::string data_dir = m_scratch.path() + ".local/share/Zelmora/";
    struct Case {
        std::optional<std::string> logger_path;
        std::optional<std::string> console_level;
        bool verbose;
        std::optional<std::string> expected_path;
        std::optional<std::string> expected_level;
    };
    // With nothing set, a quiet run gets level "critical" and a verbose one leaves the level
    // unset. The last two rows show that a level already set survives either value of verbose, and
    // that "NONE" counts as a path the user chose.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, data_dir, "critical"},
        {std::nullopt, std::nullopt, true, data_dir, std::nullopt},
        {"/somewhere", "info", false, "/somewhere", "info"},
        {"NONE", "error", true, "NONE", "error"},
    };
    for (const Case& c : cases) {
        // Without this reset, the path written for the first row would look like the user's own
        // setting in the second, and set_by_user would be true there.
        set_or_clear("HAILORT_LOGGER_PATH", c.logger_path);
        set_or_clear("HAILORT_CONSOLE_LOGGER_LEVEL", c.console_level);
        direct_runtime_output(c.verbose);
        EXPECT_EQ(variable("HAILORT_LOGGER_PATH"), c.expected_path);
        EXPECT_EQ(variable("HAILORT_CONSOLE_LOGGER_LEVEL"), c.expected_level);
        EXPECT_EQ(runtime_log().set_by_user, c.logger_path.has_value());
    }
}

// The runtime makes a missing log directory itself and follows a link at hailort.log, so a
// directory another user can write, or one that is not what it seems, gets no log file at all.
// The directories zm-host makes are the user's alone (0700), whatever the umask.
TEST_F(RuntimeOutputTest, TheLogGoesOnlyToADirectoryNoOtherUserCanSteer) {
    const std::string root = m_scratch.path();
    const std::string uid = std::to_string(geteuid());
    const auto make = [](const std::string& path, mode_t mode) {
        fs::create_directories(path);
        // The chmod gives the exact mode, sticky bit included, whatever the umask. It reaches only
        // the last directory of the path; parents created on the way keep the default mode. A
        // failed assertion leaves just this lambda, not the test.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    struct Case {
        const char* what;
        std::string home;
        std::string tmpdir;
        // Run inside the loop rather than while the table is built, so the files are created under
        // the umask set there.
        std::function<void()> plant;
        std::string expected;  // the directory, or "NONE"
        bool needs_root;
        std::vector<std::string> made;  // directories zm-host made, which must be 0700
    };
    const Case cases[] = {
        {"a fresh home",
         root + "fresh",
         "",
         [] {},
         root + "fresh/.local/share/Zelmora/",
         false,
         {root + "fresh", root + "fresh/.local", root + "fresh/.local/share",
          root + "fresh/.local/share/Zelmora"}},
        {"a home others can write",
         root + "open",
         "",
         [&] { make(root + "open", 0777); },
         "NONE",
         false,
         {}},
        {"a data directory others can write, with a hailort.log link",
         root + "planted",
         "",
         [&] {
             make(root + "planted/.local/share/Zelmora", 0777);
             // The target does not exist, so a write through the link would create victim.txt,
             // which the loop looks for after each row.
             fs::create_symlink(root + "victim.txt",
                                root + "planted/.local/share/Zelmora/hailort.log");
         },
         "NONE",
         false,
         {}},
        {"a home that is a file",
         root + "file",
         "",
         [&] { std::ofstream(root + "file") << "x"; },
         "NONE",
         false,
         {}},
        {"no absolute home, a fresh fallback",
         "relative/home",
         root + "tmp1",
         [&] { make(root + "tmp1", 01777); },
         root + "tmp1/Zelmora-" + uid + "/",
         false,
         {root + "tmp1/Zelmora-" + uid}},
        {"no absolute home, a fallback others can write",
         "",
         root + "tmp2",
         [&] {
             // Same parent mode as in the accepted tmp1 row, so the refusal comes from the 0777
             // directory inside it.
             make(root + "tmp2", 01777);
             make(root + "tmp2/Zelmora-" + uid, 0777);
         },
         "NONE",
         false,
         {}},
        {"no absolute home, a fallback that is a link",
         ".",
         root + "tmp3",
         [&] {
             make(root + "tmp3", 01777);
             // The target is private to the user, which leaves the link itself as the reason for
             // refusal.
             make(root + "elsewhere", 0700);
             fs::create_directory_symlink(root + "elsewhere", root + "tmp3/Zelmora-" + uid);
         },
         "NONE",
         false,
         {}},
        {"a home of another user's",
         root + "theirs",
         "",
         [&] {
             make(root + "theirs", 0755);
             // Mode 0755 gives others no write access, so ownership alone decides this row.
             ASSERT_EQ(::chown((root + "theirs").c_str(), 61002, 61002), 0);
         },
         "NONE",
         true,
         {}},
    };
    // With no umask to mask bits off, a directory comes out as 0700 only if zm-host asks for that
    // mode itself.
    const mode_t umask_before = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            continue;  // only root can give a directory to another user
        }
        c.plant();
        setenv("HOME", c.home.c_str(), 1);
        set_or_clear("TMPDIR", c.tmpdir.empty() ? std::nullopt : std::optional(c.tmpdir));
        // A path left by the previous row would be taken for the user's choice and kept.
        unsetenv("HAILORT_LOGGER_PATH");
        direct_runtime_output(/*verbose=*/false);
        EXPECT_EQ(variable("HAILORT_LOGGER_PATH"), c.expected);
        EXPECT_EQ(runtime_log().refusal.empty(), c.expected != "NONE") << runtime_log().refusal;
        for (const std::string& made : c.made) {
            // symlink_status does not follow links, and the comparison is exact: one extra bit, as
            // in 0710, fails it.
            EXPECT_EQ(fs::symlink_status(made).permissions(), fs::perms::owner_all) << made;
        }
        EXPECT_FALSE(fs::exists(root + "victim.txt"));
    }
    ::umask(umask_before);
}

}  // namespace
}  // namespace zm_host
