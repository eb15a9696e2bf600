// trace-export and trace-stats as users run them: the output file is replaced whole or not at
// all, never over the trace it reads, and the window and summary options.
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

Result zm_host(const std::vector<std::string>& args) {
    zm_test::TempDir capture;
    std::vector<std::string> arguments = {ZM_HOST_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    Result result;
    result.exit_code = zm_test::run_program(arguments, {}, std::chrono::seconds(120),
                                            {capture.path() + "out", capture.path() + "err"});
    result.out = zm_test::read_file(capture.path() + "out");
    result.err = zm_test::read_file(capture.path() + "err");
    return result;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const std::string trace_text =
    "[1704362400.000001.0 :       0.0] AA [2] / HailoRuntimeAgent::Forward\n"
    "[1704362400.000002.0 :       1.0] AB [2] - HailoRuntimeAgent::note: hello\n"
    "[1704362400.000011.0 :      10.0] AA [2] \\ HailoRuntimeAgent::Forward  <-- 10.0 usec\n";

class TraceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(trace(), trace_text); }
    std::string trace() const { return m_dir.path() + "trace.txt"; }
    std::string path(const std::string& name) const { return m_dir.path() + name; }
    // What is in the directory besides the trace and `keep`: a left temporary file, say.
    std::vector<std::string> strays(const std::string& keep) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "trace.txt" && name != keep) {
                names.push_back(name);
            }
        }
        return names;
    }

    zm_test::TempDir m_dir;
};

// The output named directly, through a symbolic link or through a hard link is the trace: it
// is refused and the trace stays as it was.
TEST_F(TraceCommandsTest, AnOutputThatIsTheTraceItselfIsRefused) {
    fs::create_symlink(trace(), path("symlink.json"));
    fs::create_hard_link(trace(), path("hardlink.json"));
    for (const std::string& output : {trace(), path("symlink.json"), path("hardlink.json")}) {
        const Result result = zm_host({"trace-export", trace(), "-o", output});
        EXPECT_EQ(result.exit_code, 1) << output;
        EXPECT_EQ(result.err, "zm-host: the output " + output +
                                  " is the trace file itself; choose another file\n");
        EXPECT_EQ(zm_test::read_file(trace()), trace_text) << output;
    }
}

// A refused input or a failed write keeps the existing output as it was and leaves no temporary
// file; a good one replaces it.
TEST_F(TraceCommandsTest, TheOutputIsReplacedOnlyByACompleteExport) {
    const std::string output = path("timeline.json");
    write_file(output, "previous timeline");
    write_file(path("not_a_trace.txt"), "hello\nworld\n");

    const Result refused = zm_host({"trace-export", path("not_a_trace.txt"), "-o", output});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("is not a trace file"), std::string::npos) << refused.err;
    EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    const Result unknown_thread =
        zm_host({"trace-export", trace(), "--thread", "ZZ", "-o", output});
    EXPECT_EQ(unknown_thread.exit_code, 2);
    EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    fs::remove(path("not_a_trace.txt"));
    EXPECT_EQ(strays("timeline.json"), std::vector<std::string>{});

    // A link at the name is replaced by the export, never followed: its target stays.
    fs::create_symlink(output, path("link.json"));
    const Result through_link = zm_host({"trace-export", trace(), "-o", path("link.json")});
    ASSERT_EQ(through_link.exit_code, 0) << through_link.err;
    EXPECT_FALSE(fs::is_symlink(path("link.json")));
    EXPECT_EQ(json::parse(zm_test::read_file(path("link.json")))["traceEvents"].size(), 6u);
    EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    fs::remove(path("link.json"));
    EXPECT_EQ(strays("timeline.json"), std::vector<std::string>{});

    if (::geteuid() != 0) {  // root writes into a read-only directory anyway
        fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        const Result unwritable = zm_host({"trace-export", trace(), "-o", output});
        fs::permissions(m_dir.path(), fs::perms::owner_all);
        EXPECT_EQ(unwritable.exit_code, 1);
        EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    }
}

// An output that exists and cannot be replaced is refused before anything is written: writing
// into a FIFO would block or hand the export to its reader, a device would swallow it.
TEST_F(TraceCommandsTest, AnOutputThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(mkfifo(path("fifo.json").c_str(), 0600), 0);
    fs::create_directory(path("directory.json"));
    const std::string not_regular = ", not a regular file; name a regular file or a new one\n";
    const std::pair<std::string, std::string> cases[] = {
        {path("fifo.json"), "is a FIFO" + not_regular},
        {path("directory.json"), "is a directory" + not_regular},
        {path("directory.json/"), "names a directory; name a file\n"},
        {"/dev/null", "is a device" + not_regular},
        {"/dev/full", "is a device" + not_regular},
    };
    for (const auto& [output, refusal] : cases) {
        const Result result = zm_host({"trace-export", trace(), "-o", output});
        EXPECT_EQ(result.exit_code, 2) << output;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
                  "zm-host: the output " + output + " " + refusal);
    }
    EXPECT_EQ(strays("fifo.json"), std::vector<std::string>{"directory.json"});
}

// The temporary output is named after the output, cut to stay a valid name: an output of the
// longest name there can be is written.
TEST_F(TraceCommandsTest, AnOutputOfTheLongestNameIsWritten) {
    const std::string output = path(std::string(NAME_MAX - 5, 'n') + ".json");
    const Result result = zm_host({"trace-export", trace(), "-o", output});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(json::parse(zm_test::read_file(output))["traceEvents"].size(), 6u);
}

TEST_F(TraceCommandsTest, AWindowAndTheSummaryComeFromTheCommandLine) {
    const Result window =
        zm_host({"trace-export", trace(), "--from", "0.000001", "--thread", "AB"});
    ASSERT_EQ(window.exit_code, 0) << window.err;
    EXPECT_EQ(json::parse(window.out)["traceEvents"].back()["name"], "HailoRuntimeAgent::note");
    EXPECT_EQ(zm_host({"trace-export", trace(), "--from", "2", "--to", "1"}).exit_code, 2);

    const Result table = zm_host({"trace-stats", trace()});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_NE(table.out.find("HailoRuntimeAgent::Forward      1      10.0"), std::string::npos)
        << table.out;
    const Result summary = zm_host({"trace-stats", trace(), "--json"});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    const json stats = json::parse(summary.out);
    EXPECT_EQ(stats["scopes"]["HailoRuntimeAgent::Forward"]["max_us"], 10.0);
    EXPECT_EQ(stats["messages"]["HailoRuntimeAgent::note"], 1);
    EXPECT_EQ(zm_host({"trace-stats", path("missing.txt")}).exit_code, 2);
}

// A signal that asks a process to end (Ctrl-C, a terminal's hangup, a service manager's stop)
// during an export to a file ends it with status 128 + the signal, removes the unfinished output
// and leaves the file that was there; one ignored from the start (SIGHUP under nohup) stays
// ignored. While it is written, the unfinished output is no more readable than the trace. Each
// signal is sent while the temporary output exists, so the export is under way: a trace of 64 MB
// takes far longer than the polling step to convert.
TEST_F(TraceCommandsTest, ASignalStopsAnExportAndLeavesTheOutputAsItWas) {
    {
        std::ofstream big(path("big.txt"), std::ios::binary);
        char line[160];
        for (long long time_us = 0; big.tellp() < (64 << 20); time_us += 15) {
            for (const auto& [offset, rest] :
                 {std::pair<int, const char*>{0, "/ HailoRuntimeAgent::Forward"},
                  std::pair<int, const char*>{10,
                                              "\\ HailoRuntimeAgent::Forward  <-- 10.0 usec"}}) {
                const long long at = time_us + offset;
                std::snprintf(line, sizeof line, "[%lld.%06lld.0 : %9lld.0] AA [2] %s\n",
                              1704362400 + at / 1000000, at % 1000000, at, rest);
                big << line;
            }
        }
    }
    struct Case {
        int signal;
        bool ignored_at_start;
        fs::perms trace_mode;
        int exit_code;
        fs::perms temporary_mode;
    };
    using fs::perms;
    const Case cases[] = {
        {SIGINT, false, perms::owner_read | perms::owner_write | perms::group_read, 130,
         perms::owner_read | perms::owner_write},
        {SIGTERM, false, perms::owner_read, 143, perms::owner_read},
        {SIGHUP, false, perms::owner_read | perms::owner_write, 129,
         perms::owner_read | perms::owner_write},
        {SIGHUP, true, perms::owner_read | perms::owner_write, 0,
         perms::owner_read | perms::owner_write},
    };
    const std::string output = path("timeline.json");
    const std::string err_path = path("err");
    const auto temporary = [&] {  // the temporary output, once it is there
        for (const std::string& name : strays("timeline.json")) {
            if (name != "big.txt" && name != "err") {
                return name;
            }
        }
        return std::string();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored_at_start ? ", ignored" : ""));
        fs::permissions(path("big.txt"), c.trace_mode);
        write_file(output, "previous timeline");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
                signal(stop, SIG_DFL);
            }
            if (c.ignored_at_start) {
                signal(c.signal, SIG_IGN);
            }
            execl(ZM_HOST_PATH, ZM_HOST_PATH, "trace-export", path("big.txt").c_str(), "-o",
                  output.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string unfinished;
        while ((unfinished = temporary()).empty() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(unfinished.empty()) << "no temporary output appeared";
        EXPECT_EQ(fs::status(path(unfinished)).permissions(), c.temporary_mode) << unfinished;
        ASSERT_EQ(kill(child, c.signal), 0);
        EXPECT_EQ(zm_test::wait_for_exit(child, std::chrono::seconds(60)), c.exit_code);
        if (c.exit_code != 0) {
            EXPECT_EQ(zm_test::read_file(output), "previous timeline");
            EXPECT_EQ(zm_test::read_file(err_path),
                      "zm-host: trace-export interrupted; " + output + " was left as it was\n");
        } else {
            EXPECT_EQ(zm_test::read_file(output).substr(0, 1), "{");
            EXPECT_EQ(fs::status(output).permissions(), c.temporary_mode);
        }
        fs::remove(err_path);
        EXPECT_EQ(strays("timeline.json"), std::vector<std::string>{"big.txt"});
    }
}

}  // namespace
