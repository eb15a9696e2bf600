#pragma once

// The library's per-user text log: "zm_log.<library stem>.txt" in the data directory's traces/,
// opened (and marked in use by an advisory lock) at the first message of the process.

#include "zm_export.h"
#include "zm_report_storm.h"

#include <fstream>
#include <mutex>
#include <string>

namespace ZM {

class FileLogger {
public:
    // The process-wide logger the library writes to. At exit or unload its file is closed, but
    // the logger itself is never destroyed, so threads may still call it while exit() runs (to
    // no effect); every message is flushed as it is written. A child of fork starts with the
    // logger unlocked and its first message opens a log file of the child's own.
    ZM_EXPORT static FileLogger& get_FileLogger();

    // Independent loggers writing their own files are for tests; the library uses the one above.
    FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // The longest text one message writes.
    static constexpr size_t kMaxMessageBytes = 2047;

    // printf-style; the text is cut to kMaxMessageBytes. True when it was written and flushed.
    // A file that cannot be opened gives false, now and for every later call; a failed write
    // gives false and the next call tries again; a failure to find or create the directory
    // throws std::filesystem::filesystem_error and the next call tries again. When no file name
    // can be had (all numbered names are held by running processes) nothing is written.
    bool _log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Starts a fresh file (the previous one of the name becomes its backup). True when open.
    bool clear();

    // Appends an error report after a line with the time, unless it repeats a report of the
    // last moments (see ReportStorms): then it is counted, and the count is written later as one
    // line. False when something due was not written.
    bool log_report(const std::string& report);

private:
    // The process-wide logger's storage, with its exit, unload and fork handling.
    struct ProcessInstance;

    // Writes the counts of the storms not yet written. REQUIRES: `mutex` held.
    void write_storm_counts();

    // Recursive: clear() writes the "Started:" line through _log while holding it.
    std::recursive_mutex mutex;
    std::string fileName;  // the bare name until the first opening, then the full path
    std::ofstream stream;
    bool started = false;
    ReportStorms storms;
};

}  // namespace ZM
