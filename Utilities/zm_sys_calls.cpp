#include "zm_sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace ZM::SysCalls {

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

void real_create_directories(const std::string& path) {
    std::filesystem::create_directories(path);
}

}  // namespace

Table default_table() {
    return Table{&real_open, &::close,  &::flock,      &::fstat,
                 &::lstat,    &::dup2,   &::rename,     &::getpwuid_r,
                 &real_create_directories};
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
