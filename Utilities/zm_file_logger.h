#pragma once

// The library's per-user text log: "zm_log.<library stem>.txt" in the data directory's traces/,
// opened (and marked in use by an advisory lock) at the first message of the process.

#include "zm_export.h"
#include "zm_lazy_timer.h"
#include "zm_report_storm.h"

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ZM {

class FileLogger {
public:
    // The process-wide logger the library writes to. At exit or unload it is finished (see
    // finish), but never destroyed, so threads may still call it while exit() runs (to no
    // effect); every message is flushed as it is written. A child of fork starts with the
    // logger unlocked and its first message opens a log file of the child's own.
    ZM_EXPORT static FileLogger& get_FileLogger();

    // Independent loggers writing their own files are for tests; the library uses the one above.
    FileLogger();
    ~FileLogger();  // finish()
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
    // last moments (see ReportStorms; `fingerprint` stands for the report's whole text, before
    // any cut): then it is counted, and its count lines follow, written by a timer of the
    // logger's own while the file is open, so that they come without a further report. False
    // when something due was not written. A file that cannot be placed gives false, not an
    // exception.
    bool log_report(const std::string& report, uint64_t fingerprint);

    // Writes the counts not yet written, stops the timer and closes the file; no later message
    // opens another. When a report or a count did not reach the file, says so once on standard
    // error. Never throws: it runs at exit and unload.
    void finish() noexcept;

private:
    // The process-wide logger's storage, with its exit, unload and fork handling.
    struct ProcessInstance;

    // The timer's task: writes the counts that are due and tells when the next one is.
    std::optional<ReportStorms::Clock::time_point> write_due_counts() noexcept;
    // REQUIRES: `mutex` held, here and below.
    bool write_counts(const std::vector<ReportStorms::Summary>& due) noexcept;
    // One entry after its time line; a failure is kept for finish() to tell.
    bool write_entry(const std::string& text) noexcept;
    void note_missing(const char* why, const char* path = "") noexcept;
    // Has the timer write the next count when it is due.
    void schedule_counts() noexcept;

    // Recursive: clear() writes the "Started:" line through _log while holding it.
    std::recursive_mutex mutex;
    std::string fileName;  // the bare name until the first opening, then the full path
    std::ofstream stream;
    bool started = false;
    bool finished = false;
    ReportStorms storms;
    char missing[256] = "";  // why the first entry that did not reach the file failed
    // Declared last: it stops before the rest is destroyed.
    LazyTimer timer;
};

}  // namespace ZM
