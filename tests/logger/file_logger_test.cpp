/*
 * Exercises the logger on real files under a temporary home directory, then reads back what landed
 * on disk. Expected names come from log_path, and body_after_header strips the time-dependent
 * header so that the rest can be compared exactly. Cases that need another lock holder, an
 * unprivileged user or a sudden death run in a child process. Where parent and child must overlap,
 * the child signals ready once it holds its files, and the parent releases it before waiting for
 * its exit. The storm tests at the end count report and count lines rather than comparing whole
 * files, because those lines carry times.
 */
#include "zm_file_helpers.h"
#include "zm_file_logger.h"
#include "zm_sys_calls.h"

#include "child_process.h"
#include "scoped_sys_calls.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zm_test::ChildProcess;
using zm_test::read_file;
using zm_test::TempHome;

std::string traces_dir(const TempHome& home) { return zm_test::traces_dir(home.path()); }

// The logger names its file after the module holding it: this test executable.
std::string log_path(const TempHome& home, const char* ending = ".txt") {
    std::string stem;
    // The stem is asked of the file helper at run time, so the expected path holds whatever this
    // executable is called.
    ZM::FileHelper::module_path(nullptr, &stem, false);
    return traces_dir(home) + "zm_log." + stem + ending;
}

// "Started: " and the 24-character ctime text on the first line, " " and forty dashes on the
// second; returns what follows.
std::string body_after_header(const std::string& content) {
    // The leading newline is the one that ends the time line, so the comparison with this text
    // starts at the end of the time, not after it.
    const std::string dashes = "\n " + std::string(40, '-') + "\n";
    // The time line is 9 + 24 = 33 characters, so its newline sits at index 33. The separator is 1
    // + 1 + 40 + 1 = 43 long, which puts the body at index 76.
    const size_t time_end = 9 + 24;
    // The size test must precede the second compare, which throws when its start lies past the end
    // of a short file. Requiring the first newline at exactly index 33 also rejects a time text of
    // another length.
    if (content.compare(0, 9, "Started: ") != 0 || content.size() < time_end + dashes.size() ||
        content.find('\n') != time_end || content.compare(time_end, dashes.size(), dashes) != 0) {
        ADD_FAILURE() << "no Started header in: " << content.substr(0, 120);
        // The whole content goes back to the caller, so its own comparison fails too and shows
        // what was there.
        return content;
    }
    return content.substr(time_end + dashes.size());
}

// The file left at the log's name moves to the .bak name and replaces the backup already there;
// only one generation is kept. Both files are closed at the end of their statements, before the
// logger looks at them.
TEST(FileLogger, FirstMessageStartsFileWithHeaderAndBacksUpPreviousOne) {
    TempHome home;
    fs::create_directories(traces_dir(home));
    std::ofstream(log_path(home)) << "previous process";
    std::ofstream(log_path(home, ".bak")) << "older backup";

    ZM::FileLogger logger;
    EXPECT_TRUE(logger._log("first %d\n", 1));
    EXPECT_TRUE(logger._log("%s", "second\n"));
    EXPECT_EQ(read_file(log_path(home, ".bak")), "previous process");
    EXPECT_EQ(body_after_header(read_file(log_path(home))), "first 1\nsecond\n");
}

// Constructing and destroying a logger leaves even the directory uncreated: the file is placed by
// the first message, not by the constructor.
TEST(FileLogger, NoMessageNoFile) {
    TempHome home;
    { ZM::FileLogger logger; }
    EXPECT_FALSE(fs::exists(traces_dir(home)));
}

TEST(FileLogger, LongMessageIsCutAndEmptyTextIsNotWritten) {
    TempHome home;
    ZM::FileLogger logger;
    const std::string long_text(3000, 'x');
    EXPECT_TRUE(logger._log("%s", long_text.c_str()));
    EXPECT_FALSE(logger._log("%s", ""));
    EXPECT_TRUE(logger._log("%s", "|end"));
    // Of the 3000 characters 2047 remain, and no newline or mark is added at the cut, so the next
    // message follows directly. The empty text between them returns false and leaves no trace.
    EXPECT_EQ(body_after_header(read_file(log_path(home))), std::string(2047, 'x') + "|end");
}

TEST(FileLogger, ClearStartsAFreshFileFromTheSameName) {
    TempHome home;
    ZM::FileLogger logger;
    EXPECT_TRUE(logger._log("before clear\n"));
    EXPECT_TRUE(logger.clear());
    EXPECT_TRUE(logger._log("after clear\n"));
    // The text must again begin with a header and hold only the later message, so clear leaves the
    // logger usable and the next message starts the file anew.
    EXPECT_EQ(body_after_header(read_file(log_path(home))), "after clear\n");
}

TEST(FileLogger, DirectoryErrorSurfacesAndTheNextMessageRetries) {
    TempHome home;
    ZM::FileLogger logger;
    {
        // The failing call is in place only within this block; the message after it has to reach
        // the real directory.
        zm_test::ScopedSysCalls fake;
        fake.table().create_directories = [](const std::string& path) {
            throw fs::filesystem_error("mkdir", path,
                                       std::make_error_code(std::errc::no_space_on_device));
        };
        EXPECT_THROW(logger._log("lost\n"), fs::filesystem_error);
    }
    EXPECT_TRUE(logger._log("kept\n"));
    // The message that met the error is not kept for later: only the one that succeeded is in the
    // file.
    EXPECT_EQ(body_after_header(read_file(log_path(home))), "kept\n");
}

TEST(FileLogger, UnwritableTracesDirectoryGivesFalseWithoutException) {
    TempHome home;
    fs::create_directories(traces_dir(home));
    fs::permissions(traces_dir(home), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    // Others need read and search permission on the home directory, or the child, once it is
    // another user, would fail there and never reach the read-only traces directory under test.
    fs::permissions(home.path(), fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);
    // Permission bits do not bind root, so the logging runs as an ordinary user there.
    ChildProcess child([](ChildProcess&) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it. Exit code 77 tells the parent to skip rather than fail.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return 77;
        }
        ZM::FileLogger logger;
        const bool first = logger._log("one\n");
        const bool second = logger._log("two\n");
        // Both messages must fail: the second shows that a retry after the first refusal is
        // refused as quietly.
        return !first && !second ? 0 : 1;
    });
    const int status = child.wait();
    if (status == 77) {
        GTEST_SKIP() << "cannot drop root privileges here";
    }
    EXPECT_EQ(status, 0);  // 99 would mean an exception escaped
    EXPECT_TRUE(fs::is_empty(traces_dir(home)));
}

TEST(FileLogger, SecondProcessWritesNumberedFileWhileFirstHoldsItsLog) {
    TempHome home;
    // Only the children touch the process-wide logger, each starting from a fresh copy of it.
    ChildProcess first([](ChildProcess& self) {
        auto& logger = ZM::FileLogger::get_FileLogger();
        const bool a = logger._log("first process: line 1\n");
        self.signal_ready();
        self.wait_released();
        const bool b = logger._log("first process: line 2\n");
        return a && b ? 0 : 1;
    });
    // The second process may start only when the first has its log open; otherwise it could take
    // the plain name itself.
    first.wait_ready();
    ChildProcess second([](ChildProcess&) {
        auto& logger = ZM::FileLogger::get_FileLogger();
        return logger._log("second process: line 1\n") && logger._log("second process: line 2\n")
                   ? 0
                   : 1;
    });
    EXPECT_EQ(second.wait(), 0);
    first.release();
    EXPECT_EQ(first.wait(), 0);

    EXPECT_EQ(body_after_header(read_file(log_path(home))),
              "first process: line 1\nfirst process: line 2\n");
    EXPECT_EQ(body_after_header(read_file(log_path(home, ".1.txt"))),
              "second process: line 1\nsecond process: line 2\n");
}

// With every numbered name held by running processes there is no log file: nothing of theirs is
// truncated, moved or written to.
TEST(FileLogger, AllNamesHeldByOtherProcessesMeansNoLogAndTheirFilesUntouched) {
    TempHome home;
    fs::create_directories(traces_dir(home));
    std::vector<std::string> held = {log_path(home)};
    // The plain name and the numbers 1 to 99 make 100 names in all.
    for (int i = 1; i < 100; ++i) {
        held.push_back(log_path(home, ("." + std::to_string(i) + ".txt").c_str()));
    }
    ChildProcess holder([&held](ChildProcess& self) {
        for (const std::string& path : held) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
            // The descriptor is left open on purpose: closing it would drop the flock. The locks
            // last until the child exits.
            if (fd < 0 || write(fd, "live", 4) != 4 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
                return 1;
            }
        }
        self.signal_ready();
        self.wait_released();
        return 0;
    });
    holder.wait_ready();
    ZM::FileLogger logger;
    EXPECT_FALSE(logger._log("nowhere to go\n"));
    EXPECT_FALSE(logger._log("still nowhere\n"));
    for (const std::string& path : held) {
        EXPECT_EQ(read_file(path), "live") << path;
    }
    // Still exactly 100 entries, so the logger added neither a backup nor a file under some
    // further name.
    EXPECT_EQ(std::distance(fs::directory_iterator(traces_dir(home)), fs::directory_iterator()),
              100);
    holder.release();
    EXPECT_EQ(holder.wait(), 0);
}

TEST(FileLogger, MessagesFromManyThreadsStayWhole) {
    TempHome home;
    ZM::FileLogger logger;
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int m = 0; m < kMessages; ++m) {
                logger._log("thread %d message %d %s\n", t, m, "payload-payload-payload");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The threads are joined before the file is read, so no message is still on its way.
    std::istringstream lines(body_after_header(read_file(log_path(home))));
    std::set<std::string> seen;
    std::string line;
    while (std::getline(lines, line)) {
        int t = -1, m = -1;
        char payload[32] = "";
        // The width 31 leaves room for the terminating null in payload. The numbers read here
        // rebuild the expected line below, which catches text from another thread mixed into it.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d message %d %31s", &t, &m, payload), 3)
            << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " message " + std::to_string(m) +
                            " payload-payload-payload");
        seen.insert(line);
    }
    // A lost or doubled message cannot hide: 8 threads times 200 messages must give 1600 different
    // lines.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
}

// A report's lines in the log after its time line, and its count lines as they begin.
constexpr const char* kStormReport = "[ERROR]Operation failed\nstorm\nsite.cpp: 1 [f]\n";
// The text stops before the elapsed time, which varies from run to run. For 1 it gives "[REPEATED]
// 1 more time in ", for 48 "[REPEATED] 48 more times in ", so neither is found inside the other.
constexpr const char* kStormCount = "[REPEATED] %d more time%s in ";

std::string count_line(int repeats) {
    char line[64];
    std::snprintf(line, sizeof line, kStormCount, repeats, repeats == 1 ? "" : "s");
    return line;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The count of a storm that ends reaches the file soon after, with no further report to carry
// it: the first repeat at once, the rest by the logger's timer.
TEST(FileLoggerStorm, CountsReachTheFileWithoutAFurtherReport) {
    TempHome home;
    ZM::FileLogger logger;
    // Of the 50 reports the first is written in full, the second gives a count of 1 at once, and
    // the other 48 wait for the timer.
    for (int i = 0; i < 50; ++i) {
        logger.log_report(kStormReport, 0);
    }
    const auto storm_end = std::chrono::steady_clock::now();
    std::string content = read_file(log_path(home));
    EXPECT_EQ(occurrences(content, kStormReport), 1u) << content;
    EXPECT_EQ(occurrences(content, count_line(1)), 1u) << content;
    // Due a first interval after the first repeat, and at the latest when the storm ends.
    const auto limit = storm_end + ZM::ReportStorms::kWindow + std::chrono::seconds(3);
    // Polling ends as soon as the count appears; the limit, with three seconds to spare, only
    // bounds a failing run.
    while (occurrences(content, count_line(48)) == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        content = read_file(log_path(home));
    }
    EXPECT_EQ(occurrences(content, count_line(48)), 1u) << content;
    // Two count lines in total: the 48 came in one piece, and nothing was counted twice.
    EXPECT_EQ(occurrences(content, "[REPEATED] "), 2u) << content;
}

// A process that dies in a storm, with no exit handler run, leaves a log that shows the report
// repeated.
class DeathInAStorm : public testing::TestWithParam<const char*> {};

TEST_P(DeathInAStorm, LeavesTheRepeatMarked) {
    TempHome home;
    const std::string how = GetParam();
    ChildProcess child([&how](ChildProcess&) {
        auto& logger = ZM::FileLogger::get_FileLogger();
        for (int i = 0; i < 50; ++i) {
            logger.log_report(kStormReport, 0);
        }
        if (how == "SIGKILL") {
            // SIGKILL cannot be caught, so only what was already written to the file survives; the
            // 48 pending repeats are not expected in the log.
            raise(SIGKILL);
        } else if (how == "abort") {
            std::abort();
        }
        _exit(0);
        // Not reached, since _exit does not return; it gives the lambda its int result.
        return 0;
    });
    // The status is ignored because it differs with the way the child ends.
    child.wait();
    const std::string content = read_file(log_path(home));
    EXPECT_EQ(occurrences(content, kStormReport), 1u) << content;
    EXPECT_EQ(occurrences(content, count_line(1)), 1u) << content;
}

INSTANTIATE_TEST_SUITE_P(Ends, DeathInAStorm, testing::Values("SIGKILL", "abort", "_exit"));

// finish() writes what is pending and stops the timer; a logger that cannot place its file
// says so once on standard error, however many entries it missed, and never throws.
TEST(FileLoggerStorm, FinishWritesThePendingCountOrTellsOnceThatItCannot) {
    TempHome home;
    {
        ZM::FileLogger logger;
        for (int i = 0; i < 3; ++i) {
            logger.log_report(kStormReport, 0);
        }
        // The third report is still pending here, so finish writes a second count of 1 beside the
        // one written at the second report. After that the logger refuses messages.
        logger.finish();
        EXPECT_FALSE(logger._log("after finish\n"));
    }
    const std::string content = read_file(log_path(home));
    EXPECT_EQ(occurrences(content, count_line(1)), 2u) << content;
    EXPECT_EQ(content.find("after finish"), std::string::npos);

    const std::string home_file = home.path() + "a-file";
    std::ofstream(home_file) << "not a directory";
    // With a regular file as HOME, no directory can be made beneath it, so the logger has no place
    // for its file.
    zm_test::ScopedEnv unusable("HOME", home_file.c_str());
    // Capture spans the logger's whole life, destructor included, so a notice given at either end
    // is counted. Five reports are missed, yet the notice must appear once and name the unusable
    // path.
    testing::internal::CaptureStderr();
    {
        ZM::FileLogger logger;
        EXPECT_FALSE(logger.log_report(kStormReport, 0));
        for (int i = 0; i < 4; ++i) {
            logger.log_report(kStormReport, 0);
        }
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(told, "zelmora: not every report reached the log ("), 1u) << told;
    EXPECT_NE(told.find(home_file), std::string::npos) << told;
}

}  // namespace
