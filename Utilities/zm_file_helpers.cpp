#include "zm_file_helpers.h"

#include "zm_directory_trust.h"
#include "zm_fork_registry.h"
#include "zm_stream_descriptor.h"
#include "zm_sys_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace ZM::FileHelper {

namespace fs = std::filesystem;
using SysCalls::table;

namespace {

// Whatever the umask: the umask can take bits away, never add write access for others.
constexpr mode_t kFileMode = 0600;

// Repeated slashes collapse to one; "." and ".." stay as they are.
std::string normal_form(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c != '/' || out.empty() || out.back() != '/') {
            out += c;
        }
    }
    return out;
}

// HOME wins even when empty; only an unset HOME consults the password database.
std::optional<std::string> home_directory() {
    if (const char* home = std::getenv("HOME")) {
        return std::string(home);
    }
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    while ((rc = table().getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

void create_missing_directory(const std::string& dir) {
    if (!fs::exists(dir)) {
        table().create_directories(dir);
    }
}

[[noreturn]] void refuse(const char* what, const std::string& path, std::errc error) {
    throw fs::filesystem_error(what, path, std::make_error_code(error));
}

// An absolute TMPDIR, else /tmp: a relative one would put the files under whatever the current
// directory happens to be.
fs::path shared_temporary_directory() {
    const char* given = std::getenv("TMPDIR");
    if (given == nullptr || given[0] != '/') {
        return "/tmp";
    }
    if (!fs::is_directory(given)) {
        refuse("use the temporary directory", given, std::errc::not_a_directory);
    }
    return given;
}

// Without a usable home the files go to a directory of this user's own under the temporary
// directory, which every user shares: used only while it is a directory (not a link to one)
// owned by this user that no one else can write, so no other user can plant or swap files in it.
std::string private_fallback_directory() {
    const std::string dir = normal_form(
        (shared_temporary_directory() / ("Zelmora-" + std::to_string(geteuid()))).string());
    create_missing_directory(dir);
    struct stat status {};
    if (table().lstat(dir.c_str(), &status) != 0) {
        refuse("inspect the data directory", dir, static_cast<std::errc>(errno));
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refuse("use a data directory another user can steer", dir, std::errc::permission_denied);
    }
    return dir;
}

// Each directory from the data directory up to the root must be one this user can trust (see
// others_can_steer). A link in the way is judged by its owner; its target's own ancestors are
// not walked.
void refuse_if_others_can_steer(const std::string& dir) {
    for (fs::path path(dir);; path = path.parent_path()) {
        struct stat status {};
        if (table().lstat(path.c_str(), &status) != 0) {
            refuse("inspect the data directory", path.string(), static_cast<std::errc>(errno));
        }
        if (others_can_steer(status)) {
            refuse("use a data directory another user can steer", path.string(),
                   std::errc::permission_denied);
        }
        if (path == path.parent_path()) {
            return;
        }
    }
}

// A file chosen by notUsedFileInDirBackupAndGet stays locked through this descriptor until
// openChosenFile gives it to the stream, so no other process can choose it meanwhile.
struct Claim {
    std::string path;
    std::thread::id owner;  // opens the stream; another thread choosing the name leaves it be
    int fd;
};

class Claims {
public:
    // Never destroyed: files may be opened from exit-time destructors of other objects. Made in
    // static storage, so that a fork hook that makes it first cannot fail for want of memory.
    static Claims& instance() {
        alignas(Claims) static unsigned char storage[sizeof(Claims)];
        static Claims* const made = new (storage) Claims;
        return *made;
    }

    void add(Claim claim) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_claims.push_back(std::move(claim));
    }

    // This thread's claiming descriptor of `path`, removed from the registry; -1 if none.
    int take(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_claims.begin(); it != m_claims.end(); ++it) {
            if (it->path == path && it->owner == std::this_thread::get_id()) {
                const int fd = it->fd;
                m_claims.erase(it);
                return fd;
            }
        }
        return -1;
    }

private:
    // Held by the forking thread (it is held only for a lookup), so that the child finds the
    // list whole. A child of fork starts with an empty registry: the parent's claims are the
    // parent's. Their descriptors are the child's copies, closed here; the locks stay with the
    // parent's.
    static void lock_before_fork() { lock_for_fork(instance().m_mutex); }
    static void unlock_in_parent() { instance().m_mutex.unlock(); }
    static void start_afresh_in_child() {
        Claims& claims = instance();
        for (const Claim& claim : claims.m_claims) {
            table().close(claim.fd);
        }
        claims.m_claims.clear();
        claims.m_mutex.unlock();
    }

    static ForkHooks fork_hooks;
    std::mutex m_mutex;
    std::vector<Claim> m_claims;
};

ForkHooks Claims::fork_hooks(ForkRank::FileClaims, &lock_before_fork, &unlock_in_parent,
                             &start_afresh_in_child);

// Whether `path` names the very file open on `fd` (not a link to it, not a file put there since).
bool names_open_file(const std::string& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return table().fstat(fd, &opened) == 0 && table().lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

enum class ClaimResult { Claimed, InUse, Unclaimable };

// Creates `path` exclusively (O_EXCL also refuses a link at the name) and locks it. InUse:
// another process created or locked it first. Unclaimable: the directory gives no file here.
ClaimResult claim(const std::string& path) {
    const int fd =
        SysCalls::open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        return errno == EEXIST ? ClaimResult::InUse : ClaimResult::Unclaimable;
    }
    if (SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
        table().close(fd);
        return ClaimResult::InUse;
    }
    // Between our create and our lock another process may have found the new file unlocked
    // and moved it to the backup name; then the name is no longer ours.
    if (!names_open_file(path, fd)) {
        table().close(fd);
        return ClaimResult::InUse;
    }
    Claims::instance().add(Claim{path, std::this_thread::get_id(), fd});
    return ClaimResult::Claimed;
}

// Renames the existing regular file `path` to `backup` unless another process holds a lock on
// it. The lock is held across the rename, so a process that has just created the file and is
// about to lock it cannot win its lock on a file that is being moved away. The rename goes by
// name, so the name must still be the file that was locked: a process that opened the previous
// file while another moved it aside and created its own in its place would otherwise move that
// process's new, locked file away and both would write one file. Anything but a regular file
// (a link, a FIFO, a device) is left alone and never opened for more than its type: opening
// without following links and without blocking, the type checked again on the descriptor.
bool move_aside_if_unused(const std::string& path, const std::string& backup) {
    struct stat named {};
    if (table().lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return false;
    }
    const int fd =
        SysCalls::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened {};
    const bool moved = table().fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                       SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB) == 0 &&
                       names_open_file(path, fd) &&
                       table().rename(path.c_str(), backup.c_str()) == 0;
    table().close(fd);
    return moved;
}

}  // namespace

std::string path_with_slash(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    return normal_form(path.back() == '/' ? path : path + '/');
}

std::string appdata_zm_dir() {
    const std::optional<std::string> home = home_directory();
    // A relative HOME ("relative/home", ".") would put the files under whatever the current
    // directory happens to be; only an absolute one is a home.
    if (!home || home->empty() || home->front() != '/') {
        return path_with_slash(private_fallback_directory());
    }
    const std::string dir = normal_form(path_with_slash(*home) + ".local/share/Zelmora");
    create_missing_directory(dir);
    refuse_if_others_can_steer(dir);
    return path_with_slash(dir);
}

void module_path(std::string* dir, std::string* name, bool forExecutable) {
    if (dir == nullptr && name == nullptr) {
        return;
    }
    std::string path;
    Dl_info info{};
    if (!forExecutable && dladdr(reinterpret_cast<void*>(&module_path), &info) != 0 &&
        info.dli_fname != nullptr) {
        path = info.dli_fname;
    }
    if (path.empty()) {
        try {
            path = fs::weakly_canonical(program_invocation_name).string();
        } catch (...) {
            path = program_invocation_name;
        }
    }
    const fs::path p(path);
    if (dir != nullptr) {
        *dir = p.parent_path().string();
        if (!dir->empty() && dir->back() != '/') {
            *dir += '/';
        }
    }
    if (name != nullptr) {
        *name = p.stem().string();
    }
}

std::string notUsedFileInDirBackupAndGet(const std::string& dir, const std::string& name) {
    const fs::path file = fs::path(name).filename();
    const std::string extension = file.extension().string();
    const std::string base = path_with_slash(dir) + file.stem().string();
    create_missing_directory(dir);

    for (int i = 0; i < 100; ++i) {
        const std::string suffix = i == 0 ? std::string() : "." + std::to_string(i);
        const std::string candidate = base + suffix + extension;
        const int abandoned = Claims::instance().take(candidate);
        if (abandoned >= 0) {
            table().close(abandoned);
        }

        ClaimResult result = claim(candidate);
        if (result == ClaimResult::InUse) {
            // The name exists: reuse it only if no running process writes the file.
            if (!move_aside_if_unused(candidate, base + suffix + ".bak")) {
                continue;
            }
            result = claim(candidate);
        }
        if (result == ClaimResult::Claimed) {
            return candidate;
        }
        if (result == ClaimResult::Unclaimable) {
            return std::string();
        }
    }
    return std::string();
}

bool openChosenFile(std::ofstream& stream, const std::string& path) {
    const int claimed = Claims::instance().take(path);
    bool opened = false;
    if (claimed >= 0) {
        // Opening by name neither creates nor truncates; it only gives the stream an open file,
        // whose descriptor then becomes the claimed one. So the stream writes the file that was
        // created and locked under the name, whatever the name may point to by now, and the
        // lock is never let go in between.
        stream.open(path, std::ios::in | std::ios::out);
        opened =
            stream.is_open() && table().dup2(claimed, StreamDescriptor::of(*stream.rdbuf())) >= 0;
        table().close(claimed);
    }
    if (!opened) {
        if (stream.is_open()) {
            stream.close();
        }
        stream.setstate(std::ios::failbit);
    }
    return opened;
}

void lockFileStreamUnderlyingFileHandle(std::ofstream& stream) {
    const int fd = StreamDescriptor::of(*stream.rdbuf());
    if (fd >= 0) {
        SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB);
    }
}

std::optional<std::string> readRegularFile(const std::string& path, size_t limit) {
    const int fd = SysCalls::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> content;
    if (table().fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        content.emplace(limit, '\0');
        size_t filled = 0;
        while (filled < limit) {
            const ssize_t got = table().read(fd, content->data() + filled, limit - filled);
            if (got > 0) {
                filled += static_cast<size_t>(got);
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                content.reset();
                break;
            }
        }
        if (content) {
            content->resize(filled);
        }
    }
    table().close(fd);
    return content;
}

}  // namespace ZM::FileHelper
