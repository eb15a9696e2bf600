// The Hailo device architectures, one line each: the plug-in, zm-host and the runtime stand-in
// all read them from here, so a new architecture is one new line. Plain C++17 without includes,
// so that zm-host needs no runtime headers; hailo_architectures_check.h holds the values against
// the runtime's enumeration wherever its header is at hand.
#pragma once

// X(name, value of hailo_device_architecture_t, whether a virtual device holds one device only).
// The name is the text reports and model parameters use, and HAILO_ARCH_<name> the enumerator.
// The lines are in the order zm-host lists the names: by family, then by model.
#define HAILO_ARCHITECTURES(X) \
    X(HAILO8, 1, false)        \
    X(HAILO8L, 2, true)        \
    X(HAILO8_A0, 0, false)     \
    X(HAILO10H, 6, true)       \
    X(HAILO15H, 3, false)      \
    X(HAILO15M, 5, true)       \
    X(PLUTO, 4, false)

namespace hailo_arch {

struct Architecture {
    const char* name;
    unsigned int value;
    bool single_device;  // a virtual device over several such devices is refused
};

#define HAILO_ARCHITECTURE_ENTRY(name, value, single_device) {#name, value, single_device},
inline constexpr Architecture architectures[] = {HAILO_ARCHITECTURES(HAILO_ARCHITECTURE_ENTRY)};
#undef HAILO_ARCHITECTURE_ENTRY

inline constexpr unsigned int architecture_count = sizeof architectures / sizeof architectures[0];

// The name of every value the table lacks.
inline constexpr const char* unknown_architecture_name = "UNKNOWN ARCHITECTURE";

// The architecture of a value, or null.
constexpr const Architecture* architecture_of(unsigned int value) {
    for (const Architecture& architecture : architectures) {
        if (architecture.value == value) {
            return &architecture;
        }
    }
    return nullptr;
}

// The architecture whose name is exactly these `length` bytes, or null.
constexpr const Architecture* architecture_named(const char* name, decltype(sizeof 0) length) {
    for (const Architecture& architecture : architectures) {
        decltype(sizeof 0) i = 0;
        while (i < length && architecture.name[i] != '\0' && architecture.name[i] == name[i]) {
            ++i;
        }
        if (i == length && architecture.name[i] == '\0') {
            return &architecture;
        }
    }
    return nullptr;
}

// The name of a value: the table's, or unknown_architecture_name.
constexpr const char* architecture_name(unsigned int value) {
    const Architecture* architecture = architecture_of(value);
    return architecture != nullptr ? architecture->name : unknown_architecture_name;
}

}  // namespace hailo_arch
