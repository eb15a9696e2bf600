#pragma once

#include "zm_requires_cxx17.h"

// What the plug-in throws for every failure it reports. A host catches it by this type (the
// class is defined in the plug-in, so the host links it) or as std::exception. The report text
// starts with the type tag directly followed by the code text, for example
// "[ERROR]Operation failed", then the message and the source location, one per line.

#include <cstdint>
#include <exception>
#include <string>

#include "zm_export.h"

namespace ZM {

// Ranked by value: a higher type outranks a lower one. VALIDATION reports are thrown but not
// kept in the error collection.
enum ErrorType : int32_t { WARNING = 0, VALIDATION = 1, ERROR = 2, CRITICAL = 3 };

}  // namespace ZM

class ZM_EXPORT ZMException : public std::exception {
public:
    ZMException(const std::string& message, int32_t errorType);
    ~ZMException() override;
    const char* what() const noexcept override;

    std::string message;  // the whole report text
    int32_t errorType;    // a ZM::ErrorType value
};
