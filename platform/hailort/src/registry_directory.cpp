/*
 * Lets the processes of one user coordinate through small files in a shared directory, with flock
 * locks showing which files are in use. A Registry has to be opened first: that checks the
 * directory and waits for the exclusive lock on registry.lock. A HeldFile is then taken under that
 * lock and keeps its own shared lock after the Registry is gone. As the kernel drops a lock with
 * its last descriptor, a process that dies leaves at most a file with old text, which the next
 * taker overwrites.
 */
#include "registry_directory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hailort::sim_internal {

namespace {

constexpr const char *directory_variable = "HAILORT_SIM_RUNTIME_DIR";

// A directory another user may have made or may write into (as XDG_RUNTIME_DIR can be after su)
// is no place for this user's registry.
bool is_private_directory_of_this_user(const char *path)
{
    struct stat info {};
    // lstat judges a link itself, so a link to a good directory fails S_ISDIR. Mask 022 is write
    // permission for group and others: 0755 passes, 0775 does not.
    return ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 022) == 0;
}

std::string refusal_reason(const struct stat &info)
{
    if (!S_ISDIR(info.st_mode)) {
        return "it is not a directory";
    }
    if (info.st_uid != ::getuid()) {
        return "it belongs to user " + std::to_string(info.st_uid);
    }
    // Reached only when type and owner were right, so the mode is what remains to blame. Mask
    // 07777 leaves at most four octal digits, which fit the buffer.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("its mode is ") + mode;
}

void report_refusal(const std::string &path, const std::string &reason)
{
    std::fprintf(stderr,
                 "hailort: refusing the registry directory %s: %s, where it must be a directory of this "
                 "user with mode 0700; remove it, or set %s to a directory of your own with mode 0700\n",
                 path.c_str(), reason.c_str(), directory_variable);
}

}  // namespace

std::string registry_directory_path()
{
    // A variable set to the empty string counts as unset. The explicit path is returned unchecked
    // here; Registry::open checks whichever path it is given.
    if (const char *explicit_dir = std::getenv(directory_variable); explicit_dir != nullptr && *explicit_dir != '\0') {
        return explicit_dir;
    }
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR");
        xdg != nullptr && *xdg != '\0' && is_private_directory_of_this_user(xdg)) {
        return std::string(xdg) + "/hailort-sim";
    }
    return "/tmp/hailort-sim-" + std::to_string(::getuid());
}

std::string registry_file_name(const char *prefix, const std::string &text)
{
    // FNV-1a: the names need to be short and stable, not secret.
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : text) {
        // The cast keeps bytes above 0x7f from being sign-extended where char is signed, which
        // would give the same text another name there. The product wraps modulo 2^64.
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(prefix) + digits;
}

Registry::~Registry()
{
    if (m_lock_fd >= 0) {
        ::close(m_lock_fd);
    }
    if (m_directory_fd >= 0) {
        ::close(m_directory_fd);
    }
}

hailo_status Registry::report(const char *what, const std::string &name) const
{
    // Saved first, because later library calls may overwrite errno.
    const int error = errno;
    std::fprintf(stderr, "hailort: cannot %s %s/%s: %s\n", what, m_path.c_str(), name.c_str(), std::strerror(error));
    return registry_failure;
}

hailo_status Registry::open(const std::string &path)
{
    m_path = path;
    // EEXIST is no failure: another process may have made the directory a moment earlier. Whatever
    // exists is examined below.
    if (::mkdir(m_path.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        std::fprintf(stderr, "hailort: cannot create the registry directory %s: %s\n", m_path.c_str(),
                     std::strerror(error));
        return registry_failure;
    }
    // Opened without following a link, then looked at through the descriptor: what is checked is
    // what is used.
    m_directory_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_directory_fd < 0) {
        report_refusal(m_path, errno == ENOTDIR || errno == ELOOP ? "it is a link or not a directory"
                                                                   : std::strerror(errno));
        return registry_failure;
    }
    struct stat info {};
    if (::fstat(m_directory_fd, &info) != 0) {
        report_refusal(m_path, std::strerror(errno));
        return registry_failure;
    }
    // The comparison is exact, so special bits count too: 02700 is refused as well as 0755.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700) {
        report_refusal(m_path, refusal_reason(info));
        return registry_failure;
    }
    m_lock_fd = open_file("registry.lock");
    if (m_lock_fd < 0) {
        return registry_failure;
    }
    int locked = 0;
    // The lock is waited for, and a signal that interrupts the wait only starts it again.
    while ((locked = ::flock(m_lock_fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return locked == 0 ? HAILO_SUCCESS : report("lock", "registry.lock");
}

int Registry::open_file(const std::string &name) const
{
    // Relative to the checked descriptor, so a later change of what the path names does not
    // redirect the file. There is no O_TRUNC, since another process may hold the file and its text
    // must survive the opening.
    const int fd = ::openat(m_directory_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        report("open", name);
    }
    return fd;
}

void Registry::remove_file(const std::string &name) const noexcept { ::unlinkat(m_directory_fd, name.c_str(), 0); }

namespace {

bool read_whole(int fd, std::string &text)
{
    text.clear();
    char buffer[512];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

bool write_whole(int fd, const std::string &text)
{
    // Emptied first, or a shorter text would leave the tail of the old one behind and later
    // comparisons would fail.
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        // A short write continues from where it stopped; a write of zero bytes counts as failure,
        // so the loop cannot spin.
        const ssize_t wrote = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the lock has one owner.
HeldFile::HeldFile(HeldFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_directory(std::move(other.m_directory)), m_name(std::move(other.m_name))
{
}

HeldFile &HeldFile::operator=(HeldFile &&other) noexcept
{
    if (this != &other) {
        release(nullptr);
        m_fd = std::exchange(other.m_fd, -1);
        m_directory = std::move(other.m_directory);
        m_name = std::move(other.m_name);
    }
    return *this;
}

HeldFile::~HeldFile() { release(nullptr); }

HeldFile::Taken HeldFile::take(const Registry &registry, const std::string &name, const std::string &text,
                               std::string *held_text)
{
    const int fd = registry.open_file(name);
    if (fd < 0) {
        return Taken::failed;
    }
    Taken taken = Taken::fresh;
    // Getting the exclusive lock without waiting proves that nobody holds the file, so any text in
    // it is stale and may be replaced. EWOULDBLOCK means there are holders, and their text decides
    // between joining and refusal.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (!write_whole(fd, text)) {
            registry.report("write", name);
            taken = Taken::failed;
        }
    } else if (errno == EWOULDBLOCK) {
        std::string held;
        if (!read_whole(fd, held)) {
            registry.report("read", name);
            taken = Taken::failed;
        } else if (held != text) {
            if (held_text != nullptr) {
                *held_text = std::move(held);
            }
            taken = Taken::held_else;
        } else {
            taken = Taken::joined;
        }
    } else {
        registry.report("lock", name);
        taken = Taken::failed;
    }
    // Every process that takes a file holds the registry's lock, so nobody meets the file
    // between the exclusive lock and the shared one.
    if ((taken == Taken::fresh || taken == Taken::joined) && ::flock(fd, LOCK_SH) != 0) {
        registry.report("share", name);
        taken = Taken::failed;
    }
    if (taken != Taken::fresh && taken != Taken::joined) {
        ::close(fd);
        return taken;
    }
    // The old file is let go only once the new lock is held. If both are the same file, the new
    // shared lock makes release find another holder, so the file is not removed.
    release(&registry);
    m_fd = fd;
    m_directory = registry.path();
    m_name = name;
    return taken;
}

bool HeldFile::release(const Registry *registry) noexcept
{
    if (m_fd < 0) {
        return false;
    }
    // The last holder finds nobody else sharing the lock.
    const bool last = registry != nullptr && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    if (last) {
        registry->remove_file(m_name);
    }
    ::close(m_fd);
    m_fd = -1;
    return last;
}

// A flock belongs to the open file description, which parent and child share after fork, so only a
// fresh open gives the child a separate lock. Without O_CREAT a file already removed is not made
// again. When the open or the lock fails, the object ends up holding nothing.
void HeldFile::reopen_in_child() noexcept
{
    if (m_fd < 0) {
        return;
    }
    const std::string path = m_directory + "/" + m_name;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ::close(m_fd);
    m_fd = -1;
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        m_fd = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace hailort::sim_internal
