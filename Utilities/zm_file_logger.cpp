#include "zm_file_logger.h"

#include "zm_file_helpers.h"
#include "zm_fork_registry.h"
#include "zm_stream_descriptor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

namespace ZM {

namespace {

constexpr size_t kMessageBuffer = FileLogger::kMaxMessageBytes + 1;

std::string time_line() {
    const time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    return when;
}

std::string log_file_name() {
    std::string stem;
    FileHelper::module_path(nullptr, &stem, /*forExecutable=*/false);
    return "zm_log." + stem + ".txt";
}

}  // namespace

// The process-wide logger's storage. Its destruction at exit or unload closes the file (so an
// unloaded library leaves no descriptor and no lock behind) and lets no later message open
// another, but leaves the members in place (a union member is not destroyed): threads that still
// report while the process exits must not meet a destroyed mutex or stream.
struct FileLogger::ProcessInstance {
    union {
        FileLogger logger;
    };

    ProcessInstance() { new (&logger) FileLogger(); }

    ~ProcessInstance() {
        std::lock_guard<std::recursive_mutex> lock(logger.mutex);
        logger.write_storm_counts();
        if (logger.stream.is_open()) {
            logger.stream.close();
        }
        logger.started = true;
    }

    // Taken by the forking thread, so that no message is half written and the child finds the
    // logger in a known state. A holder writes one message and takes no lock the fork holds.
    static ForkHooks fork_hooks;
    static void before_fork() { lock_for_fork(get_FileLogger().mutex); }

    static void after_fork_in_parent() { get_FileLogger().mutex.unlock(); }

    // The forking thread holds the mutex, but under another thread id in the child, so the
    // mutex starts afresh. The parent's file, and its lock, stay with the parent: the child lets
    // go of it without writing, and its first message opens a file of its own, which gets
    // another name since the parent holds this one locked.
    static void after_fork_in_child() {
        FileLogger& logger = get_FileLogger();
        new (&logger.mutex) std::recursive_mutex();
        StreamDescriptor::closeWithoutWriting(logger.stream);
        logger.started = false;
        logger.storms = ReportStorms();
    }
};

ForkHooks FileLogger::ProcessInstance::fork_hooks(ForkRank::FileLogger, &before_fork,
                                                  &after_fork_in_parent, &after_fork_in_child);

FileLogger& FileLogger::get_FileLogger() {
    static ProcessInstance instance;
    return instance.logger;
}

FileLogger::FileLogger() : fileName(log_file_name()) {}

bool FileLogger::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (started && stream.is_open()) {
        stream.close();
    }
    const std::string dir = FileHelper::appdata_zm_dir() + "traces/";
    const std::string chosen = FileHelper::notUsedFileInDirBackupAndGet(dir, fileName);
    if (!chosen.empty()) {
        fileName = chosen;
    }
    FileHelper::openChosenFile(stream, chosen);
    started = true;
    if (!stream.is_open() || !stream.good()) {
        return false;
    }
    _log("Started: %s ----------------------------------------\n", time_line().c_str());
    return stream.good();
}

bool FileLogger::log_report(const std::string& report) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<ReportStorms::Summary> due;
    const bool whole = storms.admit(report, ReportStorms::Clock::now(), due);
    bool written = true;
    for (const ReportStorms::Summary& summary : due) {
        written &= _log("%s", (time_line() + ReportStorms::summary_line(summary)).c_str());
    }
    if (whole) {
        written &= _log("%s", (time_line() + report).c_str());
    }
    return written;
}

void FileLogger::write_storm_counts() {
    std::vector<ReportStorms::Summary> due;
    storms.drain(due);
    for (const ReportStorms::Summary& summary : due) {
        _log("%s", (time_line() + ReportStorms::summary_line(summary)).c_str());
    }
}

bool FileLogger::_log(const char* fmt, ...) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!started) {
        clear();
    }
    // A write that failed (a full disk) does not end the log: this message tries again.
    if (stream.is_open() && !stream.good()) {
        stream.clear();
    }
    if (!stream.is_open()) {
        return false;
    }
    char text[kMessageBuffer];
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (length <= 0) {
        return false;
    }
    stream.write(text, static_cast<std::streamsize>(
                           std::min(static_cast<size_t>(length), sizeof(text) - 1)));
    stream.flush();
    return stream.good();
}

}  // namespace ZM
