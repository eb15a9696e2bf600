// `zm-host doctor` on the runtime stand-in: one finding per check, in order, for every fault and
// service state a deployment meets, with the exit status and the JSON form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "zm_host_process.h"

namespace {

using json = nlohmann::json;

// An inventory of the given devices (JSON objects, joined) and runtime faults.
std::string inventory(const std::string& devices, const std::string& faults = "{}") {
    // Both texts are pasted in unchecked, so faults must be a complete JSON object and devices a
    // comma-separated list without brackets. An empty devices string gives "devices": [], an
    // inventory with no device.
    return R"({"format": "hailort-sim-inventory", "version": 1, "faults": )" + faults +
           R"(, "devices": [)" + devices + "]}";
}

// Neither device names a firmware version, and the passing test expects both to report 4.19.0; the
// case for old firmware sets its own version.
const std::string hailo8 = R"({"id": "0000:01:00.0", "architecture": "HAILO8"})";
const std::string hailo8l = R"({"id": "0000:02:00.0", "architecture": "HAILO8L"})";

// Gives each test its own inventory, HOME and service directory, so findings depend on what the
// test wrote and not on the machine it runs on.
class DoctorTest : public ::testing::Test {
protected:
    // Writes the inventory anew for each call, so one test can go through many setups. The unnamed
    // stream closes the file at the end of its statement, before the child starts. The separate
    // runtime directory gives the child a simulated machine of its own, where no other program
    // holds a device.
    ProgramResult doctor(const std::string& inventory_text, const std::vector<std::string>& args) {
        std::ofstream(m_files.path() + "inventory.json") << inventory_text;
        std::vector<std::string> command = {"doctor"};
        command.insert(command.end(), args.begin(), args.end());
        return run_zm_host(command, {"HOME=" + m_home.path(),
                                     "HAILORT_SIM_CONFIG=" + m_files.path() + "inventory.json",
                                     "HAILORT_SIM_RUNTIME_DIR=" + m_files.path() + "service"});
    }

    zm_test::TempDir m_files;
    zm_test::TempDir m_home;
};

TEST_F(DoctorTest, EveryCheckPassesOnAWorkingSetup) {
    const ProgramResult text = doctor(inventory(hailo8 + "," + hailo8l), {});
    EXPECT_EQ(text.exit_code, 0) << text.out << text.err;
    // Lines whose ending depends on the build or the machine, such as the library's path, are
    // matched by their beginning; the others are given up to the line break.
    for (const char* line :
         {"[ ok ] plug-in: zm-hailo-runtime-agent ", "(the HailoRT stand-in)\n",
          "[ ok ] runtime library: HailoRT 4.19.0 at ",
          "[ ok ] driver: scanning for devices works\n", "[ ok ] devices: 1 HAILO8, 1 HAILO8L\n",
          "[ ok ] firmware: every device has firmware 4.19.0\n",
          "[ ok ] service: ", "[ ok ] access: the devices of 1 HAILO8, 1 HAILO8L can be taken\n",
          "[ ok ] runtime log: hailort.log goes to ", "Every check passed.\n"}) {
        EXPECT_TRUE(contains(text.out, line)) << line << "\n" << text.out;
    }
    EXPECT_EQ(text.err, "");

    const ProgramResult as_json = doctor(inventory(hailo8), {"--json"});
    EXPECT_EQ(as_json.exit_code, 0) << as_json.err;
    const json report = json::parse(as_json.out);
    EXPECT_EQ(report["passed"], true);
    std::vector<std::string> checks;
    for (const json& check : report["checks"]) {
        checks.push_back(check["check"]);
        EXPECT_EQ(check["result"], "pass") << check.dump();
    }
    // Comparing whole vectors fixes the names, the number of checks (8) and their order, which
    // later tests rely on when they pick a check by its index.
    EXPECT_EQ(checks, (std::vector<std::string>{"plug-in", "runtime library", "driver", "devices",
                                                "firmware", "service", "access", "runtime log"}));
}

// Each fault fails its own check with what was found and what to do; the checks that need it
// are skipped, the ones before it still pass.
TEST_F(DoctorTest, EachFaultFailsItsCheckWithAdvice) {
    // This fault belongs to one device, so it sits inside the device object, while scan and
    // service faults are passed as the second argument of inventory().
    const std::string in_use_device =
        R"({"id": "0000:01:00.0", "architecture": "HAILO8", "faults": {"create_vdevice": "HAILO_DEVICE_IN_USE"}})";
    struct Case {
        std::string what;
        std::string inventory;
        std::string failed_line;
        std::string advice;
        std::string first_skipped;  // empty when nothing after it is skipped
    };
    // The cases follow the order of the checks, from driver to access. A fault in reading one
    // device or in its firmware skips nothing, as the empty last field shows, while a driver,
    // device list or service fault names the next check as skipped.
    const Case cases[] = {
        {"no driver", inventory(hailo8, R"({"scan": "HAILO_PCIE_DRIVER_NOT_INSTALLED"})"),
         "[FAIL] driver: the Hailo PCIe driver is not installed "
         "(HAILO_PCIE_DRIVER_NOT_INSTALLED)\n",
         "install the Hailo PCIe driver of HailoRT 4.19.0", "devices"},
        {"driver of another version",
         inventory(
             R"({"id": "0000:01:00.0", "architecture": "HAILO8", "faults": {"open": "HAILO_INVALID_DRIVER_VERSION"}})"),
         "[FAIL] driver: the Hailo PCIe driver is of another version than the runtime library "
         "(4.19.0) (HAILO_INVALID_DRIVER_VERSION)\n",
         "install the Hailo PCIe driver of HailoRT 4.19.0", "devices"},
        {"scan fails otherwise", inventory(hailo8, R"({"scan": "HAILO_TIMEOUT"})"),
         "[FAIL] driver: scanning for devices failed: Failed to scan devices, status = "
         "HAILO_TIMEOUT.\n",
         "zm-host -v devices", "devices"},
        {"no devices", inventory(""), "[FAIL] devices: no Hailo devices found\n", "lspci",
         "firmware"},
        {"a device that cannot be read",
         inventory(
             hailo8 +
             R"(, {"id": "0000:03:00.0", "architecture": "HAILO8", "faults": {"identify": "HAILO_FW_CONTROL_FAILURE"}})"),
         "[FAIL] devices: 1 HAILO8; could not read: Failed to identify device ID 0000:03:00.0, "
         "status = "
         "HAILO_FW_CONTROL_FAILURE.\n",
         "zm-host status", ""},
        {"old firmware",
         inventory(
             R"({"id": "0000:01:00.0", "architecture": "HAILO8", "firmware_version": "4.18.0"})"),
         "[FAIL] firmware: 0000:01:00.0 has 4.18.0, the runtime library is 4.19.0\n",
         "install the firmware of HailoRT 4.19.0", ""},
        {"service not running", inventory(hailo8, R"({"service": "not_running"})"),
         "[FAIL] service: the HailoRT multi-process service is not running (HAILO_RPC_FAILED)\n",
         "sudo systemctl enable --now hailort.service", "access"},
        {"service of another version", inventory(hailo8, R"({"service": "other_version"})"),
         "[FAIL] service: the HailoRT multi-process service runs another version than the runtime "
         "library (4.19.0) (HAILO_INVALID_SERVICE_VERSION)\n",
         "sudo systemctl restart hailort.service", "access"},
        {"library without the service", inventory(hailo8, R"({"service": "unsupported"})"),
         "[FAIL] service: the runtime library was built without the multi-process service "
         "(HAILO_INVALID_OPERATION)\n",
         "built with the service", "access"},
        // On the stand-in, a device is held in its registry, not through /dev/hailo*.
        {"device held by another program", inventory(in_use_device),
         "[FAIL] access: HAILO8: the device is held by another process on this simulated "
         "machine, or by another group of virtual devices (HAILO_DEVICE_IN_USE)\n",
         "give this one a simulated machine of its own: HAILORT_SIM_RUNTIME_DIR=", ""},
        {"every device taken",
         inventory(
             R"({"id": "0000:01:00.0", "architecture": "HAILO8", "faults": {"create_vdevice": "HAILO_OUT_OF_PHYSICAL_DEVICES"}})"),
         "[FAIL] access: HAILO8: every device of the architecture is in use by other processes "
         "on this simulated machine (HAILO_OUT_OF_PHYSICAL_DEVICES)\n",
         "multi-process service", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult r = doctor(c.inventory, {});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        // The plug-in check comes first and none of these faults touches it, so it must pass in
        // every case.
        EXPECT_TRUE(contains(r.out, "[ ok ] plug-in: ")) << r.out;
        const size_t failed = r.out.find(c.failed_line);
        ASSERT_NE(failed, std::string::npos) << r.out;
        const size_t advice = r.out.find("\n       what to do: ", failed);
        // The failed line ends in the line break with which the searched text begins, so the two
        // overlap by one character. A line of 60 characters found at 200 puts the advice at 259.
        // Any other position means that something stands between finding and advice.
        ASSERT_EQ(advice, failed + c.failed_line.size() - 1) << r.out;
        // The search starts at the advice, so the same words in an earlier finding do not count.
        EXPECT_NE(r.out.find(c.advice, advice), std::string::npos) << r.out;
        // A fault may fail one check; those that depend on it must show as skipped, not as failed
        // too.
        EXPECT_EQ(r.out.find("[FAIL]", failed + 1), std::string::npos) << r.out;
        if (!c.first_skipped.empty()) {
            EXPECT_TRUE(contains(r.out, "[skip] " + c.first_skipped + ": ")) << r.out;
        }
        // The total stays at 8 because skipped checks are counted in it, but they do not count as
        // failed.
        EXPECT_TRUE(contains(r.out, "1 of 8 checks failed.\n")) << r.out;
    }

    const ProgramResult as_json =
        doctor(inventory(hailo8, R"({"service": "not_running"})"), {"--json"});
    EXPECT_EQ(as_json.exit_code, 1);
    const json report = json::parse(as_json.out);
    EXPECT_EQ(report["passed"], false);
    // Counting from 0, service is the sixth check and access the seventh, so entry 6 below is the
    // one that needs the service and is skipped.
    EXPECT_EQ(report["checks"][5]["check"], "service");
    EXPECT_EQ(report["checks"][5]["result"], "fail");
    EXPECT_EQ(report["checks"][5]["advice"],
              "start it: sudo systemctl enable --now hailort.service");
    EXPECT_EQ(report["checks"][6]["result"], "skipped");
}

TEST_F(DoctorTest, APlugInThatDoesNotLoadFailsTheFirstCheck) {
    // The inventory doubles as the plug-in file: it exists and can be read, but is not ELF, so the
    // check fails on its content and not on a missing path.
    std::ofstream(m_files.path() + "inventory.json") << inventory(hailo8);
    const ProgramResult r = run_zm_host({"doctor", "--plugin", m_files.path() + "inventory.json"},
                                        {"HOME=" + m_home.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "[FAIL] plug-in: cannot read " + m_files.path() +
                                    "inventory.json: it is no 64-bit ELF file\n"))
        << r.out;
    // The next check must give its reason for being skipped, which sends the reader back to the
    // plug-in.
    EXPECT_TRUE(contains(r.out, "[skip] runtime library: the plug-in must load first\n")) << r.out;
}

// The last finding says where the runtime's log file goes: the data directory, what the user
// set, or no log file at all when the data directory cannot be made or trusted, which fails the
// check (the plug-in's own log and trace files are missing then too) and, with -v, is said once
// on stderr.
TEST_F(DoctorTest, TheRuntimeLogFindingSaysWhereTheLogGoes) {
    std::ofstream(m_files.path() + "inventory.json") << inventory(hailo8);
    // A regular file in the place of a parent directory: creating a_file/home below it fails with
    // "Not a directory".
    std::ofstream(m_files.path() + "a_file") << "x";
    const std::string open_home = m_files.path() + "open";
    std::filesystem::create_directory(open_home);
    // Set in a separate step because the mode of a newly created directory is cut down by the
    // umask. With all permissions, other users can write to it, which makes it unfit as a data
    // directory.
    std::filesystem::permissions(open_home, std::filesystem::perms::all);
    const std::string unmakeable = m_files.path() + "a_file/home";
    struct Case {
        std::string what;
        std::vector<std::string> env;
        std::string line;
        std::string advice;  // empty for a check that passes
    };
    const std::string refused =
        "[FAIL] runtime log: the runtime writes no log file: no safe data directory: ";
    // The last two cases keep the HOME that fails in the second one. They pass because
    // HAILORT_LOGGER_PATH settles where the log goes, so the data directory no longer decides the
    // result.
    const Case cases[] = {
        {"the data directory",
         {"HOME=" + m_home.path()},
         "[ ok ] runtime log: hailort.log goes to " + m_home.path() + ".local/share/Zelmora/\n",
         ""},
        {"a home others can write",
         {"HOME=" + open_home},
         refused + open_home + ": Permission denied\n",
         "make " + open_home + " a directory of yours that no other user can write"},
        {"a home that cannot be made",
         {"HOME=" + unmakeable},
         refused + m_files.path() + "a_file: Not a directory\n",
         "make " + m_files.path() + "a_file "},
        {"the user's directory",
         {"HOME=" + open_home, "HAILORT_LOGGER_PATH=/var/log/hailo"},
         "[ ok ] runtime log: hailort.log goes to /var/log/hailo (HAILORT_LOGGER_PATH)\n",
         ""},
        {"the user's choice of none",
         {"HOME=" + open_home, "HAILORT_LOGGER_PATH=NONE"},
         "[ ok ] runtime log: the runtime writes no log file (HAILORT_LOGGER_PATH)\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case is const and holds just the variables that differ, so a copy takes the two that
        // all cases share.
        std::vector<std::string> env = c.env;
        env.push_back("HAILORT_SIM_CONFIG=" + m_files.path() + "inventory.json");
        env.push_back("HAILORT_SIM_RUNTIME_DIR=" + m_files.path() + "service");
        const ProgramResult quiet = run_zm_host({"doctor"}, env);
        // An empty advice marks a case that passes, so the same field also gives the expected
        // status.
        EXPECT_EQ(quiet.exit_code, c.advice.empty() ? 0 : 1) << quiet.out << quiet.err;
        EXPECT_TRUE(contains(quiet.out, c.line)) << quiet.out;
        // Without -v the finding appears in the report alone, and standard error stays empty even
        // when the check fails.
        EXPECT_EQ(quiet.err, "");
        if (!c.advice.empty()) {
            // The line ends with its line break, so joining the two texts requires the advice to
            // stand directly below the finding.
            EXPECT_TRUE(contains(quiet.out, c.line + "       what to do: " + c.advice))
                << quiet.out;
            const ProgramResult verbose = run_zm_host({"-v", "doctor"}, env);
            const std::string said =
                "zm-host: the runtime writes no log file: no safe data directory: ";
            // Found at position 0, the message is the first thing on standard error; the search
            // from 1 then shows that it is not said again.
            EXPECT_EQ(verbose.err.find(said), 0u) << verbose.err;
            EXPECT_EQ(verbose.err.find(said, 1), std::string::npos) << verbose.err;
        }
    }
}

}  // namespace
