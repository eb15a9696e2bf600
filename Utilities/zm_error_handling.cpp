#include "zm_error_handling.h"

#include "zm_file_logger.h"
#include "zm_fork_registry.h"
#include "zm_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

ZMException::ZMException(const std::string& message_, int32_t errorType_)
    : message(message_), errorType(errorType_) {}

// Out of line: the vtable and type information live in this library and are exported with it.
ZMException::~ZMException() = default;

const char* ZMException::what() const noexcept { return message.c_str(); }

namespace ZM::ErrorHandling {

namespace {

const char* type_tag(ErrorType type) {
    switch (type) {
        case WARNING: return "[WARNING]";
        case VALIDATION: return "[VALIDATION]";
        case ERROR: return "[ERROR]";
        case CRITICAL: return "[CRITICAL]";
    }
    return "";
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `text` with control bytes shown as \xHH (a NUL would end the logged text, a line feed would
// break the report's shape), cut after kShownTextBytes bytes, never inside an escape or a UTF-8
// sequence, with a mark telling how long the text was.
std::string shown_text(const std::string& text, size_t limit = kShownTextBytes) {
    std::string shown;
    size_t used = 0;
    for (; used < text.size(); ++used) {
        const auto c = static_cast<unsigned char>(text[used]);
        const bool control = c < 0x20 || c == 0x7f;
        if (shown.size() + (control ? 4 : 1) > limit) {
            break;
        }
        if (control) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (used < text.size()) {
        for (; used > 0 && is_continuation_byte(text[used]); --used) {
            shown.pop_back();
        }
        shown += "...[cut, " + std::to_string(text.size()) + " bytes]";
    }
    return shown;
}

std::string compose_report(ErrorType type, const char* codeText, const std::string& message,
                           const std::string& location, const std::string& prefix) {
    std::string report;
    if (!prefix.empty()) {
        report = prefix + "...\n";
    }
    report += type_tag(type);
    report += codeText;
    report += '\n';
    report += message;
    report += '\n';
    report += location;
    report += '\n';
    return report;
}

// A logged report is one logger message, its time line included: the prefix gives way so that
// the message and the location line (and the entry's last line feed) always reach the log.
size_t prefix_limit(const char* codeText, const std::string& shown, const std::string& location) {
    constexpr size_t kTimeLine = 26;  // ctime_r's text
    constexpr size_t kMarks = 64;     // the type tag, the prefix's "...", a cut mark, line feeds
    const size_t used = kTimeLine + kMarks + std::strlen(codeText) + shown.size() + location.size();
    return used >= FileLogger::kMaxMessageBytes
               ? 0
               : std::min(kShownTextBytes, FileLogger::kMaxMessageBytes - used);
}

// Stands for the texts a report was composed from, before any cut or escape, so that the log
// tells apart reports whose shown texts are the same. Two that differ only past the cut show the
// same text and the same full size in the log; a chance match of their fingerprints (one in
// 2^64) would count the second as a repeat of the first, whose line reads the same.
uint64_t whole_text_fingerprint(const std::string& message, const std::string& prefix) {
    const uint64_t m = std::hash<std::string>{}(message);
    const uint64_t p = std::hash<std::string>{}(prefix);
    return m ^ (p + 0x9e3779b97f4a7c15ULL + (m << 6) + (m >> 2));
}

// The log is a best-effort sink, spared the repeats of a storm of one report: nothing that goes
// wrong there (memory running out, for one) may replace the report that is about to be thrown.
void append_to_log(const std::string& report, uint64_t fingerprint) {
    try {
        FileLogger::get_FileLogger().log_report(report, fingerprint);
    } catch (const std::exception&) {
    }
}

}  // namespace

void ErrorCollection::add(const ErrorRecord& record) {
    std::lock_guard<std::mutex> lock(mutex);
    // Checked before the append, so the history settles at maxRecords + 1 records.
    if (records.size() > maxRecords) {
        records.pop_front();
    }
    records.push_back(record);
    if (record.type > highestType) {
        highestType = record.type;
    }
}

// The process-wide collection's storage. Its destruction at exit or unload frees the records but
// leaves the members in place (a union member is not destroyed): threads that still report while
// the process exits must not meet a destroyed mutex or queue. Across fork the forking thread
// holds the mutex, so that a child never inherits it locked by a thread it does not have, nor
// the records half changed; it is held only for an append.
class ProcessCollection {
public:
    ProcessCollection() { new (&collection) ErrorCollection(); }
    ~ProcessCollection() { collection.clear(); }

    union {
        ErrorCollection collection;
    };

private:
    static void lock() { lock_for_fork(get_error_collection().mutex); }
    static void unlock() { get_error_collection().mutex.unlock(); }
    static ForkHooks fork_hooks;
};

ForkHooks ProcessCollection::fork_hooks(ForkRank::ErrorCollection, &lock, &unlock, &unlock);

ErrorCollection& get_error_collection() {
    static ProcessCollection instance;
    return instance.collection;
}

const char* code2str(ZMErrorID code) {
    static const char* const texts[] = {
        "Success",
        "Success",
        "Functionality is not implemented",
        "Functionality is not supported",
        "Subsystem is not initialized",
        "Incorrect value of parameter",
        "Timeout detected",
        "Insufficient memory",
        "Operation failed",
        "Invalid address",
        "Incorrect value",
        "Resource access error",
        "Overflow is detected",
        "File not found",
        "Device not found",
        "Null pointer passed",
        "Inconsistent data structure",
        "Loading model failed",
        "File writing failure",
        "File reading failure",
        "File operation failed",
        "Parsing error",
        "Directory not found",
        "Device access error",
        "Device is busy",
        "Version is not supported",
        "Failure in compiler stage",
        "Failed to satisfy user-specified constraints",
        "Firmware image invalid",
        "Firmware load failed",
        "Incorrect API usage",
        "USBLIB error",
        "<continued>",
        "Execution failed",
        "Simulated error (for tests)",
        "OS error",
    };
    const auto index = static_cast<uint32_t>(code);
    return index < sizeof(texts) / sizeof(texts[0]) ? texts[index] : "";
}

std::string location2str(const char* file, const char* line, const char* func) {
    const std::string path(file);
    const size_t slash = path.rfind('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string function(func);
    const size_t paren = function.rfind('(');
    if (paren != std::string::npos) {
        function.erase(paren);
    }
    const size_t space = function.rfind(' ');
    if (space != std::string::npos) {
        function.erase(0, space + 1);
    }
    return fileName + ": " + line + " [" + function + "]";
}

void errorAdd(const char* file, const char* line, const char* func, ErrorType type, ZMErrorID code,
              const std::string& message, const std::string& prefix) {
    const char* codeText = code2str(code);
    const std::string location = location2str(file, line, func);
    const std::string shown = shown_text(message);
    const std::string report =
        compose_report(type, codeText, shown, location,
                       shown_text(prefix, prefix_limit(codeText, shown, location)));
    if (type != VALIDATION) {
        get_error_collection().add(ErrorRecord{report, code, type});
    }
    // Level 0 is recorded whatever the group levels and makes the writer flush at once.
    manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, codeText, 0, "%s (%s)",
                                                  shown.c_str(), location.c_str());
    append_to_log(report, whole_text_fingerprint(message, prefix));
    throw ZMException(report, type);
}

}  // namespace ZM::ErrorHandling
