// zm-host as its users run it: a child process per command, on the runtime stand-in, checked by
// exit status, the key lines of its output and JSON that parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "run_program.h"
#include "zm_host_process.h"
#include "temp_dir.h"
#include "zm_version.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs zm-host as a child process and compares its exit status, standard output and standard error
// with expected text or parsed JSON. The fixture writes an inventory of simulated devices and a
// model description into one temporary directory, uses a second one as HOME, and passes both to
// the child through its environment. A test therefore changes the simulated machine by rewriting
// inventory.json before its next run. Several tests walk a table of argument lists with the status
// and message each must give. The export test chains commands instead: a run leaves a trace below
// HOME, and trace-export turns that file into a timeline.
size_t line_count(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so a child started next reads the whole text. An existing file is truncated, which is how tests
// replace the inventory that SetUp wrote.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Two Hailo-8 and one Hailo-8L, and a small classifier: one 8x8x3 image in, ten scores out.
class ZmHostTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture and calls this before each test, so an inventory rewritten
    // by one test does not reach the next.
    void SetUp() override {
        // The order of the devices matters: the HAILO8L sits between the two HAILO8, so the status
        // test can tell an index into the whole inventory (0 and 2 for HAILO8) from one counted
        // per architecture (0 and 1).
        write_file(m_files.path() + "inventory.json", R"({
            "format": "hailort-sim-inventory", "version": 1,
            "devices": [
                {"id": "0000:01:00.0", "architecture": "HAILO8", "serial_number": "SN-A", "firmware_version": "4.19.0"},
                {"id": "0000:02:00.0", "architecture": "HAILO8L", "board_name": "Hailo-8L"},
                {"id": "0000:03:00.0", "architecture": "HAILO8", "serial_number": "SN-B", "firmware_version": "4.19.0"}
            ]})");
        // One input frame is 8 x 8 x 3 = 192 bytes of UINT8, the size the short input file is
        // later measured against. The names, the scale and the ten features come back word for
        // word in the expectations of the run tests.
        write_file(model(), R"({
            "format": "hailort-sim-model", "version": 1, "network_group": "tiny", "device_time_us": 50,
            "inputs": [{"name": "tiny/input_layer1", "format": {"type": "UINT8", "order": "NHWC"},
                        "shape": {"height": 8, "width": 8, "features": 3}}],
            "outputs": [{"name": "tiny/fc1", "format": {"type": "UINT8", "order": "NC"},
                         "shape": {"height": 1, "width": 1, "features": 10},
                         "quant_info": {"qp_zp": 0, "qp_scale": 0.00390625}}]})");
    }

    // Both variables point into this test's own directories, so the devices come from the test's
    // inventory and traces land below m_home. The joins add no slash, so they count on path()
    // ending in one.
    ProgramResult zm_host(const std::vector<std::string>& args) {
        return run_zm_host(args, {"HOME=" + m_home.path(),
                                  "HAILORT_SIM_CONFIG=" + m_files.path() + "inventory.json"});
    }

    std::string model() const { return m_files.path() + "tiny.hmodel.json"; }
    // The directory below this test's HOME where a traced run leaves its files; the export test
    // searches it.
    std::string traces_dir() const { return zm_test::traces_dir(m_home.path()); }

    // Holds the files a test names on the command line; m_home is kept apart and serves as HOME,
    // so what the program writes there does not mix with them.
    zm_test::TempDir m_files;
    zm_test::TempDir m_home;
};

// Every case must exit with 2 and put both its message and a mention of --help on standard error.
TEST_F(ZmHostTest, UsageErrorsExitTwoWithAHint) {
    struct Case {
        std::vector<std::string> args;
        // Looked for anywhere in standard error, so a fragment such as "HAILO9 not in" is enough
        // where the rest of the text does not matter.
        std::string message;
    };
    // The numeric cases sit just outside the accepted ranges: 0 and 100000001 for 1 to 100000000
    // frames, 1025 for 1 to 1024 threads. The 23-digit frame count does not fit a 64-bit integer
    // and must still be echoed as typed. The --from and --to cases name the model file because it
    // exists, which leaves the bad number as the thing to refuse.
    const Case cases[] = {
        {{},
         "zm-host: a subcommand is required; the subcommands are devices, status, info, "
         "run, trace-export, trace-stats, doctor\nUsage: zm-host [OPTIONS] SUBCOMMAND\n"},
        {{"--versoin"}, "zm-host: unknown option '--versoin'; the nearest is '--version'\n"},
        {{"run", model(), "--frame", "10"},
         "zm-host: unknown option '--frame'; the nearest is '--frames'\n"
         "Usage: zm-host run [OPTIONS] MODEL\nRun 'zm-host run --help' for more information.\n"},
        {{"devices", "--jsn"}, "zm-host: unknown option '--jsn'; the nearest is '--json'\n"},
        {{"status", "HAILO8", "--plugn", "x.so"},
         "zm-host: unknown option '--plugn'; the nearest is '--plugin'\n"},
        {{"frobnicate"},
         "zm-host: unknown subcommand 'frobnicate'; the subcommands are devices, status, info, "
         "run, trace-export, trace-stats, doctor\n"},
        {{"--plugin", "x.so", "stauts", "HAILO8"},
         "zm-host: unknown subcommand 'stauts'; the nearest is 'status'\n"},
        {{"trace", "t.txt"},
         "zm-host: unknown subcommand 'trace'; the nearest is 'trace-export'\n"},
        {{"help"}, "zm-host: unknown subcommand 'help'; did you mean the option '--help'?\n"},
        {{"version"},
         "zm-host: unknown subcommand 'version'; did you mean the option '--version'?\n"},
        {{"--bogus"}, "zm-host: unknown option '--bogus'\n"},
        {{"--plugin=x.so", "--bogus=1"}, "zm-host: unknown option '--bogus'\n"},
        {{"status", "HAILO9"}, "HAILO9 not in"},
        {{"info"}, "zm-host: MODEL is required\nUsage: zm-host info [OPTIONS] MODEL\n"},
        {{"--json", "devices"},
         "zm-host: option '--json' belongs after the subcommand: zm-host devices --json\n"},
        {{"trace-stats", "--jsn"}, "zm-host: unknown option '--jsn'; the nearest is '--json'\n"},
        {{"trace-export", model(), "--from", "abc"},
         "zm-host: --from: expected seconds, a number of 0 or more such as 2.5, got 'abc'\n"},
        {{"trace-export", model(), "--to", "-1"}, "got '-1'\n"},
        {{"run", "/no/such/model.json"}, "File does not exist: /no/such/model.json"},
        {{"run", model(), "--frames", "0"},
         "--frames: expected a whole number from 1 to 100000000, got '0'"},
        {{"run", model(), "--frames", "100000001"},
         "--frames: expected a whole number from 1 to 100000000, got '100000001'"},
        {{"run", model(), "--frames", "ten"},
         "--frames: expected a whole number from 1 to 100000000, got 'ten'"},
        {{"run", model(), "--frames", "99999999999999999999999"}, "got '99999999999999999999999'"},
        {{"run", model(), "--threads", "-1"},
         "--threads: expected a whole number from 1 to 1024, got '-1'"},
        {{"run", model(), "--threads", "1025"},
         "--threads: expected a whole number from 1 to 1024, got '1025'"},
        {{"run", model(), "--device", "HAILO9"}, "HAILO9 not in"},
        {{"run", model(), "--input-type", "complex64"}, "unknown element type 'complex64'"},
        {{"run", model(), "--input-shape", "1,8,8,3", "--input-shape", "1,2"},
         "the model has 1 input(s), but 2"},
        {{"trace-export", "/no/such/trace.txt"}, "File does not exist"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = zm_host(c.args);
        // The first case has no arguments, and args[0] and back() are undefined on an empty
        // vector, so it gets a fixed label.
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0] + " ... " + c.args.back());
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "--help")) << r.err;
    }
    // Help that was asked for is no error: it exits with 0 and goes to standard output, while the
    // hints above are expected on standard error.
    const ProgramResult help = zm_host({"run", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(contains(help.out, "--input-shape")) << help.out;
}

// The same mistake gets the same status whichever subcommand makes it: 2 for the command line,
// 1 for what fails while carrying it out.
TEST_F(ZmHostTest, TheSameMistakeExitsAlikeInEverySubcommand) {
    // Used by the last loop of this test, which needs a path that exists but is a directory.
    fs::create_directories(m_files.path() + "a_directory");
    // One record is enough for trace-export to accept the file, so the mistake added later is what
    // makes the command fail.
    write_file(m_files.path() + "trace.txt",
               "[1704362400.123498.2 :       0.0] AA [3] - HailoRuntimeAgent::note\n");
    // Each command is complete and would succeed as it stands, so a failure in the loop below
    // comes from the arguments appended to it.
    const std::vector<std::vector<std::string>> subcommands = {
        {"devices"},
        {"status", "HAILO8"},
        {"run", model(), "--frames", "2"},
        {"trace-export", m_files.path() + "trace.txt"}};
    struct Mistake {
        std::string what;
        std::vector<std::string> extra_args;
        int exit_code;
        std::string message;
        bool loads_plugin_only = false;  // trace-export does not load the plug-in
    };
    const Mistake mistakes[] = {
        {"unknown option",
         {"--frobnicate"},
         2,
         "zm-host: unknown option '--frobnicate'\nUsage: zm-host "},
        {"extra argument", {"extra"}, 2, "zm-host: unexpected argument 'extra'\nUsage: zm-host "},
        {"plug-in missing",
         {"--plugin", "/no/such/libplugin.so"},
         1,
         "zm-host: cannot load plug-in: /no/such/libplugin.so",
         true},
    };
    for (const Mistake& mistake : mistakes) {
        for (const std::vector<std::string>& subcommand : subcommands) {
            // Three mistakes by four subcommands make 12 pairs; this drops one of them and leaves
            // 11 runs.
            if (mistake.loads_plugin_only && subcommand[0] == "trace-export") {
                continue;
            }
            // A copy, because appending to the shared entry would carry one mistake's arguments
            // into the next round.
            std::vector<std::string> args = subcommand;
            args.insert(args.end(), mistake.extra_args.begin(), mistake.extra_args.end());
            const ProgramResult r = zm_host(args);
            SCOPED_TRACE(mistake.what + " in " + subcommand[0]);
            EXPECT_EQ(r.exit_code, mistake.exit_code) << r.err;
            EXPECT_TRUE(contains(r.err, mistake.message)) << r.err;
        }
    }
    // A file that is no regular file is refused at once instead of blocking (a FIFO) or being
    // read without end (a device).
    const std::string fifo = m_files.path() + "fifo";
    // No process opens the writing end, so a plain blocking open for reading would wait. The
    // assertion ends the test here if the FIFO cannot be made, since the checks below would then
    // meet a missing file and a different error.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        // The elements are turned into std::string so that the == below compares text; on two
        // const char* it would compare addresses.
        for (const std::string subcommand : {"run", "trace-export"}) {
            const ProgramResult r = zm_host({subcommand, file});
            const std::string what = subcommand == "run" ? "model file " : "trace file ";
            EXPECT_EQ(r.exit_code, 1) << subcommand << " " << file;
            // The whole of standard error is compared: one line and no usage hint, because this is
            // a failure with status 1 and not a command line mistake.
            EXPECT_EQ(r.err, "zm-host: " + what + file + " is not a regular file\n");
        }
        // The model is a good one here, so the refusal must come from the check on the --input
        // file, the third way a file reaches the program.
        const ProgramResult input = zm_host({"run", model(), "--input", file});
        EXPECT_EQ(input.exit_code, 1) << file;
        EXPECT_EQ(input.err, "zm-host: input file " + file + " is not a regular file\n");
    }
    // A file argument that names a directory is a usage error for both subcommands that take one.
    for (const char* subcommand : {"run", "trace-export"}) {
        // A directory counts as a command line mistake and gives 2, unlike the FIFO and the device
        // above, which give 1.
        const ProgramResult r = zm_host({subcommand, m_files.path() + "a_directory"});
        EXPECT_EQ(r.exit_code, 2) << subcommand << ": " << r.err;
    }
}

// Standard output that cannot be written (here a full device) fails every subcommand with the
// system's reason instead of exiting 0 with the output lost.
TEST_F(ZmHostTest, AFailedWriteSaysWhy) {
    write_file(m_files.path() + "trace.txt",
               "[1704362400.123498.2 :       0.0] AA [3] - HailoRuntimeAgent::note\n");
    const std::vector<std::vector<std::string>> commands = {
        {"devices"},
        {"status", "HAILO8", "--json"},
        {"run", model(), "--frames", "2"},
        {"trace-export", m_files.path() + "trace.txt"}};
    for (const std::vector<std::string>& command : commands) {
        // The program's path comes first because this test calls run_program directly, not through
        // zm_host(), to choose where the child's output goes.
        std::vector<std::string> arguments = {ZM_HOST_PATH};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const std::string err_path = m_files.path() + "err";
        // The last argument sends standard output to /dev/full, where writes fail with ENOSPC,
        // whose system text is the "No space left on device" expected below. Standard error goes
        // to a file, so the message can still be read after the child has ended.
        const int status = zm_test::run_program(
            arguments,
            {"HOME=" + m_home.path(), "HAILORT_SIM_CONFIG=" + m_files.path() + "inventory.json"},
            std::chrono::seconds(60), {"/dev/full", err_path});
        const std::string err = zm_test::read_file(err_path);
        EXPECT_EQ(status, 1) << command[0] << ": " << err;
        EXPECT_TRUE(contains(err, "zm-host: cannot write standard output: No space left on device"))
            << err;
    }
}

TEST_F(ZmHostTest, HelpNamesTheEnvironmentTheTraceSettingsAndTheExamples) {
    const ProgramResult version = zm_host({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The expected line is built from the version macro, so a new version needs no edit here.
    EXPECT_EQ(version.out, std::string("zm-host ") + ZM_VERSION_STRING + "\n");

    const ProgramResult help = zm_host({"--help"});
    ASSERT_EQ(help.exit_code, 0);
    // A part that begins with a line break must start a line of the help text, which tells a real
    // section heading from the same words inside a sentence. The examples path may stand anywhere.
    for (const char* part :
         {"\nEnvironment:\n  HAILORT_SIM_CONFIG", "\n  HAILORT_SIM_RUNTIME_DIR", "\n  HOME, TMPDIR",
          "\nFiles:\n  ~/.local/share/Zelmora/traces/zm_trace.ini", "share/zm-host/examples/",
          "\nExit status:\n  0 success; 1 failure", "\nExamples:\n  zm-host status"}) {
        EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;
    }
    // A subcommand's help does not repeat the common sections; it must point to the main help for
    // them.
    const ProgramResult run_help = zm_host({"run", "--help"});
    EXPECT_TRUE(contains(run_help.out,
                         "\nEnvironment, files, exit status and examples: zm-host "
                         "--help\n"))
        << run_help.out;
}

TEST_F(ZmHostTest, BrokenPluginPathGivesOneLine) {
    struct Case {
        std::string plugin;
        std::string message;
    };
    // The cases get one step further each time: no such file, a file that is no ELF object, then a
    // real library that loads but lacks the entry point. The last two are bare names. The loader's
    // own search could find libm.so.6, so its failure with "./" in front shows that the name was
    // taken as a path.
    const Case cases[] = {
        {"/no/such/libplugin.so",
         "cannot load plug-in: /no/such/libplugin.so: cannot open shared object file"},
        {m_files.path() + "inventory.json", "cannot load plug-in: "},
        {"/lib/x86_64-linux-gnu/libm.so.6",
         "cannot use plug-in /lib/x86_64-linux-gnu/libm.so.6: it has no entry point "
         "createRuntimeAgent"},
        // A name without a slash is a file here, not a name for the loader to search for.
        {"zm_host_cli_not_a_plugin.txt",
         "cannot load plug-in: ./zm_host_cli_not_a_plugin.txt: invalid ELF header"},
        {"libm.so.6", "cannot load plug-in: ./libm.so.6: cannot open shared object file"},
    };
    // Written to the working directory and not to m_files, because the bare name in the case above
    // is resolved there. The text is longer than an ELF header, so the loader reports an invalid
    // header rather than a file too short to read.
    write_file(
        "zm_host_cli_not_a_plugin.txt",
        "# A README, not a plug-in: long enough for the loader to read an ELF header's worth "
        "of it and find no ELF header.\n");
    for (const Case& c : cases) {
        // Each plug-in is tried with the option before the subcommand and after it, since both
        // places are accepted and must report alike.
        for (const auto& args :
             {std::vector<std::string>{"--plugin", c.plugin, "devices"},
              std::vector<std::string>{"status", "HAILO8", "--plugin", c.plugin}}) {
            const ProgramResult r = zm_host(args);
            EXPECT_EQ(r.exit_code, 1) << c.plugin;
            // rfind with position 0 can match at the very start alone, so this is a test for a
            // prefix. Together with the single line break below it leaves no room for a second
            // message.
            EXPECT_EQ(r.err.rfind("zm-host: " + c.message, 0), 0u) << r.err;
            EXPECT_EQ(line_count(r.err), 1u) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // This file lies outside the temporary directories, so it has to be removed by hand.
    fs::remove("zm_host_cli_not_a_plugin.txt");
}

// The common runtime failures get their cause and advice after the plug-in's own report.
TEST_F(ZmHostTest, CommonRuntimeFailuresGetCauseAndAdvice) {
    // Replaces the inventory from SetUp. Both faults are set at once, and all three commands must
    // report the scan failure, including run, which would otherwise meet the stopped service.
    write_file(m_files.path() + "inventory.json",
               R"({"format": "hailort-sim-inventory", "version": 1,
                   "faults": {"scan": "HAILO_PCIE_DRIVER_NOT_INSTALLED", "service": "not_running"},
                   "devices": [{"id": "0000:01:00.0", "architecture": "HAILO8"}]})");
    // The first list spells out its type, from which the loop deduces its element type; the two
    // plain braced lists are then converted to it.
    for (const auto& args : {std::vector<std::string>{"devices"},
                             {"status", "HAILO8"},
                             {"run", model(), "--frames", "2"}}) {
        const ProgramResult r = zm_host(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_TRUE(contains(r.err,
                             "HailoRT Runtime Agent: Failed to scan devices, status = "
                             "HAILO_PCIE_DRIVER_NOT_INSTALLED.\n"))
            << r.err;
        // The leading line break requires the explanation to start a line of its own after earlier
        // output, and the advice must follow the cause directly.
        EXPECT_TRUE(contains(r.err,
                             "\nzm-host: the Hailo PCIe driver is not installed "
                             "(HAILO_PCIE_DRIVER_NOT_INSTALLED)\nzm-host: what to do: "
                             "install the Hailo PCIe driver of HailoRT 4.19.0"))
            << r.err;
    }
    // Without the scan fault the run gets past finding devices and meets the service fault, which
    // the first inventory also had but which stayed hidden behind the driver.
    write_file(m_files.path() + "inventory.json",
               R"({"format": "hailort-sim-inventory", "version": 1,
                   "faults": {"service": "not_running"},
                   "devices": [{"id": "0000:01:00.0", "architecture": "HAILO8"}]})");
    const ProgramResult run = zm_host({"run", model(), "--frames", "2"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err,
                         "zm-host: the HailoRT multi-process service is not running "
                         "(HAILO_RPC_FAILED)\nzm-host: what to do: start it"))
        << run.err;
}

TEST_F(ZmHostTest, DevicesCountsEachArchitecture) {
    const ProgramResult table = zm_host({"devices"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "Runtime  Architecture  Devices\n")) << table.out;
    // The count and line break are part of the text, so the row for HAILO8L cannot stand in for
    // this one. The 2 and the 1 below are the devices listed in SetUp.
    EXPECT_TRUE(contains(table.out, "HAILORT  HAILO8              2\n")) << table.out;
    EXPECT_TRUE(contains(table.out, "HAILORT  HAILO8L             1\n")) << table.out;

    const ProgramResult as_json = zm_host({"devices", "--json"});
    ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
    // Both sides are parsed before comparing, so spacing and the order of keys do not matter, but
    // the order of the two array entries does.
    EXPECT_EQ(json::parse(as_json.out), json::parse(R"([
        {"runtime": "HAILORT", "architecture": "HAILO8", "devices": 2},
        {"runtime": "HAILORT", "architecture": "HAILO8L", "devices": 1}])"));
}

TEST_F(ZmHostTest, StatusListsTheDevicesOfOneArchitecture) {
    // The lower-case spelling is deliberate input: the architecture name must be accepted in any
    // such form, not just in capitals as in the other calls.
    const ProgramResult table = zm_host({"status", "hailo8"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "Index  ID            Board")) << table.out;
    EXPECT_TRUE(contains(table.out, "    0  0000:01:00.0")) << table.out;
    EXPECT_TRUE(contains(table.out, "    2  0000:03:00.0")) << table.out;
    // The HAILO8L device must stay out, although its architecture name begins with the one asked
    // for.
    EXPECT_FALSE(contains(table.out, "0000:02:00.0")) << table.out;

    const ProgramResult as_json = zm_host({"status", "HAILO8L", "--json"});
    ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
    const json devices = json::parse(as_json.out);
    ASSERT_EQ(devices.size(), 1u);
    // The index is the position among all devices of the inventory; counted within HAILO8L alone
    // it would be 0.
    EXPECT_EQ(devices[0]["@Index"], 1);
    EXPECT_EQ(devices[0]["ID"], "0000:02:00.0");
    EXPECT_EQ(devices[0]["Board Name"], "Hailo-8L");

    // A known architecture with no device attached is a valid answer with status 0, whereas the
    // unknown name HAILO9 is a usage error with status 2.
    const ProgramResult none = zm_host({"status", "HAILO15H"});
    EXPECT_EQ(none.exit_code, 0);
    EXPECT_EQ(none.out, "No HAILO15H devices attached.\n");

    // Control characters in the runtime's texts reach the terminal escaped; JSON keeps them.
    write_file(m_files.path() + "inventory.json",
               R"({"format": "hailort-sim-inventory", "version": 1, "devices": [
        {"id": "0000:05:00.0", "architecture": "HAILO8", "product_name": "Bad\u001b[31mRED"}]})");
    const ProgramResult escaped = zm_host({"status", "HAILO8"});
    ASSERT_EQ(escaped.exit_code, 0) << escaped.err;
    EXPECT_TRUE(contains(escaped.out, "Bad\\x1B[31mRED")) << escaped.out;
    EXPECT_FALSE(contains(escaped.out, "\x1b")) << escaped.out;
    const ProgramResult raw = zm_host({"status", "HAILO8", "--json"});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    // After parsing, the JSON form must give back the original byte, so a program that reads it
    // gets the text unchanged.
    EXPECT_EQ(json::parse(raw.out)[0]["Product Name"], "Bad\x1b[31mRED");
}

TEST_F(ZmHostTest, RunSummarisesFramesLatencyAndOutputs) {
    const ProgramResult text = zm_host({"run", model(), "--frames", "40", "--threads", "4"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");  // no progress bar when stderr is no terminal
    // Throughput and latency vary from run to run, so just their labels are matched. The output's
    // shape of 1 x 1 x 10 is printed with a further 1 in front.
    for (const char* line : {"Device:      HAILO8\n", "Frames:      40 over 4 threads\n",
                             "Throughput:  ", "Latency:     p50 ",
                             "tiny/fc1  ZM_UINT8  [1, 1, 1, 10]  scale 0.00390625, zero point 0",
                             "Top 5 classes of tiny/fc1:"}) {
        EXPECT_TRUE(contains(text.out, line)) << line << "\n" << text.out;
    }

    const ProgramResult as_json =
        zm_host({"run", model(), "--frames", "12", "--threads", "2", "--json"});
    ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
    const json summary = json::parse(as_json.out);
    EXPECT_EQ(summary["frames"], 12);
    EXPECT_EQ(summary["threads"], 2);
    EXPECT_GT(summary["frames_per_second"].get<double>(), 0);
    // The median cannot exceed the maximum, which holds whatever the timing of the machine.
    EXPECT_LE(summary["latency_ms"]["p50"].get<double>(),
              summary["latency_ms"]["max"].get<double>());
    ASSERT_EQ(summary["outputs"].size(), 1u);
    EXPECT_EQ(summary["outputs"][0]["shape"], json({1, 1, 1, 10}));
    // Five classes are listed although the output has ten scores.
    EXPECT_EQ(summary["outputs"][0]["top_classes"].size(), 5u);
}

TEST_F(ZmHostTest, RunReportsFailuresOfThePlugInAndOfInputs) {
    // The text is 16 bytes without a line break, far from the 192 bytes of one input frame; both
    // numbers appear in the expected message.
    write_file(m_files.path() + "short.bin", "only a few bytes");
    struct Case {
        std::vector<std::string> extra_args;
        int exit_code;
        std::string message;
    };
    // A shape of 8,8,3 and the type float32 are valid on the command line, so it is the plug-in
    // that refuses them, with status 1. An input file of the wrong size is found to be a usage
    // error and gives 2.
    const Case cases[] = {
        {{"--input-shape", "8,8,3"}, 1, "Input ZM Tensor shape does not match Hailo input shape"},
        {{"--input-type", "float32"},
         1,
         "Input ZM Tensor type ZM_FLT does not match Hailo input type ZM_UINT8"},
        {{"--device", "HAILO15H"}, 1, "HailoRT Runtime Agent: "},
        {{"--input", m_files.path() + "short.bin"},
         2,
         "has 16 bytes, input tiny/input_layer1 needs 192"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", model(), "--frames", "5", "--threads", "2"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const ProgramResult r = zm_host(args);
        SCOPED_TRACE(c.extra_args.back());
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // A failed run must not leave part of a summary on standard output.
        EXPECT_EQ(r.out, "");
    }

    // A frame failing in the runtime stops every thread; the report reaches stderr once.
    std::string failing = zm_test::read_file(model());
    // The last closing brace ends the whole description, so the text goes in as one more top-level
    // member, which is why it starts with a comma.
    failing.insert(failing.rfind('}'),
                   R"(, "faults": {"completion": "HAILO_STREAM_NOT_ACTIVATED"})");
    write_file(m_files.path() + "failing.hmodel.json", failing);
    const ProgramResult failed = zm_host(
        {"run", m_files.path() + "failing.hmodel.json", "--frames", "50", "--threads", "3"});
    EXPECT_EQ(failed.exit_code, 1);
    // The failed frame shuts the model down with its status, so the first report names it,
    // whether it comes from the frame, from another thread's refused submission or from a
    // Forward that found the model shut down.
    EXPECT_EQ(failed.err.rfind("[ERROR]", 0), 0u) << failed.err;
    // The first line holds the "[ERROR]" heading and the report's text begins after it. Without
    // any line break, npos + 1 wraps to 0, and the comparison below fails on the heading.
    const size_t message = failed.err.find('\n') + 1;
    // 23 is the length of the prefix, including its final space.
    EXPECT_EQ(failed.err.compare(message, 23, "HailoRT Runtime Agent: "), 0) << failed.err;
    // The search is cut to the second line, so a status named further down would not satisfy it.
    EXPECT_TRUE(contains(failed.err.substr(message, failed.err.find('\n', message) - message),
                         "status = HAILO_STREAM_NOT_ACTIVATED"))
        << failed.err;
    // Searching from position 1 skips the heading already found at 0, so a report from a second
    // thread would be caught.
    EXPECT_EQ(failed.err.find("[ERROR]", 1), std::string::npos) << failed.err;

    // A broken description says what is broken, where.
    write_file(m_files.path() + "broken.hmodel.json",
               R"({"format": "hailort-sim-model", "inputs": [{"name": "x"}]})");
    const ProgramResult broken = zm_host({"run", m_files.path() + "broken.hmodel.json"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.err, "zm-host: model description " + m_files.path() +
                              "broken.hmodel.json: inputs[0] has no \"format\"\n");

    // A model file that is no description goes to the runtime, which refuses it.
    write_file(m_files.path() + "compiled.hef", "not json, and longer than a model file's header");
    const ProgramResult opaque = zm_host({"run", m_files.path() + "compiled.hef"});
    EXPECT_EQ(opaque.exit_code, 1);
    EXPECT_TRUE(contains(opaque.err, "Failed to read model " + m_files.path() +
                                         "compiled.hef, status = HAILO_INVALID_HEF."))
        << opaque.err;
}

TEST_F(ZmHostTest, TraceExportOfARunAtFullIsABalancedTimeline) {
    // The settings must be in place before the run that is to be traced. The first line makes the
    // plug-in's scopes appear in the trace and the second its statistics; both are looked for in
    // the exported metadata below.
    zm_test::write_trace_config(m_home.path(),
                                "HailoRuntimeAgent = Full\n__TraceStatisticsEnable = yes\n");
    ASSERT_EQ(zm_host({"run", model(), "--frames", "6", "--threads", "2"}).exit_code, 0);

    std::string trace_file;
    // The prefix and the .txt extension together leave out the settings file zm_trace.ini, which
    // lies in the same directory.
    for (const auto& entry : fs::directory_iterator(traces_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zm_trace.", 0) == 0 && entry.path().extension() == ".txt") {
            trace_file = entry.path().string();
        }
    }
    ASSERT_FALSE(trace_file.empty()) << "no trace file in " << traces_dir();

    const std::string out = m_files.path() + "timeline.json";
    const ProgramResult exported = zm_host({"trace-export", trace_file, "-o", out});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_TRUE(contains(exported.out, "trace events to " + out)) << exported.out;

    const json timeline = json::parse(zm_test::read_file(out));
    // Each thread has a stack of open scopes: "B" pushes a name and "E" must match the top one.
    // For example, B a, B b, E b, E a ends empty, while B a, B b, E a fails at the third event.
    std::map<std::pair<int, int>, std::vector<std::string>> open;  // (pid, tid) -> names
    size_t begins = 0;
    for (const json& event : timeline["traceEvents"]) {
        // Scopes nest within one thread, and events of the two worker threads may interleave, so
        // one shared stack would report false mismatches.
        const auto thread = std::make_pair(event["pid"].get<int>(), event["tid"].get<int>());
        if (event["ph"] == "B") {
            ++begins;
            open[thread].push_back(event["name"]);
        } else if (event["ph"] == "E") {
            // An assertion and not an expectation, because back() and pop_back() on an empty
            // vector are undefined.
            ASSERT_FALSE(open[thread].empty()) << event.dump();
            EXPECT_EQ(open[thread].back(), event["name"]);
            EXPECT_FALSE(event["args"].contains("unterminated")) << event.dump();
            open[thread].pop_back();
        }
    }
    EXPECT_GT(begins, 6u);  // at least one scope per frame
    // A name still on a stack here belongs to a scope that began and never ended.
    for (const auto& [thread, names] : open) {
        EXPECT_TRUE(names.empty()) << names.size() << " scopes left open";
    }
    EXPECT_EQ(timeline["metadata"]["trace_groups"]["HailoRuntimeAgent"], "Full");
    EXPECT_FALSE(timeline["metadata"]["statistics"].empty());

    const ProgramResult to_stdout = zm_host({"trace-export", trace_file});
    ASSERT_EQ(to_stdout.exit_code, 0);
    // Without -o the same document goes to standard output. The parsed forms are compared, so the
    // layout of the text may differ.
    EXPECT_EQ(json::parse(to_stdout.out), timeline);

    // The inventory is a readable regular file with no trace records, so it passes the checks on
    // the path and fails on its content, with status 1.
    const ProgramResult not_a_trace = zm_host({"trace-export", m_files.path() + "inventory.json"});
    EXPECT_EQ(not_a_trace.exit_code, 1);
    EXPECT_TRUE(contains(not_a_trace.err, "is not a trace file")) << not_a_trace.err;

    // Message bytes that are no UTF-8 are replaced, not fatal.
    write_file(m_files.path() + "latin1.txt",
               "[1704362400.123498.2 :       0.0] AA [3] - HailoRuntimeAgent::note: caf\xe9\n");
    const ProgramResult latin1 = zm_host({"trace-export", m_files.path() + "latin1.txt"});
    ASSERT_EQ(latin1.exit_code, 0) << latin1.err;
    // The byte 0xE9 starts a UTF-8 sequence that the line break after it cannot continue. It is
    // replaced by U+FFFD, which is EF BF BD in UTF-8, and the rest of the message is kept. The
    // file's single record is the last event.
    EXPECT_EQ(json::parse(latin1.out)["traceEvents"].back()["args"]["message"], "caf\xef\xbf\xbd");

    // The missing directories are not created. The command line is valid, so the status is 1, with
    // the system's reason in the message.
    const ProgramResult unwritable =
        zm_host({"trace-export", trace_file, "-o", m_files.path() + "no/such/dir/t.json"});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_EQ(unwritable.err, "zm-host: cannot write " + m_files.path() +
                                  "no/such/dir/t.json: No such file or directory\n");
}

}  // namespace
