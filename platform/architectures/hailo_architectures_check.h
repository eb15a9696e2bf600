// Holds the architecture table against the runtime header it is compiled with (the vendor's or
// the stand-in's): every name must be an enumerator of hailo_device_architecture_t with the
// table's value, and every value must appear once.
#pragma once

#include <hailo/hailort.h>

#include "hailo_architectures.h"

#define HAILO_ARCHITECTURE_CHECK(name, value, single_device)                       \
    static_assert(static_cast<unsigned int>(HAILO_ARCH_##name) == (value),         \
                  "HAILO_ARCH_" #name " has another value in the runtime header"); \
    static_assert(hailo_arch::architecture_named(#name, sizeof #name - 1) ==       \
                      hailo_arch::architecture_of(value),                          \
                  "the value of " #name " appears twice in the architecture table");
HAILO_ARCHITECTURES(HAILO_ARCHITECTURE_CHECK)
#undef HAILO_ARCHITECTURE_CHECK
