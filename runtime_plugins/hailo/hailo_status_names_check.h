// Holds a table of status names, indexed by value, against the runtime header it is compiled
// with (the vendor's or the stand-in's): name i must be the enumerator of value i in the header's
// own list of statuses, HAILO_STATUS_VARIABLES, and the name after the last status the count's.
#pragma once

#include <hailo/hailort.h>

#include <cstddef>

namespace hailo_status_check {

struct Status {
    unsigned int value;
    const char* name;
};

#define HAILO_STATUS__X(value, name) {value, #name},
inline constexpr Status runtime_statuses[] = {HAILO_STATUS_VARIABLES};
#undef HAILO_STATUS__X

inline constexpr size_t runtime_status_count = sizeof runtime_statuses / sizeof runtime_statuses[0];

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Whether the `count` names hold, by value, every status of the runtime header and then the
// count's name.
constexpr bool names_follow_runtime(const char* const* names, size_t count) {
    if (count != runtime_status_count + 1 ||
        static_cast<size_t>(HAILO_STATUS_COUNT) != runtime_status_count) {
        return false;
    }
    for (size_t i = 0; i < runtime_status_count; ++i) {
        if (runtime_statuses[i].value != i || !same_text(names[i], runtime_statuses[i].name)) {
            return false;
        }
    }
    return same_text(names[runtime_status_count], "HAILO_STATUS_COUNT");
}

}  // namespace hailo_status_check
