#include "group_registry.hpp"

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

std::string hex_of(const std::string &text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

std::string devices_text(const std::vector<std::string> &device_ids)
{
    std::string text;
    for (const auto &id : device_ids) {
        text += id;
        text += '\n';
    }
    return text;
}

bool report(const std::string &what, const std::string &path)
{
    std::fprintf(stderr, "hailort: the multi-process service cannot %s %s: %s\n", what.c_str(), path.c_str(),
                 std::strerror(errno));
    return false;
}

// The directory exists, is a directory of this user, and nobody else may write into it.
bool prepare_directory(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return report("create its directory", path);
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return report("inspect its directory", path);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 022) != 0) {
        errno = EPERM;
        return report("use a directory not owned by this user alone as", path);
    }
    return true;
}

// Holds the directory's registry lock for as long as it lives; open() false when it could not.
class RegistryLock {
public:
    explicit RegistryLock(const std::string &directory)
    {
        const std::string path = directory + "/registry.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            report("open its lock", path);
        } else if (::flock(m_fd, LOCK_EX) != 0) {
            report("lock", path);
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RegistryLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool read_all(int fd, std::string &text)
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

bool write_all(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::mutex &group_registry_mutex()
{
    static auto *const mutex = new std::mutex();
    return *mutex;
}

std::string group_runtime_directory()
{
    if (const char *explicit_dir = std::getenv(directory_variable); explicit_dir != nullptr && *explicit_dir != '\0') {
        return explicit_dir;
    }
    if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/hailort-sim";
    }
    return "/tmp/hailort-sim-" + std::to_string(::getuid());
}

GroupLease::GroupLease(GroupLease &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_directory(std::move(other.m_directory))
{
}

GroupLease::~GroupLease() { release(); }

hailo_status GroupLease::acquire(const std::string &group_id, const std::vector<std::string> &device_ids,
                                 GroupLease &lease, bool &joined)
{
    const std::string directory = group_runtime_directory();
    if (!prepare_directory(directory)) {
        return HAILO_RPC_FAILED;
    }
    const RegistryLock registry(directory);
    if (!registry.locked()) {
        return HAILO_RPC_FAILED;
    }
    const std::string path = directory + "/group-" + hex_of(group_id);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        report("open the group file", path);
        return HAILO_RPC_FAILED;
    }
    const std::string wanted = devices_text(device_ids);
    bool ok = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the group: the file is new or stale.
        joined = false;
        ok = write_all(fd, wanted) || report("write the group file", path);
    } else if (errno == EWOULDBLOCK) {
        std::string held;
        ok = read_all(fd, held) || report("read the group file", path);
        if (ok && held != wanted) {
            ::close(fd);
            return HAILO_INVALID_OPERATION;
        }
        joined = true;
    } else {
        ok = report("lock the group file", path);
    }
    if (ok && ::flock(fd, LOCK_SH) != 0) {
        ok = report("share the group file", path);
    }
    if (!ok) {
        ::close(fd);
        return HAILO_RPC_FAILED;
    }
    lease.release();
    lease.m_fd = fd;
    lease.m_path = path;
    lease.m_directory = directory;
    return HAILO_SUCCESS;
}

void GroupLease::release() noexcept
{
    if (m_fd < 0) {
        return;
    }
    {
        const RegistryLock registry(m_directory);
        // The last holder finds nobody else sharing the lock, and removes the file.
        if (registry.locked() && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(m_path.c_str());
        }
    }
    ::close(m_fd);
    m_fd = -1;
}

void GroupLease::reopen_in_child() noexcept
{
    if (m_fd < 0) {
        return;
    }
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    ::close(m_fd);
    m_fd = -1;
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        m_fd = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace hailort::sim_internal
