#include "zm_sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ZM::SysCalls {

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// mkdir of every missing component; an existing one is left as it is.
void real_create_directories(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string component = path.substr(0, end);
        if (!component.empty() && ::mkdir(component.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error(
                "create_directories", component, std::error_code(errno, std::generic_category()));
        }
        if (end == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw std::filesystem::filesystem_error("create_directories", path,
                                                std::make_error_code(std::errc::not_a_directory));
    }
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
