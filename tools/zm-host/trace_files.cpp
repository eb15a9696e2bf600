// Finds trace files by the plug-in's naming: "zm_trace." + module + ".txt", numbered neighbours
// "zm_trace.<module>.<n>.txt"; backups end in ".bak" and are not traces of a run of their own.
#include "trace_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "host_error.h"
#include "zm_file_helpers.h"

namespace zm_host {

namespace {

bool is_trace_file_name(const std::string& name) {
    const std::string prefix = "zm_trace.";
    const std::string suffix = ".txt";
    return name.size() > prefix.size() + suffix.size() &&
           name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> open_trace_file() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(entry->path(), unreadable);
        // A file removed since it was opened reads as "<path> (deleted)", which fails the name.
        if (!unreadable && target.is_absolute() && is_trace_file_name(target.filename().string())) {
            return target.string();
        }
    }
    return std::nullopt;
}

// A directory of the user's that not everyone can write, as the plug-in demands of the
// directories it writes in (the group may write).
bool is_users_directory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::optional<std::string> trace_file_of_this_process(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (std::optional<std::string> path = open_trace_file()) {
            return path;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string traces_directory() { return ZM::FileHelper::appdata_zm_dir() + "traces/"; }

std::string why_no_trace_file() {
    try {
        return "the plug-in could not write in " + traces_directory();
    } catch (const std::filesystem::filesystem_error& error) {
        return "no data directory the plug-in can trust: " + error.path1().string() + ": " +
               error.code().message();
    }
}

std::string newest_user_trace() {
    std::string directory;
    try {
        directory = traces_directory();
    } catch (const std::filesystem::filesystem_error& error) {
        throw HostError("no trace file of yours: no data directory to trust: " +
                        error.path1().string() + ": " + error.code().message());
    }
    const std::string none = "no trace file of yours in " + directory +
                             "; record one with 'zm-host run MODEL --trace', or name a TRACE_FILE";
    if (!is_users_directory(directory)) {
        throw HostError(none + " (the directory " +
                        (access(directory.c_str(), F_OK) == 0
                             ? "is not yours or anyone may write it, so no trace in it is taken"
                             : "does not exist") +
                        ")");
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
    if (listing == nullptr) {
        throw HostError("cannot list " + directory + ": " + std::strerror(errno));
    }
    std::string newest;
    struct timespec newest_time {};
    while (const struct dirent* entry = readdir(listing.get())) {
        struct stat status {};
        // Not followed: a link or another user's file planted there is no trace of this user's.
        if (!is_trace_file_name(entry->d_name) ||
            fstatat(dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
            continue;
        }
        const struct timespec time = status.st_mtim;
        if (newest.empty() || time.tv_sec > newest_time.tv_sec ||
            (time.tv_sec == newest_time.tv_sec && time.tv_nsec > newest_time.tv_nsec)) {
            newest = entry->d_name;
            newest_time = time;
        }
    }
    if (newest.empty()) {
        throw HostError(none);
    }
    return directory + newest;
}

}  // namespace zm_host
