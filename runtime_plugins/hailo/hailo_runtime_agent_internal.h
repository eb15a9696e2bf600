#pragma once

// The plug-in's own helpers, hidden from the host; declared here only so that white-box tests
// and benchmarks built from the same source can reach them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hailo/hailort.hpp>

#include "configured_model.h"
#include "zm_basic_tensor.h"

namespace ZM {

// The enumerator name of a runtime status; empty for a value past the last one.
std::string enum_to_str(hailo_status status);

// The name the plug-in gives a device architecture value; "UNKNOWN ARCHITECTURE" when it has none.
const char* architecture_name(uint32_t architecture);

// The printed name of a stream format type; "Nan" for a value past FLOAT32.
const char* format_type_name(hailo_format_type_t type);

// The runtime's own name of a stream format order.
std::string format_order_name(hailo_format_order_t order);

// "<what>, status = <name><end>", the form of most runtime failure messages.
std::string with_status(const std::string& what, hailo_status status, const char* end = "");

// A view over the host tensor's own buffer, after checking it against the input description.
hailort::MemoryView to_hailo_tensor(const BasicTensor& tensor, const hailo_vstream_info_t& info);

// A new tensor owning a copy of the output buffer the view covers.
BasicTensor to_zm_tensor(const hailo_vstream_info_t& info, hailort::MemoryView& view, int index,
                         const std::string& name);
// The same into `tensor`, a new one, with the layout learnt from the description and the view's
// length beforehand.
void to_zm_tensor(const hailo_vstream_info_t& info, const OutputLayout& layout,
                  hailort::MemoryView& view, int index, const std::string& name,
                  BasicTensor& tensor);

// A 4096-aligned block of `size` rounded up to whole pages, released with free.
std::shared_ptr<unsigned char> page_aligned_alloc(size_t size);

// memcpy without glibc's slow path for destinations at another page offset than the source.
void copy_output_bytes(void* destination, const void* source, size_t size);

// What alloc with a null data pointer makes of `tensor`, a new one (an owned array, zeros where
// the copy does not reach), with one quantisation pair for the whole tensor, holding the first
// `size` bytes of `source`, at most the array's size.
void make_output_tensor(BasicTensor& tensor, int id, const std::string& name,
                        const std::vector<size_t>& shape, ZMType type,
                        const BasicTensor::quant_params_t::scale_t& quantisation,
                        const void* source, size_t size);

// Frames the pipeline must have room for: before a frame is submitted, and once after Configure.
uint32_t frames_to_launch(int32_t async_queue_size);
uint32_t frames_when_configured(int32_t async_queue_size);
// The most frames of the agent's own that may be in flight while the queue has room for `frames`.
uint32_t submitted_frames_for_room(int32_t async_queue_size, uint32_t frames);

}  // namespace ZM
