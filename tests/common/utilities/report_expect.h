#pragma once

// Checks that a statement fails with one particular plug-in report, or whether a report is it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "zm_error_handling.h"

namespace zm_test {

// The report's message line is "HailoRT Runtime Agent: " + message, its first line is the type's
// tag with the code text, and its location line names `function`.
struct ExpectedReport {
    ZM::ErrorType type;
    std::string code_text;  // e.g. "Operation failed"
    std::string message;    // after "HailoRT Runtime Agent: "
    std::string function;   // qualified name in the location line, e.g. "ZM::to_hailo_tensor"
};

inline const char* tag_of(ZM::ErrorType type) {
    switch (type) {
        case ZM::WARNING: return "[WARNING]";
        case ZM::VALIDATION: return "[VALIDATION]";
        case ZM::ERROR: return "[ERROR]";
        case ZM::CRITICAL: return "[CRITICAL]";
    }
    return "";
}

// The report's first two lines, which the test states in full.
inline std::string report_head(const ExpectedReport& expected) {
    return std::string(tag_of(expected.type)) + expected.code_text + "\n" +
           "HailoRT Runtime Agent: " + expected.message + "\n";
}

// Whether `location` is one location line naming `function`: "<file>: <line> [<function>]\n".
// The file and the line are taken from the report as they are, so that moving the reporting
// code (to another line or another file of the plug-in) changes no expectation.
inline bool is_location_of(const std::string& location, const std::string& function) {
    const std::string tail = " [" + function + "]\n";
    const size_t colon = location.find(": ");
    if (colon == 0 || colon == std::string::npos || location.size() < tail.size() ||
        location.compare(location.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const size_t line_end = location.size() - tail.size();
    const size_t line_start = colon + 2;
    if (line_end == line_start || location.find('\n') != location.size() - 1) {
        return false;
    }
    for (size_t i = line_start; i < line_end; ++i) {
        if (location[i] < '0' || location[i] > '9') {
            return false;
        }
    }
    return true;
}

inline bool is_report_text(const std::string& text, const ExpectedReport& expected) {
    const std::string head = report_head(expected);
    return text.compare(0, head.size(), head) == 0 &&
           is_location_of(text.substr(std::min(head.size(), text.size())), expected.function);
}

inline void expect_report_text(const std::string& text, const ExpectedReport& expected) {
    const std::string head = report_head(expected);
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_TRUE(is_report_text(text, expected))
        << "not a location line naming " << expected.function << ":\n"
        << text;
}

inline bool is_report(const ZMException& report, const ExpectedReport& expected) {
    return report.errorType == expected.type && is_report_text(report.what(), expected);
}

inline void expect_report(const std::function<void()>& statement, const ExpectedReport& expected) {
    try {
        statement();
        ADD_FAILURE() << "no report; expected: " << expected.message;
    } catch (const ZMException& e) {
        EXPECT_EQ(e.errorType, expected.type);
        expect_report_text(e.what(), expected);
    }
}

}  // namespace zm_test
