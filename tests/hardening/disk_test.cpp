// Log and trace files on a disk that fills up and frees again, and a HOME that is a file, does
// not exist yet or cannot be written. Error reporting and tracing must go on with nothing but
// ZMException reaching the caller, and once the disk takes writes again the next report and the
// next trace records reach their files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "captured_facility.h"
#include "child_process.h"
#include "temp_dir.h"
#include "zm_error_handling.h"
#include "zm_trace.h"

namespace {

namespace fs = std::filesystem;
using zm_test::traces_dir;
using zm_test::wait_drained;
using ZMTrace::TracingFacility;

// The descriptor this process has open on `path`; -1 when there is none.
int descriptor_of(const std::string& path) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == fs::path(path) && !error)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// While it lives, the descriptor writes to /dev/full: every write fails with ENOSPC.
class DiskFull {
public:
    explicit DiskFull(int descriptor) : m_descriptor(descriptor), m_saved(dup(descriptor)) {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        EXPECT_GE(full, 0);
        EXPECT_GE(dup2(full, m_descriptor), 0);
        close(full);
    }
    ~DiskFull() {
        dup2(m_saved, m_descriptor);
        close(m_saved);
    }
    DiskFull(const DiskFull&) = delete;
    DiskFull& operator=(const DiskFull&) = delete;

private:
    int m_descriptor;
    int m_saved;
};

void report(const std::string& message) {
    EXPECT_THROW(ZM_REPORT_ERROR(ZM::ERROR, ZM::ZM_OPERATION_FAILED, message), ZMException);
}

TEST(DiskFull, ErrorReportingGoesOnAndTheNextReportReachesTheLog) {
    zm_test::TempHome home;
    report("before the disk filled");
    const std::string log = traces_dir(home.path()) + "zm_log.hardening_disk_tests.txt";
    const int descriptor = descriptor_of(log);
    ASSERT_GE(descriptor, 0);
    {
        DiskFull full(descriptor);
        report("while the disk is full");
        EXPECT_NE(ZM::ErrorHandling::get_error_collection().getRecords().back().message.find(
                      "while the disk is full"),
                  std::string::npos);
    }
    report("after space came back");
    const std::string text = zm_test::read_file(log);
    EXPECT_NE(text.find("before the disk filled"), std::string::npos) << text;
    EXPECT_NE(text.find("after space came back"), std::string::npos) << text;
}

TEST(DiskFull, TracingGoesOnAndTheNextRecordsReachTheFile) {
    zm_test::TempHome home;
    auto facility = std::make_unique<TracingFacility>();
    // Level 0: each record makes the writer write and flush at once.
    facility->tracePrintfDo(ZMTrace::Message, "Disk::before", 0, "%s", "written");
    wait_drained(*facility);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(facility->mutex);
        path = facility->traceFileName;
    }
    const int descriptor = descriptor_of(path);
    ASSERT_GE(descriptor, 0) << path;
    {
        DiskFull full(descriptor);
        facility->tracePrintfDo(ZMTrace::Message, "Disk::during", 0, "%s", "lost");
        wait_drained(*facility);
    }
    facility->tracePrintfDo(ZMTrace::Message, "Disk::after", 0, "%s", "written");
    wait_drained(*facility);
    facility.reset();

    const std::string text = zm_test::read_file(path);
    EXPECT_NE(text.find("Disk::before: written\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Disk::after: written\n"), std::string::npos) << text;
    const std::string footer = "\n--------------end of trace--------------\n";
    ASSERT_GE(text.size(), footer.size());
    EXPECT_EQ(text.substr(text.size() - footer.size()), footer) << text;
}

struct HomeCase {
    const char* name;
    const char* home;  // below the test's directory
    bool make_file;    // HOME is a regular file
    bool read_only;    // HOME is a directory the (unprivileged) child cannot write
    bool files_appear;
};

class OddHome : public testing::TestWithParam<HomeCase> {};

// In a child, so that the logger and the error collection start afresh and root can be left.
TEST_P(OddHome, ReportsAndTracesGoOnWithNothingButTheirException) {
    const HomeCase& c = GetParam();
    zm_test::TempDir base;
    const std::string home = base.path() + c.home;
    if (c.make_file)
        std::ofstream(home) << "not a directory";
    if (c.read_only) {
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(base.path(), fs::perms::others_exec | fs::perms::others_read,
                        fs::perm_options::add);
    }
    zm_test::ChildProcess child([&](zm_test::ChildProcess&) {
        // Permission bits do not bind root.
        if (c.read_only && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
        setenv("HOME", home.c_str(), 1);
        const size_t reports_before = ZM::ErrorHandling::get_error_collection().getCount();
        unsigned level = 0;
        auto facility = std::make_unique<TracingFacility>();
        facility->registerGroup(&level, "Disk");  // reads zm_trace.ini
        for (int i = 0; i < 3; ++i)
            facility->tracePrintfDo(ZMTrace::Message, "Disk::record", 0, "%d", i);
        facility.reset();
        for (int i = 0; i < 2; ++i) {
            try {
                ZM_REPORT_ERROR(ZM::ERROR, ZM::ZM_OPERATION_FAILED, "odd home");
            } catch (const ZMException&) {
            }
        }
        return ZM::ErrorHandling::get_error_collection().getCount() == reports_before + 2 ? 0 : 1;
    });
    const int status = child.wait();
    if (status == 77)
        GTEST_SKIP() << "cannot drop root privileges here";
    ASSERT_EQ(status, 0) << "99: an exception other than ZMException escaped";

    const std::string log = traces_dir(home + "/") + "zm_log.hardening_disk_tests.txt";
    if (c.files_appear) {
        EXPECT_NE(zm_test::read_file(log).find("odd home"), std::string::npos);
        // The module's own facility took over the trace file's name when the reports came, so
        // the records may be in the backup.
        bool traced = false;
        for (const fs::directory_entry& file : fs::directory_iterator(traces_dir(home + "/")))
            traced = traced || zm_test::read_file(file.path().string()).find("Disk::record: 2") !=
                                   std::string::npos;
        EXPECT_TRUE(traced);
    } else if (c.make_file) {
        EXPECT_EQ(zm_test::read_file(home), "not a directory");
    } else {
        EXPECT_TRUE(fs::is_empty(home));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddHome,
    testing::Values(HomeCase{"IsAFile", "home-file", true, false, false},
                    HomeCase{"IsMissing", "missing/home", false, false, true},
                    HomeCase{"IsUnwritable", "read-only-home", false, true, false}),
    [](const testing::TestParamInfo<HomeCase>& row) { return std::string(row.param.name); });

}  // namespace
