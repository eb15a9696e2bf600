#pragma once

#include "zm_requires_cxx17.h"

// Marks what the plug-in library exports; everything else has hidden visibility.
#define ZM_EXPORT __attribute__((visibility("default")))
