// The accelerator runtime's C++ API.
#ifndef HAILO_HAILORT_HPP_
#define HAILO_HAILORT_HPP_

#include "hailo/hailort.h"

#include "hailo/buffer.hpp"
#include "hailo/device.hpp"
#include "hailo/dma_mapped_buffer.hpp"
#include "hailo/expected.hpp"
#include "hailo/hailort_common.hpp"
#include "hailo/hef.hpp"
#include "hailo/infer_model.hpp"
#include "hailo/vdevice.hpp"

// Brought in by the vendor's umbrella header through its quantisation helpers.
#include <fenv.h>
#include <math.h>

#endif  // HAILO_HAILORT_HPP_
