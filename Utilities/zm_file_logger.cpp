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

// The process-wide logger's storage. Its destruction at exit or unload finishes the logger (so
// an unloaded library leaves no thread, descriptor or lock behind, and no later message opens
// another file), but leaves the members in place (a union member is not destroyed): threads
// that still report while the process exits must not meet a destroyed mutex or stream.
struct FileLogger::ProcessInstance {
    union {
        FileLogger logger;
    };

    ProcessInstance() { new (&logger) FileLogger(); }

    ~ProcessInstance() { logger.finish(); }

    // Taken by the forking thread, so that no message is half written and the child finds the
    // logger in a known state. A holder writes one message and takes no lock the fork holds.
    static ForkHooks fork_hooks;
    static void before_fork() { lock_for_fork(get_FileLogger().mutex); }

    static void after_fork_in_parent() { get_FileLogger().mutex.unlock(); }

    // The forking thread holds the mutex, but under another thread id in the child, so the
    // mutex starts afresh. The parent's file, and its lock, stay with the parent: the child lets
    // go of it without writing, and its first message opens a file of its own, which gets
    // another name since the parent holds this one locked. The parent's storms, their counts
    // and its timer's thread stay with the parent too.
    static void after_fork_in_child() {
        FileLogger& logger = get_FileLogger();
        new (&logger.mutex) std::recursive_mutex();
        StreamDescriptor::closeWithoutWriting(logger.stream);
        logger.started = false;
        logger.storms = ReportStorms();
        logger.missing[0] = '\0';
        logger.timer.forget_thread_in_child();
    }
};

ForkHooks FileLogger::ProcessInstance::fork_hooks(ForkRank::FileLogger, &before_fork,
                                                  &after_fork_in_parent, &after_fork_in_child);

FileLogger& FileLogger::get_FileLogger() {
    static ProcessInstance instance;
    return instance.logger;
}

FileLogger::FileLogger()
    : fileName(log_file_name()), timer([this] { return write_due_counts(); }) {}

FileLogger::~FileLogger() { finish(); }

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

bool FileLogger::log_report(const std::string& report, uint64_t fingerprint) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<ReportStorms::Summary> due;
    const bool whole = storms.admit(report, fingerprint, ReportStorms::Clock::now(), due);
    bool written = write_counts(due);
    if (whole) {
        written &= write_entry(time_line() + report);
    }
    schedule_counts();
    return written;
}

void FileLogger::finish() noexcept {
    // Without the mutex: the timer's task takes it.
    timer.stop();
    try {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (finished) {
            return;
        }
        finished = true;
        std::vector<ReportStorms::Summary> due;
        storms.drain(due);
        write_counts(due);
        if (stream.is_open()) {
            stream.close();
        }
        started = true;
        if (missing[0] != '\0') {
            std::fprintf(stderr, "zelmora: not every report reached the log (%s)\n", missing);
        }
    } catch (...) {
    }
}

std::optional<ReportStorms::Clock::time_point> FileLogger::write_due_counts() noexcept {
    try {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Only into an open file: placing one may consult the password database, which may load
        // a library, and an unload waits for this thread while it holds the loader's lock.
        if (!started || !stream.is_open()) {
            return std::nullopt;
        }
        std::vector<ReportStorms::Summary> due;
        storms.take_due(ReportStorms::Clock::now(), due);
        write_counts(due);
        return storms.next_due();
    } catch (...) {
        return std::nullopt;
    }
}

void FileLogger::schedule_counts() noexcept {
    // With no open file the counts wait for the next report, or for finish().
    if (started && stream.is_open()) {
        if (const std::optional<ReportStorms::Clock::time_point> next = storms.next_due()) {
            timer.run_by(*next);
        }
    }
}

bool FileLogger::write_counts(const std::vector<ReportStorms::Summary>& due) noexcept {
    bool written = true;
    for (const ReportStorms::Summary& summary : due) {
        try {
            written &= write_entry(time_line() + ReportStorms::summary_line(summary));
        } catch (...) {
            note_missing("out of memory");
            written = false;
        }
    }
    return written;
}

bool FileLogger::write_entry(const std::string& text) noexcept {
    try {
        if (_log("%s", text.c_str())) {
            return true;
        }
        note_missing(stream.is_open() ? "cannot write" : "cannot open", fileName.c_str());
    } catch (const std::exception& e) {
        note_missing(e.what());
    } catch (...) {
        note_missing("unknown failure");
    }
    return false;
}

void FileLogger::note_missing(const char* why, const char* path) noexcept {
    if (missing[0] == '\0') {
        std::snprintf(missing, sizeof missing, "%s%s%s", why, path[0] != '\0' ? " " : "", path);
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
