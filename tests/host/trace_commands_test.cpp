// trace-export and trace-stats as users run them: the output file is replaced whole or not at
// all, never over the trace it reads, and the window and summary options.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
// file; a good one replaces it, also through a link to it.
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

    fs::create_symlink(output, path("link.json"));
    const Result through_link = zm_host({"trace-export", trace(), "-o", path("link.json")});
    ASSERT_EQ(through_link.exit_code, 0) << through_link.err;
    EXPECT_TRUE(fs::is_symlink(path("link.json")));
    EXPECT_EQ(json::parse(zm_test::read_file(output))["traceEvents"].size(), 6u);
    fs::remove(path("link.json"));
    EXPECT_EQ(strays("timeline.json"), std::vector<std::string>{});

    if (::geteuid() != 0) {  // root writes into a read-only directory anyway
        fs::permissions(m_dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        const Result unwritable = zm_host({"trace-export", trace(), "-o", output});
        fs::permissions(m_dir.path(), fs::perms::owner_all);
        EXPECT_EQ(unwritable.exit_code, 1);
        EXPECT_EQ(zm_test::read_file(output).substr(0, 1), "{");
    }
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

// Ctrl-C during an export to a file ends it with status 130, removes the unfinished output and
// leaves the file that was there. The SIGINT is sent while the temporary output exists, so the
// export is under way: a trace of 64 MB takes far longer than the polling step to convert.
TEST_F(TraceCommandsTest, CtrlCStopsAnExportAndLeavesTheOutputAsItWas) {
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
    const std::string output = path("timeline.json");
    write_file(output, "previous timeline");
    const std::string err_path = path("err");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        execl(ZM_HOST_PATH, ZM_HOST_PATH, "trace-export", path("big.txt").c_str(), "-o",
              output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto exporting = [&] {  // the temporary output is there
        for (const std::string& name : strays("timeline.json")) {
            if (name != "big.txt" && name != "err") {
                return true;
            }
        }
        return false;
    };
    while (!exporting() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(kill(child, SIGINT), 0);
    EXPECT_EQ(zm_test::wait_for_exit(child, std::chrono::seconds(60)), 130);
    EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    EXPECT_EQ(zm_test::read_file(err_path),
              "zm-host: trace-export interrupted; " + output + " was left as it was\n");
    fs::remove(path("big.txt"));
    fs::remove(err_path);
    EXPECT_EQ(strays("timeline.json"), std::vector<std::string>{});
}

}  // namespace
