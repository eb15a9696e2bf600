#pragma once

// Every failure the library detects becomes one report: collected in memory, traced at level 0,
// appended to the log file and thrown as ZMException. Report sites use ZM_REPORT_ERROR.

#include "zm_exception.h"
#include "zm_export.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace ZM {

enum ZMErrorID : int32_t {
    ZM_OK = 0,
    ZM_SUCCESS = 1,
    ZM_NOT_IMPLEMENTED = 2,
    ZM_NOT_SUPPORTED = 3,
    ZM_NOT_INITIALIZED = 4,
    ZM_INCORRECT_PARAMETER = 5,
    ZM_TIMEOUT = 6,
    ZM_OUT_OF_MEMORY = 7,
    ZM_OPERATION_FAILED = 8,
    ZM_INVALID_ADDRESS = 9,
    ZM_INCORRECT_VALUE = 10,
    ZM_RESOURCE_ACCESS_ERROR = 11,
    ZM_OVERFLOW = 12,
    ZM_FILE_NOT_FOUND = 13,
    ZM_DEVICE_NOT_FOUND = 14,
    ZM_NULL_POINTER = 15,
    ZM_INCONSISTENT_DATA = 16,
    ZM_MODEL_LOADING_FAILED = 17,
    ZM_FILE_WRITE_FAILURE = 18,
    ZM_FILE_READ_FAILURE = 19,
    ZM_FILE_OPERATION_FAILED = 20,
    ZM_PARSING_ERROR = 21,
    ZM_DIRECTORY_NOT_FOUND = 22,
    ZM_DEVICE_ACCESS_ERROR = 23,
    ZM_DEVICE_BUSY = 24,
    ZM_VERSION_NOT_SUPPORTED = 25,
    ZM_COMPILER_FAILURE = 26,
    ZM_CONSTRAINTS_NOT_SATISFIED = 27,
    ZM_FIRMWARE_INVALID = 28,
    ZM_FIRMWARE_LOAD_FAILED = 29,
    ZM_INCORRECT_API_USAGE = 30,
    ZM_USBLIB_ERROR = 31,
    ZM_CONTINUED = 32,
    ZM_EXECUTION_FAILED = 33,
    ZM_SIMULATED_ERROR = 34,
    ZM_OS_ERROR = 35,
};

}  // namespace ZM

namespace ZM::ErrorHandling {

struct ErrorRecord {
    std::string message;
    ZMErrorID code;
    ErrorType type;
};

// The bounded history of collected reports. The reading operations are inline so that a host
// holding the collection (get_error_collection) can use them without further exported symbols.
class ErrorCollection {
public:
    // Appends; from the 102nd record on, the oldest one is evicted.
    void add(const ErrorRecord& record);

    std::vector<ErrorRecord> getRecords() const {  // oldest first
        std::lock_guard<std::mutex> lock(mutex);
        return std::vector<ErrorRecord>(records.begin(), records.end());
    }
    size_t getCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    // The highest type of any record added since construction or the last clear(), evicted
    // records included; 0 when there was none.
    int32_t getHighestType() const {
        std::lock_guard<std::mutex> lock(mutex);
        return highestType;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        records.clear();
        highestType = 0;
    }

private:
    friend class ProcessCollection;

    mutable std::mutex mutex;
    std::deque<ErrorRecord> records;
    int32_t highestType = 0;
    uint64_t maxRecords = 100;
};

// At exit or unload its records are freed, but it is never destroyed, so threads may still
// report while exit() runs; a child of fork finds it unlocked.
ZM_EXPORT ErrorCollection& get_error_collection();

// How much of a caller's text a report shows at most: bounds what a collected report holds and
// keeps a logged report within one log message.
constexpr size_t kShownTextBytes = 1024;

// Empty for a value outside the enumeration.
const char* code2str(ZMErrorID code);

// "<file name>: <line> [<qualified function name>]".
std::string location2str(const char* file, const char* line, const char* func);

// Collects (unless VALIDATION), traces, logs and throws the report; never returns. In `message`
// and `prefix` bytes that cannot be printed (NUL, line feed and the other control bytes) are
// shown as \xHH, and each is cut after kShownTextBytes bytes with a mark naming its full size.
// REQUIRES: file, line and func are non-null texts.
[[noreturn]] void errorAdd(const char* file, const char* line, const char* func, ErrorType type,
                           ZMErrorID code, const std::string& message, const std::string& prefix);

}  // namespace ZM::ErrorHandling

#define ZM_ERROR_STRINGIFY_(x) #x
#define ZM_ERROR_STRINGIFY(x) ZM_ERROR_STRINGIFY_(x)

// Reports from the site it is written at: its file, line and full signature.
#define ZM_REPORT_ERROR(type, code, message)                                                   \
    ::ZM::ErrorHandling::errorAdd(__FILE__, ZM_ERROR_STRINGIFY(__LINE__), __PRETTY_FUNCTION__, \
                                  (type), (code), (message), std::string())
