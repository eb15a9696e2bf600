// The plug-in's two tensor conversions with any stream description: a host tensor of any type,
// shape and size against an input description (to_hailo_tensor), and an output buffer of any
// size against an output description (to_zm_tensor). An input is either refused with ZMException
// or bound as a view that covers exactly the host tensor's own bytes; an output tensor holds a
// leading part of the buffer followed by zeros, and nothing is read past the buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "hailo_runtime_agent_internal.h"
#include "zm_error_handling.h"

namespace {

// Beyond this a tensor's buffer is not allocated; such tensors are not what a host can make.
constexpr size_t kMaxBytes = size_t{16} << 20;

hailo_vstream_info_t description(FuzzedDataProvider& input) {
    hailo_vstream_info_t info{};
    info.format.type = static_cast<hailo_format_type_t>(input.ConsumeIntegralInRange(0, 4));
    info.format.order = static_cast<hailo_format_order_t>(input.ConsumeIntegralInRange(0, 22));
    info.format.flags = static_cast<hailo_format_flags_t>(input.ConsumeIntegralInRange(0, 3));
    const bool small = input.ConsumeBool();
    info.shape.height =
        small ? input.ConsumeIntegralInRange<uint32_t>(0, 64) : input.ConsumeIntegral<uint32_t>();
    info.shape.width =
        small ? input.ConsumeIntegralInRange<uint32_t>(0, 64) : input.ConsumeIntegral<uint32_t>();
    info.shape.features =
        small ? input.ConsumeIntegralInRange<uint32_t>(0, 64) : input.ConsumeIntegral<uint32_t>();
    info.quant_info.qp_zp = input.ConsumeFloatingPoint<float>();
    info.quant_info.qp_scale = input.ConsumeFloatingPoint<float>();
    return info;
}

// The shape the host gives: one of the forms an input order asks for, or anything.
std::vector<size_t> host_shape(FuzzedDataProvider& input, const hailo_vstream_info_t& info) {
    const size_t h = info.shape.height;
    const size_t w = info.shape.width;
    const size_t f = info.shape.features;
    switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0: return {1, h, w, f};
        case 1: return {1, h * w, f};
        case 2: return {1, h, w, 1};
        case 3: return {1, f};
        case 4: return {1, f, h, w};
        default: {
            std::vector<size_t> shape(input.ConsumeIntegralInRange<size_t>(0, 5));
            for (size_t& dimension : shape)
                dimension = input.ConsumeIntegral<uint32_t>();
            return shape;
        }
    }
}

void convert_input(FuzzedDataProvider& input) {
    const hailo_vstream_info_t info = description(input);
    const auto type = static_cast<ZMType>(input.ConsumeIntegralInRange(0, 11));
    const std::vector<size_t> shape = host_shape(input, info);

    // What alloc works out for the tensor, sizes wrapping as they do there.
    size_t elements = 1;
    for (size_t dimension : shape)
        elements *= dimension;
    size_t element_size = 0;
    ZM::detail::visit_native_type(type, [&](auto* tag) { element_size = sizeof *tag; });
    if (elements * element_size > kMaxBytes)
        return;
    std::vector<unsigned char> buffer(elements * element_size + 1);

    ZM::BasicTensor tensor;
    if (element_size != 0 && input.ConsumeBool()) {
        tensor.alloc(0, "input", shape, type, {}, buffer.data());
    } else {
        // A tensor without a buffer, or of a type alloc does not know.
        tensor.shape = shape;
        tensor.linear_size = elements;
        tensor.element_size = element_size;
        tensor.external = true;
    }
    try {
        const hailort::MemoryView view = ZM::to_hailo_tensor(tensor, info);
        if (view.data() != tensor.data || tensor.data == nullptr)
            zm_fuzz::fail("the bound view is not the host tensor's buffer");
        if (view.size() != tensor.linear_size * tensor.element_size)
            zm_fuzz::fail("the bound view does not cover exactly the host tensor's bytes");
    } catch (const ZMException&) {
    }
}

void convert_output(FuzzedDataProvider& input) {
    const hailo_vstream_info_t info = description(input);
    // The elements of the tensor's array, the count wrapping as it does in the conversion. An
    // array too large is skipped: ASan aborts on it, where the library throws std::bad_alloc.
    // Compared as a count: the byte size, up to four times as much, could wrap to a small one.
    const size_t elements = size_t{1} * info.shape.height * info.shape.width * info.shape.features;
    if (elements > kMaxBytes / 4)
        return;
    std::vector<unsigned char> frame =
        input.ConsumeBytes<unsigned char>(input.ConsumeIntegralInRange<size_t>(0, 1 << 16));
    // A heap block of exactly the frame's size, so that a read past it is caught.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[frame.size()]);
    std::copy(frame.begin(), frame.end(), bytes.get());
    hailort::MemoryView view(bytes.get(), frame.size());
    try {
        const ZM::BasicTensor tensor = ZM::to_zm_tensor(info, view, 0, "output");
        const size_t held = tensor.linear_size * tensor.element_size;
        if (held != 0 && tensor.data == nullptr)
            zm_fuzz::fail("the output tensor has no buffer");
        // A leading part of the frame (as much as both the description and the buffer allow),
        // then zeros.
        const auto* bytes_held = static_cast<const unsigned char*>(tensor.data);
        const size_t common = std::min(held, frame.size());
        const auto copied = static_cast<size_t>(
            std::mismatch(bytes_held, bytes_held + common, frame.begin()).first - bytes_held);
        if (std::any_of(bytes_held + copied, bytes_held + held,
                        [](unsigned char b) { return b != 0; }))
            zm_fuzz::fail("the output tensor holds bytes that are not the buffer's");
    } catch (const ZMException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zm_fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        convert_input(input);
    else
        convert_output(input);
    return 0;
}
