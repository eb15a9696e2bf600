// trace-export -o into a directory every user shares (sticky, as /tmp is) where another local
// user planted something at the output's name first, and onto a disk that fills up: the export
// goes to the name itself or nowhere, never through what was planted, and leaves nothing behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_user.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zm_test_users::attacker;
using zm_test_users::victim;

const std::string trace_text =
    "[1704362400.000001.0 :       0.0] AA [2] / HailoRuntimeAgent::Forward\n"
    "[1704362400.000011.0 :      10.0] AA [2] \\ HailoRuntimeAgent::Forward  <-- 10.0 usec\n";

void write_file(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

class SharedDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = zm_test_users::why_not_other_users(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(::chmod(m_root.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(shared().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(shared().c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(home().c_str(), 0700), 0);
        ASSERT_EQ(::chown(home().c_str(), victim, victim), 0);
        write_file(trace(), trace_text, 0600, victim);
        write_file(notes(), "precious", 0600, victim);
        const zm_test_users::UserRun version =
            zm_test_users::run_zm_host_as(victim, {"--version"}, {}, m_capture.path());
        if (version.exit_code != 0) {
            GTEST_SKIP() << "another user cannot run " << ZM_HOST_PATH << ": " << version.err;
        }
    }

    std::string shared() const { return m_root.path() + "shared/"; }
    std::string home() const { return m_root.path() + "home/"; }
    std::string trace() const { return home() + "trace.txt"; }
    std::string notes() const { return home() + "notes.txt"; }
    std::string output() const { return shared() + "out.json"; }

    // What the shared directory holds besides the names given: a temporary file left, say.
    std::vector<std::string> strays(const std::vector<std::string>& known) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(shared())) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                names.push_back(name);
            }
        }
        return names;
    }

    zm_test::TempDir m_root;
    zm_test::TempDir m_capture;
};

// Each plant is tried on an export by the victim, whom the sticky directory keeps from replacing
// another user's name, and by root, whom it does not: neither writes through the plant, and a
// FIFO neither blocks the export nor receives it, even with a reader waiting on it.
TEST_F(SharedDirectoryTest, WhatAnotherUserPlantedAtTheOutputIsNeverWrittenThrough) {
    const std::string refused_kind = "zm-host: the output " + output() + " is ";
    const std::string not_regular = ", not a regular file; name a regular file or a new one\n";
    const std::string not_permitted =
        "zm-host: cannot write " + output() + ": " + std::strerror(EPERM) + "\n";
    struct Case {
        const char* plant_name;
        std::function<void(const std::string&)> plant;
        int victim_exit;
        std::string victim_err;  // its first line
        int root_exit;
    };
    const std::string chosen = shared() + "chosen.json";
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, 0, "", 0},
        {"a link to the victim's own file",
         [&](const std::string& at) { ASSERT_EQ(::symlink(notes().c_str(), at.c_str()), 0); }, 1,
         not_permitted, 0},
        {"a dangling link",
         [&](const std::string& at) { ASSERT_EQ(::symlink(chosen.c_str(), at.c_str()), 0); }, 1,
         not_permitted, 0},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, 2,
         refused_kind + "a FIFO" + not_regular, 2},
        {"a directory", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0777), 0); }, 2,
         refused_kind + "a directory" + not_regular, 2},
        {"a file of the other user's",
         [](const std::string& at) { write_file(at, "the other user's", 0666, attacker); }, 1,
         not_permitted, 0},
    };
    for (const Case& c : cases) {
        for (const uid_t runner : {victim, uid_t{0}}) {
            SCOPED_TRACE(std::string(c.plant_name) + (runner == 0 ? ", as root" : ", as victim"));
            c.plant(output());
            const bool planted = ::lchown(output().c_str(), attacker, attacker) == 0;
            const bool fifo = fs::is_fifo(fs::symlink_status(output()));
            const int reader = fifo ? ::open(output().c_str(), O_RDONLY | O_NONBLOCK) : -1;

            const zm_test_users::UserRun run = zm_test_users::run_zm_host_as(
                runner, {"trace-export", trace(), "-o", output()}, {"HOME=" + home()},
                m_capture.path(), std::chrono::seconds(20));

            const int exit_code = runner == 0 ? c.root_exit : c.victim_exit;
            EXPECT_EQ(run.exit_code, exit_code) << run.err;
            if (runner != 0) {
                EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.victim_err);
            }
            EXPECT_EQ(zm_test::read_file(notes()), "precious");
            EXPECT_FALSE(fs::exists(fs::symlink_status(chosen)));
            struct stat named {};
            ASSERT_EQ(::lstat(output().c_str(), &named), 0);
            if (exit_code == 0) {
                EXPECT_TRUE(S_ISREG(named.st_mode));
                EXPECT_EQ(named.st_uid, runner);
                EXPECT_EQ(named.st_mode & 07777, 0600u);
                EXPECT_EQ(zm_test::read_file(output()).substr(0, 1), "{");
            } else {
                EXPECT_EQ(named.st_uid, planted ? attacker : 0);
            }
            if (reader >= 0) {
                char byte = 0;
                EXPECT_EQ(::read(reader, &byte, 1), 0) << "the FIFO's reader got the export";
                ::close(reader);
            }
            EXPECT_EQ(strays({"out.json"}), std::vector<std::string>{});
            fs::remove_all(output());
        }
    }
}

// An export that fills the disk fails with the system's reason, keeps the previous output and
// leaves no part of itself. The disk is a tmpfs of 64 KiB; the export of this trace is larger.
TEST_F(SharedDirectoryTest, AnExportThatFillsTheDiskKeepsThePreviousOutput) {
    const std::string disk = m_root.path() + "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::string big;
    for (int i = 0; i < 1000; ++i) {
        big += trace_text;
    }
    write_file(trace(), big, 0600, victim);
    const std::string output = disk + "/timeline.json";
    write_file(output, "previous timeline", 0600, victim);

    const zm_test_users::UserRun run = zm_test_users::run_zm_host_as(
        victim, {"trace-export", trace(), "-o", output}, {"HOME=" + home()}, m_capture.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "zm-host: cannot write " + output + ": " + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(zm_test::read_file(output), "previous timeline");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"timeline.json"});
}

}  // namespace
