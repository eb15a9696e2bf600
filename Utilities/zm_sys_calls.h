#pragma once

// The one seam through which the file helpers and the logger reach the operating system, so
// that tests can make a single call fail with a chosen errno and check the recovery.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ZM::SysCalls {

struct Table {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    int (*flock)(int fd, int operation);
    int (*fstat)(int fd, struct stat* status);
    int (*lstat)(const char* path, struct stat* status);  // the name itself, links not followed
    int (*dup2)(int from, int to);
    int (*rename)(const char* from, const char* to);
    int (*getpwuid_r)(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                      struct passwd** result);
    // Creates the directory and its missing parents, each with mode 0700 (whatever the umask,
    // never more), component by component without following a link another user could have
    // planted, and refuses (EACCES) a directory on the way that another user could steer;
    // throws std::filesystem::filesystem_error.
    void (*create_directories)(const std::string& path);
};

// The real system calls.
Table default_table();

// The table every call goes through. Tests replace entries through a scoped object that puts
// the table back.
// REQUIRES: no file helper or logger call runs on another thread while entries change.
Table& table();

// open and flock retried while interrupted by a signal.
int open_retrying(const char* path, int flags, mode_t mode = 0);
int flock_retrying(int fd, int operation);

}  // namespace ZM::SysCalls
