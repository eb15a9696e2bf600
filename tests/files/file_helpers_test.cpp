#include "zm_file_helpers.h"
#include "zm_sys_calls.h"

#include "child_process.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern "C" void zm_module_probe(std::string* dir, std::string* name);

namespace {

namespace fs = std::filesystem;
using namespace ZM::FileHelper;
using zm_test::ChildProcess;
using zm_test::read_file;
using zm_test::ScopedEnv;
using zm_test::TempDir;

// Restores the real system calls after a test replaced some.
struct ScopedSysCalls {
    ZM::SysCalls::Table saved = ZM::SysCalls::table();
    ~ScopedSysCalls() { ZM::SysCalls::table() = saved; }
};

void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::trunc) << content;
}

// A child process that holds exclusive advisory locks on `paths` (creating them) until released.
std::unique_ptr<ChildProcess> lock_in_other_process(const std::vector<std::string>& paths) {
    auto child = std::make_unique<ChildProcess>([paths](ChildProcess& self) {
        for (const auto& path : paths) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
                return 1;
            }
        }
        self.signal_ready();
        self.wait_released();
        return 0;
    });
    child->wait_ready();
    return child;
}

// Whether another process could lock `path` right now.
bool locked_elsewhere(const std::string& path) {
    ChildProcess probe([path](ChildProcess&) {
        const int fd = open(path.c_str(), O_RDONLY);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 1 : 0;
    });
    return probe.wait() == 1;
}

struct SlashCase {
    const char* in;
    const char* out;
};

class PathWithSlash : public ::testing::TestWithParam<SlashCase> {};

TEST_P(PathWithSlash, NormalFormWithOneTrailingSlash) {
    EXPECT_EQ(path_with_slash(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathWithSlash,
                         ::testing::Values(SlashCase{"", ""}, SlashCase{"/", "/"},
                                           SlashCase{"name", "name/"}, SlashCase{"a/b/", "a/b/"},
                                           SlashCase{"/a//b///c", "/a/b/c/"},
                                           SlashCase{"//x/./../y//", "/x/./../y/"}));

// HOME set / set but empty / unset, with and without a password-database entry.
enum class Home { Set, Empty, Unset };
struct AppdataCase {
    const char* label;
    Home home;
    bool password_entry;
    const char* expected_root;  // "home", "passwd" or "tmp"
};

std::string g_passwd_home;

int fake_getpwuid_r(uid_t, struct passwd* entry, char*, size_t, struct passwd** result) {
    *entry = {};
    entry->pw_dir = g_passwd_home.data();
    *result = entry;
    return 0;
}

int no_passwd_entry(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return 0;
}

class AppdataDir : public ::testing::TestWithParam<AppdataCase> {};

TEST_P(AppdataDir, PicksAndCreatesPerUserDirectory) {
    const AppdataCase& c = GetParam();
    TempDir home, passwd_home, tmp;
    ScopedSysCalls restore;
    g_passwd_home = passwd_home.path();
    ZM::SysCalls::table().getpwuid_r = c.password_entry ? &fake_getpwuid_r : &no_passwd_entry;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    ScopedEnv home_env("HOME", c.home == Home::Set     ? (home.path() + "/").c_str()
                               : c.home == Home::Empty ? ""
                                                       : nullptr);

    const std::string root = std::string(c.expected_root) == "home"     ? home.path()
                             : std::string(c.expected_root) == "passwd" ? passwd_home.path()
                                                                        : tmp.path();
    const std::string expected = std::string(c.expected_root) == "tmp"
                                     ? root + "Zelmora/"
                                     : root + ".local/share/Zelmora/";
    EXPECT_EQ(appdata_zm_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(appdata_zm_dir(), expected);  // existing directory: same answer
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppdataDir,
    ::testing::Values(AppdataCase{"HomeSet", Home::Set, true, "home"},
                      AppdataCase{"HomeEmptyIgnoresPasswd", Home::Empty, true, "tmp"},
                      AppdataCase{"HomeUnsetUsesPasswd", Home::Unset, true, "passwd"},
                      AppdataCase{"HomeUnsetNoEntry", Home::Unset, false, "tmp"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AppdataDirFailure, DirectoryCreationErrorPropagates) {
    zm_test::TempHome home;
    ScopedSysCalls restore;
    ZM::SysCalls::table().create_directories = [](const std::string& path) {
        throw fs::filesystem_error("mkdir", path, std::make_error_code(std::errc::read_only_file_system));
    };
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
}

TEST(NotUsedFile, EmptyDirectoryGivesPlainNameWithoutBackup) {
    TempDir tmp;
    const std::string dir = tmp.path() + "new/traces";  // missing: created with its parent
    EXPECT_EQ(notUsedFileInDirBackupAndGet(dir, "ignored/dir/zm_log.x.txt"),
              dir + "/zm_log.x.txt");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir + "/zm_log.x.bak"));
}

TEST(NotUsedFile, UnlockedPreviousFileBecomesBackupReplacingOlderOne) {
    TempDir tmp;
    write_file(tmp.path() + "zm_log.x.txt", "previous run");
    write_file(tmp.path() + "zm_log.x.bak", "older run");
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"), tmp.path() + "zm_log.x.txt");
    EXPECT_EQ(read_file(tmp.path() + "zm_log.x.bak"), "previous run");
}

// Files locked by another running process are passed over; unlocked ones are backed up.
struct NumberingCase {
    const char* label;
    const char* name;
    std::vector<std::string> locked;
    std::vector<std::string> unlocked;
    const char* expected;
    std::vector<std::string> backups;
};

class Numbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(Numbering, SkipsFilesHeldByOtherProcesses) {
    const NumberingCase& c = GetParam();
    TempDir tmp;
    std::vector<std::string> locked;
    for (const auto& name : c.locked) {
        locked.push_back(tmp.path() + name);
    }
    for (const auto& name : c.unlocked) {
        write_file(tmp.path() + name, "unlocked " + name);
    }
    auto holder = lock_in_other_process(locked);
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), c.name), tmp.path() + c.expected);
    for (const auto& path : locked) {
        EXPECT_TRUE(fs::exists(path)) << path;  // untouched
    }
    for (const auto& name : c.backups) {
        EXPECT_TRUE(fs::exists(tmp.path() + name)) << name;
    }
    holder->release();
    EXPECT_EQ(holder->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Numbering,
    ::testing::Values(
        NumberingCase{"PlainLocked", "zm_log.x.txt", {"zm_log.x.txt"}, {}, "zm_log.x.1.txt", {}},
        NumberingCase{"TwoLocked", "zm_log.x.txt", {"zm_log.x.txt", "zm_log.x.1.txt"}, {},
                      "zm_log.x.2.txt", {}},
        NumberingCase{"NextExistsUnlocked", "zm_log.x.txt", {"zm_log.x.txt"}, {"zm_log.x.1.txt"},
                      "zm_log.x.1.txt", {"zm_log.x.1.bak"}},
        NumberingCase{"NoExtension", "trace", {"trace"}, {}, "trace.1", {}},
        NumberingCase{"NoExtensionBackup", "trace", {}, {"trace"}, "trace", {"trace.bak"}},
        NumberingCase{"DotFileHasNoExtension", ".hidden", {".hidden"}, {}, ".hidden.1", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// A candidate that cannot be checked or moved aside is passed over, not reported.
struct InjectedFailure {
    const char* label;
    void (*inject)(ZM::SysCalls::Table&);
};

class CandidateFailure : public ::testing::TestWithParam<InjectedFailure> {};

TEST_P(CandidateFailure, MovesToNextNumberAndLeavesFileAlone) {
    TempDir tmp;
    const std::string plain = tmp.path() + "zm_log.x.txt";
    write_file(plain, "keep me");
    ScopedSysCalls restore;
    GetParam().inject(ZM::SysCalls::table());
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"), tmp.path() + "zm_log.x.1.txt");
    EXPECT_EQ(read_file(plain), "keep me");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateFailure,
    ::testing::Values(
        InjectedFailure{"ReadOpenFails",
                        [](ZM::SysCalls::Table& t) {
                            t.open = [](const char* path, int flags, mode_t mode) {
                                if ((flags & O_ACCMODE) == O_RDONLY) {
                                    errno = EACCES;
                                    return -1;
                                }
                                return ::open(path, flags, mode);
                            };
                        }},
        InjectedFailure{"RenameFails",
                        [](ZM::SysCalls::Table& t) {
                            t.rename = [](const char*, const char*) {
                                errno = EXDEV;
                                return -1;
                            };
                        }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NotUsedFile, AllHundredInUseGivesPlainName) {
    TempDir tmp;
    ScopedSysCalls restore;
    ZM::SysCalls::table().flock = [](int, int) {
        errno = EWOULDBLOCK;
        return -1;
    };
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "a.txt"), tmp.path() + "a.txt");
    EXPECT_TRUE(fs::exists(tmp.path() + "a.99.txt"));
}

TEST(NotUsedFile, InterruptedLockIsRetried) {
    TempDir tmp;
    write_file(tmp.path() + "a.txt", "old");
    ScopedSysCalls restore;
    static int interruptions;
    interruptions = 2;
    ZM::SysCalls::table().flock = [](int fd, int op) {
        if (interruptions > 0) {
            --interruptions;
            errno = EINTR;
            return -1;
        }
        return ::flock(fd, op);
    };
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "a.txt"), tmp.path() + "a.txt");
    EXPECT_EQ(read_file(tmp.path() + "a.bak"), "old");
}

TEST(NotUsedFile, ChosenFileIsHeldUntilItsStreamTakesTheLockOver) {
    TempDir tmp;
    const std::string path = notUsedFileInDirBackupAndGet(tmp.path(), "t.txt");
    EXPECT_TRUE(locked_elsewhere(path));  // no window between choosing and locking
    {
        std::ofstream stream(path, std::ios::out | std::ios::trunc);
        lockFileStreamUnderlyingFileHandle(stream);
        EXPECT_TRUE(locked_elsewhere(path));
        stream << "written after the lock" << std::flush;
        EXPECT_TRUE(stream.good());
    }
    EXPECT_FALSE(locked_elsewhere(path));  // closing the stream ends the lock
    EXPECT_EQ(read_file(path), "written after the lock");
}

TEST(NotUsedFile, AbandonedChoiceIsReleasedByTheNextOne) {
    TempDir tmp;
    const std::string first = notUsedFileInDirBackupAndGet(tmp.path(), "t.txt");
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "t.txt"), first);
}

// Another process moves the previous file aside and creates and locks its own file under the
// name between this process's opening of the previous file and its lock on it: the name is
// that process's now, and must not be moved away from it.
std::unique_ptr<ChildProcess> g_new_owner;
std::string g_contested;

int open_and_let_another_process_take_the_name(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && g_contested == path && !g_new_owner) {
        ::rename(path, (g_contested + ".moved").c_str());
        g_new_owner = lock_in_other_process({g_contested});
    }
    return fd;
}

TEST(NotUsedFile, NameTakenOverWhileCheckingThePreviousFileStaysWithItsNewOwner) {
    TempDir tmp;
    g_contested = tmp.path() + "zm_log.x.txt";
    write_file(g_contested, "previous run");
    ScopedSysCalls restore;
    ZM::SysCalls::table().open = &open_and_let_another_process_take_the_name;
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"),
              tmp.path() + "zm_log.x.1.txt");
    ASSERT_TRUE(g_new_owner);
    EXPECT_TRUE(fs::exists(g_contested));  // the new owner's file, still under its name
    EXPECT_FALSE(fs::exists(tmp.path() + "zm_log.x.bak"));
    g_new_owner->release();
    EXPECT_EQ(g_new_owner->wait(), 0);
    g_new_owner.reset();
}

class ConcurrentChoosers : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentChoosers, SeveralProcessesGetDistinctFiles) {
    TempDir tmp;
    if (GetParam()) {
        write_file(tmp.path() + "zm_log.x.txt", "previous run");  // all race to move it aside
    }
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 6; ++i) {
        children.push_back(std::make_unique<ChildProcess>([&tmp](ChildProcess& self) {
            self.signal_ready();
            self.wait_released();
            const std::string path = notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt");
            std::ofstream stream(path, std::ios::out | std::ios::trunc);
            lockFileStreamUnderlyingFileHandle(stream);
            self.signal_ready(path);
            self.wait_released();
            return stream.good() ? 0 : 1;
        }));
    }
    for (auto& child : children) {
        child->wait_ready();
    }
    for (auto& child : children) {
        child->release();  // all start choosing at nearly the same moment
    }
    std::set<std::string> chosen;
    for (auto& child : children) {
        chosen.insert(child->wait_ready());
    }
    EXPECT_EQ(chosen.size(), children.size());
    for (auto& child : children) {
        child->release();
        EXPECT_EQ(child->wait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcurrentChoosers, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "PreviousFile" : "EmptyDir");
                         });

TEST(LockStream, LockHeldByOtherProcessIsIgnored) {
    TempDir tmp;
    const std::string path = tmp.path() + "shared.txt";
    auto holder = lock_in_other_process({path});
    std::ofstream stream(path, std::ios::out | std::ios::trunc);
    lockFileStreamUnderlyingFileHandle(stream);
    stream << "unlocked but written" << std::flush;
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(read_file(path), "unlocked but written");
    holder->release();
}

TEST(ModulePath, ExecutableAndLibraryAreToldApart) {
    const fs::path exe = fs::weakly_canonical(program_invocation_name);
    std::string dir, name;
    module_path(&dir, &name, /*forExecutable=*/true);
    EXPECT_EQ(dir, exe.parent_path().string() + "/");
    EXPECT_EQ(name, exe.stem().string());

    zm_module_probe(&dir, &name);
    EXPECT_EQ(dir, fs::path(ZM_MODULE_PROBE_PATH).parent_path().string() + "/");
    EXPECT_EQ(name, "libzm_module_probe");

    std::string only_name;
    zm_module_probe(nullptr, &only_name);
    EXPECT_EQ(only_name, "libzm_module_probe");
    EXPECT_NO_THROW(module_path(nullptr, nullptr, false));
}

}  // namespace
