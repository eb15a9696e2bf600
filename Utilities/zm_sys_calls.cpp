#include "zm_sys_calls.h"

#include "zm_directory_trust.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ZM::SysCalls {

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

[[noreturn]] void fail(const std::string& path, std::error_code error) {
    throw std::filesystem::filesystem_error("create_directories", path, error);
}

[[noreturn]] void fail_with_errno(const std::string& path) {
    fail(path, std::error_code(errno, std::generic_category()));
}

// The directory `name` in the open directory `parent`, made (mode 0700) when missing. A link is
// followed only when its owner is trusted; a link planted between the mkdir and the open is not
// followed at all, since the name was just made as a directory.
int open_or_make_directory(int parent, const std::string& name, const std::string& shown) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags | O_NOFOLLOW);
    if (fd >= 0) {
        return fd;
    }
    if (errno == ELOOP) {
        struct stat link {};
        if (::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            fail_with_errno(shown);
        }
        if (FileHelper::others_can_steer(link)) {
            fail(shown, std::make_error_code(std::errc::permission_denied));
        }
        fd = ::openat(parent, name.c_str(), kFlags);
    } else if (errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail_with_errno(shown);
        }
        fd = ::openat(parent, name.c_str(), kFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
        fail_with_errno(shown);
    }
    return fd;
}

// One component at a time, from the root (or the current directory) down, each opened without
// following links it has not judged and checked before the next is made below it: no other user
// can steer where the missing directories are made.
void real_create_directories(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    int dir = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        fail_with_errno(path);
    }
    std::string walked = absolute ? "/" : "";
    size_t start = 0;
    try {
        while (start <= path.size()) {
            const size_t end = std::min(path.find('/', start), path.size());
            const std::string name = path.substr(start, end - start);
            start = end + 1;
            if (name.empty() || name == ".") {
                continue;
            }
            walked += (walked.empty() || walked.back() == '/' ? "" : "/") + name;
            const int next = open_or_make_directory(dir, name, walked);
            ::close(dir);
            dir = next;
            struct stat status {};
            if (::fstat(dir, &status) != 0) {
                fail_with_errno(walked);
            }
            if (FileHelper::others_can_steer(status)) {
                fail(walked, std::make_error_code(std::errc::permission_denied));
            }
        }
    } catch (...) {
        ::close(dir);
        throw;
    }
    ::close(dir);
}

}  // namespace

Table default_table() {
    return Table{&real_open, &::close, &::read,   &::flock,      &::fstat,
                 &::lstat,   &::dup2,  &::rename, &::getpwuid_r, &real_create_directories};
}

Table& table() {
    static Table instance = default_table();
    return instance;
}

int open_retrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = table().open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int flock_retrying(int fd, int operation) {
    int rc;
    do {
        rc = table().flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace ZM::SysCalls
