#pragma once

// Checks that a statement fails with one particular plug-in report, or whether a report is it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zm_error_handling.h"

namespace zm_test {

// The report's message line is "HailoRT Runtime Agent: " + message, its first line is the type's
// tag with the code text, and its location names `function` in the plug-in's source file.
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

// The report's text as the collection and the exception carry it is head + line number + tail.
inline std::string report_head(const ExpectedReport& expected) {
    return std::string(tag_of(expected.type)) + expected.code_text + "\n" +
           "HailoRT Runtime Agent: " + expected.message + "\n" + "hailo_runtime_agent.cpp: ";
}

inline std::string report_tail(const ExpectedReport& expected) {
    return " [" + expected.function + "]\n";
}

inline void expect_report_text(const std::string& text, const ExpectedReport& expected) {
    const std::string head = report_head(expected);
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    const std::string tail = report_tail(expected);
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

inline bool is_report(const ZMException& report, const ExpectedReport& expected) {
    const std::string text = report.what();
    const std::string head = report_head(expected);
    const std::string tail = report_tail(expected);
    return report.errorType == expected.type && text.size() > head.size() + tail.size() &&
           text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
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
