/*
 * These cases pin down how the file helpers pick a per-user data directory, reserve log and trace
 * files that several processes compete for, read small files and find the path of a module. They
 * steer the helpers from outside, through HOME, TMPDIR, the umask and a table of system calls
 * whose entries are swapped to force failures and races. Reserving a file takes two steps:
 * notUsedFileInDirBackupAndGet returns a path it has created and locked, or an empty string, and
 * openChosenFile then gives a stream on that path, with the lock held across both. Other lock
 * holders are real child processes that signal when ready and wait to be released, so the cases
 * rest on the order of those signals and not on sleeps.
 */
#include "zm_file_helpers.h"
#include "zm_sys_calls.h"

#include "child_process.h"
#include "scoped_sys_calls.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Declared by hand for the last test, which expects the directory and stem of the file at
// ZM_MODULE_PROBE_PATH from it and passes a null first argument when it wants the name alone.
extern "C" void zm_module_probe(std::string* dir, std::string* name);

namespace {

namespace fs = std::filesystem;
using namespace ZM::FileHelper;
using zm_test::ChildProcess;
using zm_test::read_file;
using zm_test::ScopedEnv;
using zm_test::ScopedSysCalls;
using zm_test::TempDir;

// The permission bits of what is at `path` (links not followed).
mode_t mode_of(const std::string& path) {
    struct stat status {};
    // The mask keeps the setuid, setgid and sticky bits beside the nine permission bits and drops
    // the file type. A path that cannot be examined gives 0, so a check for 0700 or 0600 also
    // fails when nothing was made.
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets the file-creation mask while it lives.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new value and saves the old
    // one. The mask belongs to the whole process, so without the restore in the destructor later
    // cases would create files under it.
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }

private:
    mode_t m_old;
};

// The effective user id makes the name distinct for each user of a shared temporary directory:
// user 1000 gets "Zelmora-1000/". The trailing slash is part of the result, and cases that create
// the entry themselves have to strip it.
std::string fallback_name() { return "Zelmora-" + std::to_string(geteuid()) + "/"; }

void write_file(const std::string& path, const std::string& content) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // content is in the file when the function returns.
    std::ofstream(path, std::ios::trunc) << content;
}

// A child process that holds exclusive advisory locks on `paths` (creating them) until released.
std::unique_ptr<ChildProcess> lock_in_other_process(const std::vector<std::string>& paths) {
    // The descriptors are deliberately not closed: a flock lock lives as long as its open file
    // description, so the locks last until the child ends. Callers must therefore keep the
    // returned object and release it when they are done.
    auto child = std::make_unique<ChildProcess>([paths](ChildProcess& self) {
        for (const auto& path : paths) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            // With LOCK_NB a file that is already held makes the child end with status 1 at once,
            // where a blocking lock would leave the parent waiting for a signal.
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
                return 1;
            }
        }
        // Sent after the last lock is taken, so once wait_ready() returns in the parent every path
        // is held and the case can start without a delay.
        self.signal_ready();
        self.wait_released();
        return 0;
    });
    child->wait_ready();
    return child;
}

// Whether another process could lock `path` right now.
bool locked_elsewhere(const std::string& path) {
    // The child opens the file anew, which gives it an open file description of its own. A
    // descriptor inherited from the parent would share the parent's lock, and the probe would then
    // wrongly succeed.
    ChildProcess probe([path](ChildProcess&) {
        const int fd = open(path.c_str(), O_RDONLY);
        // The && binds tighter than the ?:, so status 1 means the file opened but its lock was
        // refused. A missing file gives 0 and counts as not locked. A lock the probe does get ends
        // with the probe.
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

// Runs of slashes shrink to one and a missing final slash is added, but "." and ".." stay:
// "//x/./../y//" becomes "/x/./../y/". An empty path stays empty, because adding a slash would
// turn it into the root directory.
INSTANTIATE_TEST_SUITE_P(Cases, PathWithSlash,
                         ::testing::Values(SlashCase{"", ""}, SlashCase{"/", "/"},
                                           SlashCase{"name", "name/"}, SlashCase{"a/b/", "a/b/"},
                                           SlashCase{"/a//b///c", "/a/b/c/"},
                                           SlashCase{"//x/./../y//", "/x/./../y/"}));

// HOME set / set but empty / relative / unset, with and without a password-database entry.
enum class Home { Set, Empty, Relative, Dot, Unset };
struct AppdataCase {
    const char* label;
    Home home;
    bool password_entry;
    const char* expected_root;  // "home", "passwd" or "tmp"
};

// Global because the call table holds plain function pointers, which cannot capture a test's
// locals. The fake entry points into this string's buffer, so the string must not change while an
// entry is in use.
std::string g_passwd_home;

int fake_getpwuid_r(uid_t, struct passwd* entry, char*, size_t, struct passwd** result) {
    *entry = {};
    // The directory lives in the global string and not in the caller's buffer, which the fake
    // ignores. The other fields stay zero, so code that read the user's name from this entry would
    // find a null pointer.
    entry->pw_dir = g_passwd_home.data();
    *result = entry;
    return 0;
}

// Returning 0 with a null result is how getpwuid_r reports that no entry exists, as opposed to a
// lookup that failed with an error number.
int no_passwd_entry(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return 0;
}

class AppdataDir : public ::testing::TestWithParam<AppdataCase> {};

TEST_P(AppdataDir, PicksAndCreatesPerUserDirectory) {
    const AppdataCase& c = GetParam();
    // Three separate directories, so the path that comes back shows which source it was built
    // from.
    TempDir home, passwd_home, tmp;
    ScopedSysCalls fake;
    g_passwd_home = passwd_home.path();
    fake.table().getpwuid_r = c.password_entry ? &fake_getpwuid_r : &no_passwd_entry;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // The temporary string lives until the constructor returns, so its pointer is valid for the
    // call. TempDir paths already end in a slash, so HOME ends in two here, and the expected path
    // with single slashes also checks that they are merged.
    ScopedEnv home_env("HOME", c.home == Home::Set        ? (home.path() + "/").c_str()
                               : c.home == Home::Empty    ? ""
                               : c.home == Home::Relative ? "relative/home"
                               : c.home == Home::Dot      ? "."
                                                          : nullptr);

    const std::string root = std::string(c.expected_root) == "home"     ? home.path()
                             : std::string(c.expected_root) == "passwd" ? passwd_home.path()
                                                                        : tmp.path();
    // The two kinds of root differ in layout: a home directory gets the .local/share path, while
    // the temporary directory gets one entry that carries the user id.
    const std::string expected = std::string(c.expected_root) == "tmp"
                                     ? root + fallback_name()
                                     : root + ".local/share/Zelmora/";
    EXPECT_EQ(appdata_zm_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(appdata_zm_dir(), expected);  // existing directory: same answer
}

// The password database counts only when HOME is unset. An empty or relative HOME goes to the
// temporary directory even though an entry exists, which is why those rows set password_entry to
// true and still expect "tmp".
INSTANTIATE_TEST_SUITE_P(
    Cases, AppdataDir,
    ::testing::Values(AppdataCase{"HomeSet", Home::Set, true, "home"},
                      AppdataCase{"HomeEmptyIgnoresPasswd", Home::Empty, true, "tmp"},
                      AppdataCase{"HomeRelativeIsNoHome", Home::Relative, true, "tmp"},
                      AppdataCase{"HomeDotIsNoHome", Home::Dot, true, "tmp"},
                      AppdataCase{"HomeUnsetUsesPasswd", Home::Unset, true, "passwd"},
                      AppdataCase{"HomeUnsetNoEntry", Home::Unset, false, "tmp"}),
    [](const auto& row) { return std::string(row.param.label); });

// Under any umask the directories made get 0700 and the files 0600; existing ones are left be.
TEST(AppdataDir, MadeDirectoriesAndChosenFilesArePrivateWhateverTheUmask) {
    TempDir home, tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // With a mask of 0 the modes seen below are the ones the code asked for. Under a mask of 077 a
    // directory requested with 0777 would also end up as 0700 and the case would prove nothing.
    ScopedUmask open_to_all(0);
    // The first round places the files under HOME, and the empty value in the second sends them to
    // the fallback in TMPDIR, so both ways of making directories are covered.
    for (const char* value : {home.path().c_str(), ""}) {
        ScopedEnv home_env("HOME", value);
        const std::string dir = appdata_zm_dir();
        const std::string file = notUsedFileInDirBackupAndGet(dir + "traces", "zm_log.x.txt");
        EXPECT_EQ(mode_of(dir + "traces"), 0700u) << dir;
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
        EXPECT_EQ(mode_of(file), 0600u) << file;
    }
    // The directories made on the way count as well, not just the last one.
    EXPECT_EQ(mode_of(home.path() + ".local"), 0700u);
    EXPECT_EQ(mode_of(home.path() + ".local/share"), 0700u);
}

// The fallback lies in the temporary directory every user shares: anything there that another
// user could have made or could change is refused, and no file is placed.
struct FallbackCase {
    const char* label;
    // Receives the fallback path without its trailing slash, and a second directory that a link
    // can point to.
    void (*plant)(const std::string& fallback, const std::string& elsewhere);
    bool needs_root;  // only root can give a directory to another user
};

class UnsafeFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(UnsafeFallback, IsRefused) {
    const FallbackCase& c = GetParam();
    if (c.needs_root && geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a directory to another user";
    }
    TempDir tmp, elsewhere;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    ScopedEnv home_env("HOME", "");
    const std::string fallback = tmp.path() + fallback_name();
    // The slash is cut off because a link or a file cannot be created under a name that ends in
    // one.
    c.plant(fallback.substr(0, fallback.size() - 1), elsewhere.path());
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
    // This matters for the link row: a refusal that came after something had been made through the
    // link would leave an entry here.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeFallback,
    ::testing::Values(FallbackCase{"LinkToAnotherDirectory",
                                   [](const std::string& fallback, const std::string& elsewhere) {
                                       fs::create_directory_symlink(elsewhere, fallback);
                                   },
                                   false},
                      FallbackCase{"WritableByOthers",
                                   [](const std::string& fallback, const std::string&) {
                                       fs::create_directory(fallback);
                                       // Set in a second step because the mode given at creation
                                       // is trimmed by the umask; with 022 the directory would
                                       // come out as 0755 and would not be writable by others.
                                       fs::permissions(fallback, fs::perms::all);
                                   },
                                   false},
                      FallbackCase{"WritableByGroup",
                                   [](const std::string& fallback, const std::string&) {
                                       fs::create_directory(fallback);
                                       fs::permissions(fallback,
                                                       fs::perms::owner_all | fs::perms::group_all);
                                   },
                                   false},
                      FallbackCase{"AFile",
                                   [](const std::string& fallback, const std::string&) {
                                       write_file(fallback, "not a directory");
                                   },
                                   false},
                      FallbackCase{"OwnedByAnotherUser",
                                   [](const std::string& fallback, const std::string&) {
                                       fs::create_directory(fallback);
                                       // The mode is the private 0700, so the owner is the one
                                       // thing left that can cause the refusal.
                                       fs::permissions(fallback, fs::perms::owner_all);
                                       // The case runs as root, with user id 0, so any other id
                                       // makes a foreign owner. ADD_FAILURE records a failed chown
                                       // and lets the lambda return normally.
                                       if (chown(fallback.c_str(), 65534, 65534) != 0) {
                                           ADD_FAILURE() << "chown failed";
                                       }
                                   },
                                   true}),
    [](const auto& row) { return std::string(row.param.label); });

// A HOME that other users can write into (HOME=/tmp, say) must not let them steer the files.
struct SharedHomeCase {
    const char* label;
    fs::perms home_mode;
    bool used;
};

class SharedHome : public ::testing::TestWithParam<SharedHomeCase> {};

TEST_P(SharedHome, IsUsedOnlyWhenNoOtherUserCanWriteOnTheWay) {
    TempDir tmp;
    const std::string home = tmp.path() + "home";
    fs::create_directory(home);
    fs::permissions(home, GetParam().home_mode);
    ScopedEnv home_env("HOME", home.c_str());
    if (GetParam().used) {
        EXPECT_EQ(appdata_zm_dir(), home + "/.local/share/Zelmora/");
    } else {
        EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
    }
}

// Write permission for all is accepted together with the sticky bit, since in a sticky directory
// users cannot rename or remove entries that belong to others. Group write is accepted for HOME,
// although the fallback directory in the temporary directory is refused for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedHome,
    ::testing::Values(
        SharedHomeCase{"Private", fs::perms::owner_all, true},
        SharedHomeCase{"GroupWritable", fs::perms::owner_all | fs::perms::group_all, true},
        SharedHomeCase{"WritableByAll", fs::perms::all, false},
        SharedHomeCase{"StickyAndWritableByAll", fs::perms::all | fs::perms::sticky_bit, true}),
    [](const auto& row) { return std::string(row.param.label); });

// HOME itself belongs to the user running the test and has a foreign directory one level below it,
// so checking HOME alone would not be enough.
TEST(SharedHome, ADirectoryAnotherUserMadeInItIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a directory to another user";
    }
    TempDir home;
    fs::create_directories(home.path() + ".local");
    if (chown((home.path() + ".local").c_str(), 65534, 65534) != 0) {
        FAIL() << "chown failed";
    }
    ScopedEnv home_env("HOME", home.path().c_str());
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
}

// A HOME that does not exist yet is made one directory at a time, each checked before the next
// is made in it: nothing is made below a directory another user can write or through a link
// another user planted.
TEST(SharedHome, NothingIsMadeBelowADirectoryOthersCanWrite) {
    TempDir tmp;
    const std::string shared = tmp.path() + "shared";
    fs::create_directory(shared);
    // There is no sticky bit here, so this existing parent is the reason for the refusal. HOME
    // itself is still missing.
    fs::permissions(shared, fs::perms::all);
    ScopedEnv home_env("HOME", (shared + "/new_home").c_str());
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
    // The exception alone would not show when the check was made; the missing directory shows that
    // it came before anything was created.
    EXPECT_FALSE(fs::exists(shared + "/new_home"));
}

TEST(SharedHome, NothingIsMadeThroughALinkAnotherUserPlanted) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a link to another user";
    }
    TempDir tmp;
    const std::string sticky = tmp.path() + "sticky";
    const std::string target = tmp.path() + "victims_own";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    // The target belongs to the user running the test, so a check that looked past the link would
    // find a proper owner. It is the owner of the link that has to lead to the refusal.
    fs::create_directory(target);
    fs::create_directory_symlink(target, sticky + "/new_home");
    // lchown changes the link itself; chown would follow it and hand over the target, and the case
    // would then test something else.
    ASSERT_EQ(lchown((sticky + "/new_home").c_str(), 65534, 65534), 0);
    ScopedEnv home_env("HOME", (sticky + "/new_home").c_str());
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(target + "/.local"));
}

TEST(AppdataDir, RelativeTmpdirFallsBackToTmp) {
    ScopedEnv tmpdir("TMPDIR", "relative/tmp");
    ScopedEnv home_env("HOME", "");
    // This reaches the real /tmp, where the directory may remain from an earlier run; an existing
    // one that passes the checks gives the same answer.
    EXPECT_EQ(appdata_zm_dir(), "/tmp/" + fallback_name());
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(AppdataDirFailure, DirectoryCreationErrorPropagates) {
    zm_test::TempHome home;
    ScopedSysCalls fake;
    // A lambda without captures converts to the plain function pointer the table needs. The
    // exception has to come out of appdata_zm_dir() unchanged, with no switch to another
    // directory.
    fake.table().create_directories = [](const std::string& path) {
        throw fs::filesystem_error("mkdir", path,
                                   std::make_error_code(std::errc::read_only_file_system));
    };
    EXPECT_THROW(appdata_zm_dir(), fs::filesystem_error);
}

TEST(NotUsedFile, EmptyDirectoryGivesPlainNameWithoutBackup) {
    TempDir tmp;
    const std::string dir = tmp.path() + "new/traces";  // missing: created with its parent
    // The directory part of the name is dropped and "zm_log.x.txt" is placed in the given
    // directory. That directory has no trailing slash here, and the result joins the two with
    // exactly one.
    EXPECT_EQ(notUsedFileInDirBackupAndGet(dir, "ignored/dir/zm_log.x.txt"), dir + "/zm_log.x.txt");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir + "/zm_log.x.bak"));
}

TEST(NotUsedFile, UnlockedPreviousFileBecomesBackupReplacingOlderOne) {
    TempDir tmp;
    write_file(tmp.path() + "zm_log.x.txt", "previous run");
    write_file(tmp.path() + "zm_log.x.bak", "older run");
    // No process holds the previous file, so its name can be used again once it has been moved to
    // the same stem with .bak. One backup is kept per name, so "older run" is lost.
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"),
              tmp.path() + "zm_log.x.txt");
    EXPECT_EQ(read_file(tmp.path() + "zm_log.x.bak"), "previous run");
}

// Files locked by another running process are passed over; unlocked ones are backed up.
struct NumberingCase {
    const char* label;
    const char* name;
    // Names the child process creates and holds, while those in unlocked are written by the test
    // and left free.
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
    // The child waits for this before it exits, so calling wait() first would block for good.
    holder->release();
    EXPECT_EQ(holder->wait(), 0);
}

// The number goes before the last extension: "zm_log.x.txt" becomes "zm_log.x.1.txt". A name
// without one, such as "trace", gets it at the end, and so does ".hidden", whose leading dot
// starts no extension. In NextExistsUnlocked number 1 exists but is free, so it is backed up and
// used again and the search does not go on to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbering,
    ::testing::Values(
        NumberingCase{"PlainLocked", "zm_log.x.txt", {"zm_log.x.txt"}, {}, "zm_log.x.1.txt", {}},
        NumberingCase{"TwoLocked",
                      "zm_log.x.txt",
                      {"zm_log.x.txt", "zm_log.x.1.txt"},
                      {},
                      "zm_log.x.2.txt",
                      {}},
        NumberingCase{"NextExistsUnlocked",
                      "zm_log.x.txt",
                      {"zm_log.x.txt"},
                      {"zm_log.x.1.txt"},
                      "zm_log.x.1.txt",
                      {"zm_log.x.1.bak"}},
        NumberingCase{"NoExtension", "trace", {"trace"}, {}, "trace.1", {}},
        NumberingCase{"NoExtensionBackup", "trace", {}, {"trace"}, "trace", {"trace.bak"}},
        NumberingCase{"DotFileHasNoExtension", ".hidden", {".hidden"}, {}, ".hidden.1", {}}),
    [](const auto& row) { return std::string(row.param.label); });

// Whatever else holds a candidate's name (a link planted to a file to be overwritten, a FIFO that
// would block its opener, a directory) is passed over and left as it is, and what it points to
// is never opened.
struct PlantedCase {
    const char* label;
    void (*plant)(const std::string& name, const std::string& victim);
};

class PlantedName : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedName, IsPassedOverUntouched) {
    TempDir tmp, elsewhere;
    // Kept in a second directory, so the chooser has no reason to touch this file except through
    // the planted link.
    const std::string victim = elsewhere.path() + "victim";
    write_file(victim, "the victim's own");
    const std::string plain = tmp.path() + "zm_log.x.txt";
    GetParam().plant(plain, victim);
    // Taken before the choice and compared afterwards. For a link these are the bits of the link
    // itself, and a name that had vanished would give 0.
    const mode_t planted = mode_of(plain);

    const std::string chosen = notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt");
    EXPECT_EQ(chosen, tmp.path() + "zm_log.x.1.txt");
    std::ofstream stream;
    EXPECT_TRUE(openChosenFile(stream, chosen));
    stream << "log text" << std::flush;
    EXPECT_EQ(read_file(chosen), "log text");
    EXPECT_EQ(read_file(victim), "the victim's own");
    EXPECT_EQ(mode_of(plain), planted);
    EXPECT_FALSE(fs::exists(tmp.path() + "zm_log.x.bak"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedName,
    ::testing::Values(
        PlantedCase{"LinkToAFile",
                    [](const std::string& name, const std::string& victim) {
                        fs::create_symlink(victim, name);
                    }},
        PlantedCase{"DanglingLink",
                    [](const std::string& name, const std::string& victim) {
                        fs::create_symlink(victim + ".missing", name);
                    }},
        PlantedCase{"Fifo", [](const std::string& name,
                               const std::string&) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }},
        PlantedCase{"Directory", [](const std::string& name,
                                    const std::string&) { fs::create_directory(name); }}),
    [](const auto& row) { return std::string(row.param.label); });

// A stream is only ever opened on a file this thread created and locked under the name: any
// other path, or the name of someone else's file, gives no stream and leaves the file as it is.
TEST(OpenChosenFile, NothingButTheChosenFileIsOpened) {
    TempDir tmp;
    const std::string other = tmp.path() + "other.txt";
    write_file(other, "someone else's");
    // The empty string is what the chooser returns when it finds no file, so passing its result
    // straight on must fail cleanly and must not create anything.
    for (const std::string& path : {other, std::string(), tmp.path() + "missing.txt"}) {
        std::ofstream stream;
        EXPECT_FALSE(openChosenFile(stream, path)) << path;
        EXPECT_FALSE(stream.is_open());
        // A caller that ignores the return value still gets a stream in the failed state, so its
        // writes go nowhere.
        EXPECT_TRUE(stream.fail());
    }
    EXPECT_EQ(read_file(other), "someone else's");
    EXPECT_FALSE(fs::exists(tmp.path() + "missing.txt"));

    // The name swapped for someone else's file after the choice: the stream still writes the
    // chosen file, now under the other name.
    const std::string chosen = notUsedFileInDirBackupAndGet(tmp.path(), "t.txt");
    // A rename moves the name but not the file, so the lock and any open descriptor stay with
    // "t.moved". Opening the path again by name would reach "swapped in" instead.
    fs::rename(chosen, tmp.path() + "t.moved");
    write_file(chosen, "swapped in");
    std::ofstream stream;
    ASSERT_TRUE(openChosenFile(stream, chosen));
    stream << "log text" << std::flush;
    EXPECT_EQ(read_file(chosen), "swapped in");
    EXPECT_EQ(read_file(tmp.path() + "t.moved"), "log text");
}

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
    ScopedSysCalls fake;
    GetParam().inject(fake.table());
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"),
              tmp.path() + "zm_log.x.1.txt");
    EXPECT_EQ(read_file(plain), "keep me");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateFailure,
    ::testing::Values(InjectedFailure{"ReadOpenFails",
                                      [](ZM::SysCalls::Table& calls) {
                                          calls.open = [](const char* path, int flags,
                                                          mode_t mode) {
                                              // O_RDONLY is 0 on Linux and cannot be tested as a
                                              // bit, so the access mode is masked out and
                                              // compared. This hits the opening that checks an
                                              // existing file, while the one that creates the new
                                              // file goes through to the real call.
                                              if ((flags & O_ACCMODE) == O_RDONLY) {
                                                  errno = EACCES;
                                                  return -1;
                                              }
                                              return ::open(path, flags, mode);
                                          };
                                      }},
                      InjectedFailure{"RenameFails",
                                      [](ZM::SysCalls::Table& calls) {
                                          // The previous file opens and locks normally but cannot
                                          // become a backup. Taking its name anyway would lose
                                          // "keep me", so the next number is used.
                                          calls.rename = [](const char*, const char*) {
                                              errno = EXDEV;
                                              return -1;
                                          };
                                      }}),
    [](const auto& row) { return std::string(row.param.label); });

// No name at all rather than one another process writes.
TEST(NotUsedFile, AllHundredInUseGivesNoName) {
    TempDir tmp;
    ScopedSysCalls fake;
    // Every lock attempt reports a holder, even on a file that was just created, so no candidate
    // can be won.
    fake.table().flock = [](int, int) {
        errno = EWOULDBLOCK;
        return -1;
    };
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "a.txt"), "");
    // The plain name and the numbers 1 to 99 make the hundred candidates. The last one exists,
    // which shows that the search went to its end before giving up.
    EXPECT_TRUE(fs::exists(tmp.path() + "a.99.txt"));
}

TEST(NotUsedFile, DirectoryThatGivesNoFileGivesNoName) {
    TempDir tmp;
    ScopedSysCalls fake;
    fake.table().open = [](const char*, int, mode_t) {
        errno = EACCES;
        return -1;
    };
    // A directory where nothing can be opened gives an empty name and no exception.
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "a.txt"), "");
}

TEST(NotUsedFile, InterruptedLockIsRetried) {
    TempDir tmp;
    write_file(tmp.path() + "a.txt", "old");
    ScopedSysCalls fake;
    // Static so that the lambda can use it without a capture, which would stop it from converting
    // to a function pointer. It is set in a statement of its own because an initializer would run
    // just once and a repeated run would start at 0.
    static int interruptions;
    interruptions = 2;
    fake.table().flock = [](int fd, int op) {
        if (interruptions > 0) {
            --interruptions;
            errno = EINTR;
            return -1;
        }
        return ::flock(fd, op);
    };
    // Two calls fail with EINTR and the third reaches the real flock. Had an interruption been
    // taken for a lock held elsewhere, the answer would have been "a.1.txt" and no backup would
    // exist.
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "a.txt"), tmp.path() + "a.txt");
    EXPECT_EQ(read_file(tmp.path() + "a.bak"), "old");
}

TEST(NotUsedFile, ChosenFileIsHeldUntilItsStreamTakesTheLockOver) {
    TempDir tmp;
    const std::string path = notUsedFileInDirBackupAndGet(tmp.path(), "t.txt");
    EXPECT_TRUE(locked_elsewhere(path));  // no window between choosing and locking
    {
        std::ofstream stream;
        ASSERT_TRUE(openChosenFile(stream, path));
        // The stream must take over the lock without a gap; releasing it and locking again would
        // let another process move the file aside in between.
        EXPECT_TRUE(locked_elsewhere(path));
        stream << "written after the lock" << std::flush;
        EXPECT_TRUE(stream.good());
    }
    // Duplicated descriptors share one flock lock, so this would still report a lock if a copy of
    // the descriptor had been left open.
    EXPECT_FALSE(locked_elsewhere(path));  // closing the stream ends the lock
    EXPECT_EQ(read_file(path), "written after the lock");
}

TEST(NotUsedFile, AbandonedChoiceIsReleasedByTheNextOne) {
    TempDir tmp;
    const std::string first = notUsedFileInDirBackupAndGet(tmp.path(), "t.txt");
    // The first file was locked but never opened as a stream. If that lock were still held here,
    // the name would count as in use and the answer would be "t.1.txt".
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "t.txt"), first);
}

// Another process moves the previous file aside and creates and locks its own file under the
// name between this process's opening of the previous file and its lock on it: the name is
// that process's now, and must not be moved away from it.
std::unique_ptr<ChildProcess> g_new_owner;
// This path and the process above are globals because the replacement for open is a plain function
// pointer and has no other way to reach the test's state.
std::string g_contested;

int open_and_let_another_process_take_the_name(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    // The swap is made for a read-only opening of the contested path, which is the check of the
    // previous file, and just once, since g_new_owner is set from then on. It comes after the real
    // open, so fd already refers to the previous file.
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && g_contested == path && !g_new_owner) {
        ::rename(path, (g_contested + ".moved").c_str());
        // Returns once the other process holds its lock, which makes the race the same on each
        // run: the name has changed hands before the caller gets to lock its descriptor.
        g_new_owner = lock_in_other_process({g_contested});
    }
    // The descriptor now refers to the renamed file, which nobody holds, so locking it succeeds.
    // That lock says nothing about the name, so the chooser has to find out that the name leads to
    // another file.
    return fd;
}

TEST(NotUsedFile, NameTakenOverWhileCheckingThePreviousFileStaysWithItsNewOwner) {
    TempDir tmp;
    g_contested = tmp.path() + "zm_log.x.txt";
    write_file(g_contested, "previous run");
    ScopedSysCalls fake;
    fake.table().open = &open_and_let_another_process_take_the_name;
    EXPECT_EQ(notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt"),
              tmp.path() + "zm_log.x.1.txt");
    ASSERT_TRUE(g_new_owner);
    EXPECT_TRUE(fs::exists(g_contested));  // the new owner's file, still under its name
    EXPECT_FALSE(fs::exists(tmp.path() + "zm_log.x.bak"));
    g_new_owner->release();
    EXPECT_EQ(g_new_owner->wait(), 0);
    // Clears the condition that makes the swap happen once, so a repeated run makes it again, and
    // destroys the child object here and not at program exit.
    g_new_owner.reset();
}

// The parameter says whether a previous file exists, which adds the move to the backup to what the
// processes compete for.
class ConcurrentChoosers : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentChoosers, SeveralProcessesGetDistinctFiles) {
    TempDir tmp;
    if (GetParam()) {
        write_file(tmp.path() + "zm_log.x.txt", "previous run");  // all race to move it aside
    }
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 6; ++i) {
        // Each child goes through the handshake twice: the first holds it until all are running,
        // the second keeps it alive after it has reported its path.
        children.push_back(std::make_unique<ChildProcess>([&tmp](ChildProcess& self) {
            self.signal_ready();
            self.wait_released();
            const std::string path = notUsedFileInDirBackupAndGet(tmp.path(), "zm_log.x.txt");
            std::ofstream stream;
            openChosenFile(stream, path);
            self.signal_ready(path);
            // The stream, and with it the lock, must stay open until all have chosen. A child that
            // ended early would free its file, and a slower one could then rightly be given the
            // same path.
            self.wait_released();
            // An empty path would still count as one distinct entry in the parent's set, so the
            // state of the stream is what reports that no file was obtained.
            return stream.good() ? 0 : 1;
        }));
    }
    // All children are waited for before the first is released; releasing each in turn would let
    // the early ones finish choosing before the later ones start.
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
    // The set merges equal paths, so two processes given the same file would leave fewer than six
    // entries.
    EXPECT_EQ(chosen.size(), children.size());
    for (auto& child : children) {
        child->release();
        EXPECT_EQ(child->wait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConcurrentChoosers, ::testing::Values(false, true),
                         [](const auto& row) {
                             return std::string(row.param ? "PreviousFile" : "EmptyDir");
                         });

TEST(LockStream, LockHeldByOtherProcessIsIgnored) {
    TempDir tmp;
    const std::string path = tmp.path() + "shared.txt";
    auto holder = lock_in_other_process({path});
    std::ofstream stream(path, std::ios::out | std::ios::trunc);
    // flock is advisory: the other process's lock refuses this one but does not stop writes. The
    // helper has to leave the stream usable, and it must not wait for a holder that is released
    // further down.
    lockFileStreamUnderlyingFileHandle(stream);
    stream << "unlocked but written" << std::flush;
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(read_file(path), "unlocked but written");
    holder->release();
}

// Only a regular file is read, and only up to the limit; a FIFO or a device never holds or
// floods the reader.
struct ReadCase {
    const char* label;
    void (*make)(const std::string& path);
    // No value means the file was refused or could not be read, which is different from the empty
    // string an empty file gives.
    std::optional<std::string> expected;  // with a limit of 8 bytes
};

class ReadRegular : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegular, ReadsRegularFilesUpToTheLimit) {
    TempDir tmp;
    const std::string path = tmp.path() + "zm_trace.ini";
    GetParam().make(path);
    EXPECT_EQ(readRegularFile(path, 8), GetParam().expected);
}

// Links are followed here, and what they lead to decides: the one to a regular file is read, the
// one to /dev/zero is refused. A file of ten bytes under the limit of 8 gives its first eight,
// "01234567", and not a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegular,
    ::testing::Values(
        ReadCase{"Short", [](const std::string& p) { write_file(p, "a = b\n"); }, "a = b\n"},
        ReadCase{"Empty", [](const std::string& p) { write_file(p, ""); }, ""},
        ReadCase{"CutAtTheLimit", [](const std::string& p) { write_file(p, "0123456789"); },
                 "01234567"},
        ReadCase{"LinkToRegularFile",
                 [](const std::string& p) {
                     write_file(p + ".real", "linked");
                     fs::create_symlink(p + ".real", p);
                 },
                 "linked"},
        ReadCase{"Missing", [](const std::string&) {}, std::nullopt},
        ReadCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                 std::nullopt},
        ReadCase{"LinkToDevZero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
                 std::nullopt},
        ReadCase{"Directory", [](const std::string& p) { fs::create_directory(p); }, std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ReadRegularFailure, ReadErrorGivesNothing) {
    TempDir tmp;
    write_file(tmp.path() + "f", "content");
    ScopedSysCalls fake;
    // The return type is spelled out because a bare return of -1 would be deduced as int, and the
    // lambda would not convert to a pointer to a function returning ssize_t. The file opens
    // normally, so the failure comes from the read itself and must not pass for an empty file.
    fake.table().read = [](int, void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(readRegularFile(tmp.path() + "f", 100), std::nullopt);
}

TEST(ModulePath, ExecutableAndLibraryAreToldApart) {
    // Made absolute and normalized, since the program may have been started through a relative
    // path or a link.
    const fs::path exe = fs::weakly_canonical(program_invocation_name);
    std::string dir, name;
    module_path(&dir, &name, /*forExecutable=*/true);
    EXPECT_EQ(dir, exe.parent_path().string() + "/");
    EXPECT_EQ(name, exe.stem().string());

    // The same question put through the probe must give that module's path and not the
    // executable's. The name keeps its "lib" prefix.
    zm_module_probe(&dir, &name);
    EXPECT_EQ(dir, fs::path(ZM_MODULE_PROBE_PATH).parent_path().string() + "/");
    EXPECT_EQ(name, "libzm_module_probe");

    std::string only_name;
    zm_module_probe(nullptr, &only_name);
    EXPECT_EQ(only_name, "libzm_module_probe");
    // Both outputs are optional, so asking for neither is allowed and does nothing harmful.
    EXPECT_NO_THROW(module_path(nullptr, nullptr, false));
}

}  // namespace
