#include "zm_error_handling.h"
#include "zm_file_helpers.h"
#include "zm_file_logger.h"

#include "child_process.h"
#include "run_program.h"
#include "sanitized_build.h"
#include "temp_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ZM;
using namespace ZM::ErrorHandling;

constexpr int kReportsPerThread = zm_test::sized_for_build(1000, 250);

// Test cases of this executable may run as parallel processes, each with its own numbered log
// and trace file, so texts are found by a marker unique to this process.
std::string unique(const std::string& text) { return text + " #" + std::to_string(getpid()); }

// The content of the first file in traces/ whose name starts with `prefix` and holds `needle`.
std::string file_holding(const std::string& prefix, const std::string& needle) {
    const std::string dir = FileHelper::appdata_zm_dir() + "traces/";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0) {
            continue;
        }
        const std::string content = zm_test::read_file(entry.path().string());
        if (content.find(needle) != std::string::npos) {
            return content;
        }
    }
    return {};
}

ZMException report(ErrorType type, ZMErrorID code, const std::string& message,
                   const std::string& prefix = "", const char* file = "/src/dir/site.cpp",
                   const char* line = "474", const char* func = "void f()") {
    try {
        errorAdd(file, line, func, type, code, message, prefix);
    } catch (const ZMException& e) {
        return e;
    }
    ADD_FAILURE() << "errorAdd did not throw ZMException";
    return ZMException("", -1);
}

struct ReportCase {
    const char* label;
    ErrorType type;
    ZMErrorID code;
    const char* prefix;
    const char* file;
    const char* func;
    const char* expected;
};

class ReportText : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportText, IsComposedExactly) {
    const ReportCase& c = GetParam();
    const ZMException e =
        report(c.type, c.code, "what went wrong", c.prefix, c.file, "474", c.func);
    EXPECT_EQ(e.message, c.expected);
    EXPECT_STREQ(e.what(), c.expected);
    EXPECT_EQ(e.errorType, static_cast<int32_t>(c.type));
}

const char* const kMethod = "virtual void ZM::HailoRuntimeAgentImpl::Configure(const json&)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportText,
    ::testing::Values(
        ReportCase{"Error", ERROR, ZM_OPERATION_FAILED, "", "/src/hailo_runtime_agent.cpp", kMethod,
                   "[ERROR]Operation failed\nwhat went wrong\n"
                   "hailo_runtime_agent.cpp: 474 [ZM::HailoRuntimeAgentImpl::Configure]\n"},
        ReportCase{"WarningCode0", WARNING, ZM_OK, "", "a.cpp", "void f()",
                   "[WARNING]Success\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{"CriticalCode1", CRITICAL, ZM_SUCCESS, "", "a.cpp", "void f()",
                   "[CRITICAL]Success\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{"ValidationCode36", VALIDATION, static_cast<ZMErrorID>(36), "", "a.cpp",
                   "void f()", "[VALIDATION]\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{"NegativeCode", ERROR, static_cast<ZMErrorID>(-1), "", "a.cpp", "void f()",
                   "[ERROR]\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{"UnknownType", static_cast<ErrorType>(4), ZM_OS_ERROR, "", "a.cpp", "void f()",
                   "OS error\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{
            "Prefix", ERROR, ZM_TIMEOUT, "while configuring", "a.cpp", "void f()",
            "while configuring...\n[ERROR]Timeout detected\nwhat went wrong\na.cpp: 474 [f]\n"},
        ReportCase{"SignatureWithoutParenthesis", ERROR, ZM_TIMEOUT, "", "a.cpp",
                   "static int ZM::X::value",
                   "[ERROR]Timeout detected\nwhat went wrong\na.cpp: 474 [ZM::X::value]\n"},
        ReportCase{"SignatureWithoutSpaces", ERROR, ZM_TIMEOUT, "", "a.cpp", "lambda",
                   "[ERROR]Timeout detected\nwhat went wrong\na.cpp: 474 [lambda]\n"},
        ReportCase{"FileEndingInSlash", ERROR, ZM_TIMEOUT, "", "/src/dir/", "void f()",
                   "[ERROR]Timeout detected\nwhat went wrong\n: 474 [f]\n"},
        ReportCase{"TemplateSignature", ERROR, ZM_INCORRECT_PARAMETER, "", "zm_json_helpers.h",
                   "T ZM::jsonGetMandatoryValue(const json&, const std::string&, int, const "
                   "std::string&) [with T = std::__cxx11::basic_string<char>; ZM::json = "
                   "nlohmann::json_abi_v3_11_2::basic_json<>]",
                   "[ERROR]Incorrect value of parameter\nwhat went wrong\n"
                   "zm_json_helpers.h: 474 [ZM::jsonGetMandatoryValue]\n"}),
    [](const auto& row) { return std::string(row.param.label); });

// What a caller's text shows in the report: control bytes escaped, so that a NUL does not end the
// logged report and a line feed does not add a line; long texts cut, never inside an escape or a
// UTF-8 sequence, with their size.
struct ShownCase {
    const char* label;
    std::string given;
    std::string shown;
    bool cut;  // the marker the test appends is then cut off too
};

class ShownText : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownText, ReportAndLogEntryShowTheTextEscapedAndWhole) {
    const ShownCase& c = GetParam();
    const std::string given = c.given + unique(" shown");
    const std::string shown = c.cut
                                  ? c.shown + "...[cut, " + std::to_string(given.size()) + " bytes]"
                                  : c.shown + unique(" shown");
    const ZMException e = report(ERROR, ZM_NOT_SUPPORTED, given);
    const std::string expected =
        "[ERROR]Functionality is not supported\n" + shown + "\nsite.cpp: 474 [f]\n";
    EXPECT_EQ(e.message, expected);
    // The log entry keeps its shape: the whole report, location line and line feed included.
    EXPECT_NE(file_holding("zm_log.", expected), "");
}

const std::string kLong(kShownTextBytes, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownText,
    ::testing::Values(ShownCase{"Nul", std::string("HAILO8\0x", 8), "HAILO8\\x00x", false},
                      ShownCase{"LineFeedAndTab", "a\nb\tc", "a\\x0ab\\x09c", false},
                      ShownCase{"EscapeSequenceAndDelete", "\x1b[2J\x7f", "\\x1b[2J\\x7f", false},
                      ShownCase{"Utf8AndBackslashAsGiven",
                                "Gr\xc3\xb6\xc3\x9f"
                                "e C:\\dir",
                                "Gr\xc3\xb6\xc3\x9f"
                                "e C:\\dir",
                                false},
                      ShownCase{"CutAtTheLimit", kLong, kLong, true},
                      ShownCase{"CutBeforeAnEscapeThatDoesNotFit", kLong.substr(2) + "\x01",
                                kLong.substr(2), true},
                      ShownCase{"CutBeforeAUtf8Sequence", kLong.substr(1) + "\xc3\xb6",
                                kLong.substr(1), true}),
    [](const auto& row) { return std::string(row.param.label); });

// A long prefix beside a long message gives way in the log, so the entry still ends with its
// location line and line feed and the next entry starts on a line of its own.
TEST(ErrorReport, LongPrefixAndMessageKeepTheLogEntryWhole) {
    const std::string message = unique("message ") + std::string(4000, 'm');
    const ZMException e = report(ERROR, ZM_NOT_SUPPORTED, message, std::string(4000, 'p'));
    const std::string tail =
        "...[cut, " + std::to_string(message.size()) + " bytes]\nsite.cpp: 474 [f]\n";
    ASSERT_NE(e.message.find(tail), std::string::npos) << e.message;
    const std::string log = file_holding("zm_log.", unique("message "));
    const size_t entry = log.find(unique("message "));
    ASSERT_NE(entry, std::string::npos);
    EXPECT_NE(log.find(tail, entry), std::string::npos);
}

// 150 reports naming a 4 MiB text hold a few kilobytes each, not the text.
TEST(ErrorCollection, ReportsOfHugeTextsStayBounded) {
    ErrorCollection& collection = get_error_collection();
    collection.clear();
    const std::string huge(4 << 20, 'D');
    for (int i = 0; i < 150; ++i) {
        report(ERROR, ZM_INCORRECT_PARAMETER, "device type '" + huge + "'");
    }
    const std::vector<ErrorRecord> records = collection.getRecords();
    ASSERT_EQ(records.size(), 101u);
    for (const ErrorRecord& record : records) {
        EXPECT_LT(record.message.size(), kShownTextBytes + 100);
        EXPECT_NE(record.message.find("...[cut, " + std::to_string(huge.size() + 14) + " bytes]\n"),
                  std::string::npos);
    }
}

TEST(ErrorReport, ReportMacroTakesLocationFromTheSite) {
    try {
        ZM_REPORT_ERROR(ERROR, ZM_NOT_SUPPORTED, "from the macro");
    } catch (const std::exception& e) {  // also catchable as the standard base
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("[ERROR]Functionality is not supported\nfrom the macro\n"
                             "error_handling_test.cpp: ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("_ReportMacroTakesLocationFromTheSite_Test::TestBody]\n"),
                  std::string::npos)
            << text;
        return;
    }
    FAIL() << "no exception";
}

TEST(ErrorCollection, SettlesAt101RecordsAndRemembersHighestEvictedType) {
    ErrorCollection& collection = get_error_collection();
    collection.clear();
    report(CRITICAL, ZM_OPERATION_FAILED, "report 0");  // evicted later, still the highest
    for (int i = 1; i < 150; ++i) {
        report(i % 2 ? WARNING : ERROR, ZM_OPERATION_FAILED, "report " + std::to_string(i));
    }
    const std::vector<ErrorRecord> records = collection.getRecords();
    ASSERT_EQ(records.size(), 101u);
    EXPECT_EQ(collection.getCount(), 101u);
    EXPECT_NE(records.front().message.find("\nreport 49\n"), std::string::npos);
    EXPECT_NE(records.back().message.find("\nreport 149\n"), std::string::npos);
    EXPECT_EQ(records.back().code, ZM_OPERATION_FAILED);
    EXPECT_EQ(records.back().type, WARNING);
    EXPECT_EQ(collection.getHighestType(), CRITICAL);

    collection.clear();
    EXPECT_EQ(collection.getCount(), 0u);
    EXPECT_EQ(collection.getHighestType(), 0);
}

TEST(ErrorCollection, ValidationIsNotCollectedButUnknownTypeIs) {
    ErrorCollection& collection = get_error_collection();
    collection.clear();
    report(VALIDATION, ZM_INCORRECT_VALUE, "validation only");
    EXPECT_EQ(collection.getCount(), 0u);
    EXPECT_EQ(collection.getHighestType(), 0);
    report(static_cast<ErrorType>(4), ZM_INCORRECT_VALUE, "type four");
    EXPECT_EQ(collection.getCount(), 1u);
    EXPECT_EQ(collection.getHighestType(), 4);
}

// Validation reports skip only the collection: they are traced, logged and thrown as well.
class Sinks : public ::testing::TestWithParam<ErrorType> {};

TEST_P(Sinks, TraceMessageArrivesPromptlyAndLogHoldsTimeAndReport) {
    const std::string message = unique("sink check " + std::to_string(GetParam()));
    const ZMException e = report(GetParam(), ZM_DEVICE_BUSY, message);

    // Level 0 makes the writer flush at once; without it the line could wait for a full batch.
    const std::string traced = message + " (site.cpp: 474 [f])";
    std::string trace;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((trace = file_holding("zm_trace.", traced)).empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(trace.find(traced), std::string::npos) << "trace line missing: " << traced;
    EXPECT_NE(trace.find("Device is busy"), std::string::npos);  // the code text names the record

    const std::string log = file_holding("zm_log.", e.message);
    const size_t at = log.find(e.message);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 25u);
    const std::string when = log.substr(at - 25, 25);  // e.g. "Tue Dec 22 15:47:36 2026\n"
    EXPECT_EQ(when[3], ' ');
    EXPECT_EQ(when[13], ':');
    EXPECT_EQ(when[24], '\n');
}

INSTANTIATE_TEST_SUITE_P(Types, Sinks, ::testing::Values(WARNING, VALIDATION, ERROR));

TEST(ErrorReport, ManyThreadsLoseNothing) {
    constexpr int kThreads = 16;
    get_error_collection().clear();
    const std::string tag = unique("stress");
    std::atomic<int> thrown{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReportsPerThread; ++i) {
                try {
                    errorAdd("s.cpp", "1", "void s()", ERROR, ZM_OPERATION_FAILED,
                             tag + " " + std::to_string(t) + "/" + std::to_string(i), "");
                } catch (const ZMException&) {
                    ++thrown;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(thrown.load(), kThreads * kReportsPerThread);
    EXPECT_EQ(get_error_collection().getCount(), 101u);

    const std::string log = file_holding("zm_log.", tag);
    size_t count = 0;
    for (size_t at = log.find("[ERROR]Operation failed\n" + tag + " "); at != std::string::npos;
         at = log.find("[ERROR]Operation failed\n" + tag + " ", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kReportsPerThread));
}

// A child forked while other threads hold the collection's and the logger's mutexes (copying a
// big record, writing a line) reports at once, and into a log file of its own.
TEST(ErrorReport, ChildForkedWhileThreadsReportReportsAtOnceIntoItsOwnLog) {
    FileLogger& logger = FileLogger::get_FileLogger();
    ErrorCollection& collection = get_error_collection();
    const std::string parent_line = unique("parent line");
    ASSERT_TRUE(logger._log("%s\n", parent_line.c_str()));
    std::atomic<bool> stop{false};
    std::thread collecting([&] {
        const ErrorRecord big{std::string(8 << 20, 'r'), ZM_OPERATION_FAILED, ERROR};
        while (!stop.load()) {
            collection.add(big);
            collection.clear();
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets fork take it
        }
    });
    std::thread logging([&] {
        while (!stop.load()) {
            logger._log("%s\n", parent_line.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 0; i < 20; ++i) {
        const std::string child_line = unique("child line " + std::to_string(i) + ".");
        zm_test::ChildProcess child([&child_line](zm_test::ChildProcess& self) {
            alarm(20);  // a child that hangs ends with SIGALRM
            get_error_collection().add(ErrorRecord{child_line, ZM_OPERATION_FAILED, ERROR});
            const bool logged = FileLogger::get_FileLogger()._log("%s\n", child_line.c_str());
            // Its log stays held (so no other test process moves it aside) until looked at.
            self.signal_ready(logged ? "logged" : "not logged");
            self.wait_released();
            return 0;
        });
        std::string state;
        try {
            state = child.wait_ready();
        } catch (const std::runtime_error&) {
            state = "ended with status " + std::to_string(child.wait());
        }
        EXPECT_EQ(state, "logged") << "fork " << i << " (" << 128 + SIGALRM << ": hung)";
        if (state != "logged") {
            break;
        }
        const std::string childs_log = file_holding("zm_log.", child_line);
        child.release();
        EXPECT_EQ(child.wait(), 0);
        EXPECT_NE(childs_log, "") << "fork " << i;
        EXPECT_EQ(childs_log.find(parent_line), std::string::npos) << "fork " << i;
    }
    stop = true;
    collecting.join();
    logging.join();
}

// Storms of one report and of two that alternate, in a fresh process whose exit writes the last
// counts: each text reaches the log once, then as one count line, and every report is thrown.
TEST(ErrorReport, StormsReachTheLogOnceWithTheirCounts) {
    constexpr int kRepeats = 2000;
    if (std::getenv("ZM_STORM_CHILD") != nullptr) {
        int thrown = 0;
        for (int i = 0; i < kRepeats; ++i) {
            for (const char* text : {"same failure", "other failure", "same failure"}) {
                try {
                    errorAdd("s.cpp", "1", "void s()", ERROR, ZM_OPERATION_FAILED, text, "");
                } catch (const ZMException&) {
                    ++thrown;
                }
            }
        }
        EXPECT_EQ(thrown, 3 * kRepeats);
        return;
    }
    zm_test::TempHome home;
    zm_test::ScopedEnv child("ZM_STORM_CHILD", "1");
    ASSERT_EQ(
        zm_test::run_program(
            {"/proc/self/exe", "--gtest_filter=ErrorReport.StormsReachTheLogOnceWithTheirCounts"},
            {}, std::chrono::seconds(60)),
        0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(zm_test::traces_dir(home.path()))) {
        if (entry.path().filename().string().rfind("zm_log.", 0) == 0) {
            log += zm_test::read_file(entry.path().string());
        }
    }
    auto occurrences = [&log](const std::string& needle) {
        size_t count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(occurrences("Operation failed\nsame failure\n"), 1u) << log;
    EXPECT_EQ(occurrences("Operation failed\nother failure\n"), 1u) << log;
    // The count lines of a text add up to its repeats, however many intervals the run took.
    auto counted = [&log](const std::string& text) {
        uint64_t total = 0;
        const std::string tail = " s: [ERROR]Operation failed " + text + " s.cpp";
        for (size_t at = log.find("[REPEATED] "); at != std::string::npos;
             at = log.find("[REPEATED] ", at + 1)) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            if (line.find(tail) != std::string::npos) {
                total += std::stoull(line.substr(11));
            }
        }
        return total;
    };
    EXPECT_EQ(counted("same failure"), 2u * kRepeats - 1) << log;
    EXPECT_EQ(counted("other failure"), kRepeats - 1u) << log;
    EXPECT_LT(log.size(), 4096u);
}

// The log compares reports on their whole texts: two failures that differ only past the cut are
// each logged in full, and only a true repeat is counted.
TEST(ErrorReport, TextsThatDifferOnlyPastTheCutAreLoggedApart) {
    const std::string head = unique("long failure") + " " + std::string(2 * kShownTextBytes, 'x');
    for (const char* tail : {"A", "B", "A"}) {
        report(ERROR, ZM_OPERATION_FAILED, head + tail);
    }
    const std::string log = file_holding("zm_log.", unique("long failure"));
    size_t entries = 0;
    size_t counts = 0;
    for (size_t at = log.find(unique("long failure")); at != std::string::npos;
         at = log.find(unique("long failure"), at + 1)) {
        const size_t line = log.rfind('\n', at) + 1;
        entries += log.compare(line, 9, "[REPEATED") != 0;
        counts += log.compare(line, 22, "[REPEATED] 1 more time") == 0;
    }
    EXPECT_EQ(entries, 2u) << log;
    EXPECT_EQ(counts, 1u) << log;
}

// A log file that cannot be placed must not replace the report: run in a fresh process whose
// HOME is a regular file, so the data directory cannot be created.
TEST(ErrorReport, UnplaceableLogFileStillThrowsTheReport) {
    if (std::getenv("ZM_ERRORS_CHILD") != nullptr) {
        const ZMException e = report(ERROR, ZM_OPERATION_FAILED, "log cannot be placed");
        EXPECT_EQ(e.errorType, ERROR);
        EXPECT_EQ(get_error_collection().getCount(), 1u);
        return;
    }
    zm_test::TempDir tmp;
    const std::string home_file = tmp.path() + "not-a-directory";
    std::FILE* f = std::fopen(home_file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    zm_test::ScopedEnv home("HOME", home_file.c_str());
    zm_test::ScopedEnv child("ZM_ERRORS_CHILD", "1");
    const int status = zm_test::run_program(
        {"/proc/self/exe", "--gtest_filter=ErrorReport.UnplaceableLogFileStillThrowsTheReport"}, {},
        std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << "child status " << status;
}

}  // namespace
