#pragma once

// Checks that a statement fails with one particular plug-in report.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zm_error_handling.h"

namespace agent_test {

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

// Text of the report as the collection and the exception carry it, without the line number.
inline void expect_report_text(const std::string& text, const ExpectedReport& expected) {
    const std::string head = std::string(tag_of(expected.type)) + expected.code_text + "\n" +
                             "HailoRT Runtime Agent: " + expected.message + "\n" +
                             "hailo_runtime_agent.cpp: ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    const std::string tail = " [" + expected.function + "]\n";
    ASSERT_GE(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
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

}  // namespace agent_test
