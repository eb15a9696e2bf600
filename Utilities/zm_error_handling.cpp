#include "zm_error_handling.h"

#include "zm_file_logger.h"
#include "zm_trace.h"

#include <ctime>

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

// The log is a best-effort sink: a log file that cannot be placed (its directory cannot be
// created, for one) must not replace the report that is about to be thrown.
void append_to_log(const std::string& report) {
    try {
        const time_t now = time(nullptr);
        char when[64] = "";
        ctime_r(&now, when);
        FileLogger::get_FileLogger()._log("%s", (when + report).c_str());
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

ErrorCollection& get_error_collection() {
    static ErrorCollection instance;
    return instance;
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

void errorAdd(const char* file, const char* line, const char* func, ErrorType type,
              ZMErrorID code, const std::string& message, const std::string& prefix) {
    const char* codeText = code2str(code);
    const std::string location = location2str(file, line, func);
    const std::string report = compose_report(type, codeText, message, location, prefix);
    if (type != VALIDATION) {
        get_error_collection().add(ErrorRecord{report, code, type});
    }
    // Level 0 is recorded whatever the group levels and makes the writer flush at once.
    manageTracingFacility(nullptr)->tracePrintfDo(ZMTrace::Message, codeText, 0, "%s (%s)",
                                                  message.c_str(), location.c_str());
    append_to_log(report);
    throw ZMException(report, type);
}

}  // namespace ZM::ErrorHandling
