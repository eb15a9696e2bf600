#include "zm_file_helpers.h"

#include "zm_sys_calls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ZM::FileHelper {

namespace fs = std::filesystem;
using SysCalls::table;

namespace {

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

// A file chosen by notUsedFileInDirBackupAndGet stays locked through this descriptor until the
// stream opened on it inherits the lock, so no other process can choose it meanwhile.
struct Claim {
    std::string path;
    std::thread::id owner;  // opens the stream; another thread choosing the name leaves it be
    int fd;
    dev_t device;
    ino_t inode;
};

class Claims {
public:
    // Never destroyed: streams may be locked from exit-time destructors of other objects.
    static Claims& instance() {
        static Claims* const claims = new Claims;
        return *claims;
    }

    void add(Claim claim) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_claims.push_back(std::move(claim));
    }

    // Releases this thread's earlier claim of `path` whose stream was never locked.
    void drop(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_claims.begin(); it != m_claims.end(); ++it) {
            if (it->path == path && it->owner == std::this_thread::get_id()) {
                table().close(it->fd);
                m_claims.erase(it);
                return;
            }
        }
    }

    // The claiming descriptor of the file (device, inode), removed from the registry; -1 if none.
    int take(dev_t device, ino_t inode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_claims.begin(); it != m_claims.end(); ++it) {
            if (it->device == device && it->inode == inode) {
                const int fd = it->fd;
                m_claims.erase(it);
                return fd;
            }
        }
        return -1;
    }

private:
    std::mutex m_mutex;
    std::vector<Claim> m_claims;
};

// Whether `path` names the very file open on `fd` (not a link to it, not a file put there since).
bool names_open_file(const std::string& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return table().fstat(fd, &opened) == 0 && table().lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

enum class ClaimResult { Claimed, InUse, Unclaimable };

// Creates `path` exclusively and locks it. InUse: another process created or locked it first.
// Unclaimable: it cannot be created here (the caller's own open will tell).
ClaimResult claim(const std::string& path) {
    const int fd = SysCalls::open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        return errno == EEXIST ? ClaimResult::InUse : ClaimResult::Unclaimable;
    }
    struct stat status {};
    if (SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
        table().close(fd);
        return ClaimResult::InUse;
    }
    if (table().fstat(fd, &status) != 0) {
        table().close(fd);
        return ClaimResult::Unclaimable;
    }
    // Between our create and our lock another process may have found the new file unlocked
    // and moved it to the backup name; then the name is no longer ours.
    if (!names_open_file(path, fd)) {
        table().close(fd);
        return ClaimResult::InUse;
    }
    Claims::instance().add(
        Claim{path, std::this_thread::get_id(), fd, status.st_dev, status.st_ino});
    return ClaimResult::Claimed;
}

// Renames the existing file `path` to `backup` unless another process holds a lock on it. The
// lock is held across the rename, so a process that has just created the file and is about to
// lock it cannot win its lock on a file that is being moved away. The rename goes by name, so
// the name must still be the file that was locked: a process that opened the previous file
// while another moved it aside and created its own in its place would otherwise move that
// process's new, locked file away and both would write one file.
bool move_aside_if_unused(const std::string& path, const std::string& backup) {
    const int fd = SysCalls::open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool moved = SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB) == 0 &&
                       names_open_file(path, fd) &&
                       table().rename(path.c_str(), backup.c_str()) == 0;
    table().close(fd);
    return moved;
}

// Gives access to the descriptor of an open file buffer, which std::ofstream does not reveal.
class LockingFileBuf : public std::filebuf {
public:
    explicit LockingFileBuf(std::filebuf&& other) : std::filebuf(std::move(other)) {}
    ~LockingFileBuf() override = default;
    int fd() { return _M_file.fd(); }
};

}  // namespace

std::string path_with_slash(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    return normal_form(path.back() == '/' ? path : path + '/');
}

std::string appdata_zm_dir() {
    std::string dir;
    if (const auto home = home_directory()) {
        const std::string home_dir = path_with_slash(*home);
        if (!home_dir.empty()) {
            dir = home_dir + ".local/share/Zelmora";
        }
    }
    if (dir.empty()) {
        dir = (fs::temp_directory_path() / "Zelmora").string();
    }
    dir = normal_form(dir);
    create_missing_directory(dir);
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
        Claims::instance().drop(candidate);

        ClaimResult result = claim(candidate);
        if (result == ClaimResult::InUse) {
            // The file exists: reuse its name only if no running process writes it.
            if (!move_aside_if_unused(candidate, base + suffix + ".bak")) {
                continue;
            }
            result = claim(candidate);
        }
        if (result != ClaimResult::InUse) {
            return candidate;
        }
    }
    return base + extension;
}

void lockFileStreamUnderlyingFileHandle(std::ofstream& stream) {
    LockingFileBuf buffer(std::move(*stream.rdbuf()));
    const int fd = buffer.fd();
    struct stat status {};
    if (fd >= 0 && table().fstat(fd, &status) == 0) {
        const int claimed = Claims::instance().take(status.st_dev, status.st_ino);
        if (claimed >= 0) {
            // The claiming descriptor's open file holds the lock; the stream's descriptor
            // becomes that open file, so the lock is never let go in between. Nothing has
            // been written yet, so both stand at offset 0; only an append mode must follow.
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0 && (flags & O_APPEND) != 0) {
                fcntl(claimed, F_SETFL, O_APPEND);
            }
            const bool handed_over = table().dup2(claimed, fd) >= 0;
            table().close(claimed);
            if (!handed_over) {
                SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB);
            }
        } else {
            SysCalls::flock_retrying(fd, LOCK_EX | LOCK_NB);
        }
    }
    *stream.rdbuf() = std::move(buffer);
}

}  // namespace ZM::FileHelper
