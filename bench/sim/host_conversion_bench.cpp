// What the stand-in's host conversions cost per frame, beside a plain copy of the same frame: one
// classifier input of 224 x 224 x 3 elements, and its reverse for outputs. Compare the figures of
// one run with interleaved repetitions (--benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true).
#include "host_conversion.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using hailort::sim_internal::ElementConversion;
using hailort::sim_internal::layout_of;
using hailort::sim_internal::StreamConversion;

constexpr hailo_3d_image_shape_t shape{224, 224, 3};
// 150528 elements; the leading size_t makes the whole product size_t.
constexpr size_t elements = size_t{224} * 224 * 3;

// Fills in the conversion by hand, host side before device side, for inputs and outputs alike;
// `kind` has to agree with the two types, as nothing here checks it.
StreamConversion conversion(ElementConversion kind, hailo_format_type_t host_type,
                            hailo_format_order_t host_order, hailo_format_type_t device_type,
                            hailo_format_order_t device_order) {
    StreamConversion c;
    c.elements = kind;
    c.host_type = host_type;
    c.device_type = device_type;
    c.shape = shape;
    c.host_layout = layout_of(host_order, shape);
    c.device_layout = layout_of(device_order, shape);
    // Equal orders mean that elements keep their positions, so only the cases named Reorder have
    // this false.
    c.flat = host_order == device_order;
    // Zero point 3, scale 0.05 and limits -1 to 10: a real value of 1.0 corresponds to 1.0 / 0.05
    // + 3 = 23.
    c.quant = hailo_quant_info_t{3.0f, 0.05f, -1.0f, 10.0f};
    c.device_frame_size = elements * hailort::sim_internal::element_size(device_type);
    return c;
}

std::vector<uint8_t> frame_of(size_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // The bytes run 7, 138, 13 (269 modulo 256) and so on; as 131 is odd, any 256 neighbours
        // hold each byte value once.
        frame[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return frame;
}

void BM_PlainCopy(benchmark::State& state) {
    const std::vector<uint8_t> from = frame_of(elements);
    std::vector<uint8_t> to(elements);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), elements);
        // Together with the clobber below, this makes the compiler treat the copied bytes as read,
        // so it cannot drop the copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Only the plain copy reports a byte rate, so set it beside the conversions by time per
    // iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(elements));
}
BENCHMARK(BM_PlainCopy);

void input(benchmark::State& state, const StreamConversion& c) {
    std::vector<float> floats(elements);
    for (size_t i = 0; i < elements; ++i) {
        // A ramp that repeats every 300 elements, from -0.5 up to 299 * 0.037 - 0.5 = 10.563, so
        // the top values pass the upper limit of 10 in `quant`.
        floats[i] = static_cast<float>(i % 300) * 0.037f - 0.5f;
    }
    std::vector<uint8_t> host =
        frame_of(elements * hailort::sim_internal::element_size(c.host_type));
    // Float hosts get the ramp in place of the byte pattern, whose bits would make arbitrary
    // floats; host.size() is then 4 * elements, exactly the size of `floats`.
    if (c.host_type == HAILO_FORMAT_TYPE_FLOAT32) {
        std::memcpy(host.data(), floats.data(), host.size());
    }
    // Allocated before the loop, so that the timing covers the conversion alone.
    std::vector<uint8_t> device(c.device_frame_size);
    for (auto _ : state) {
        hailort::sim_internal::to_device(c, host.data(), device.data());
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
}

// Here the device frame is the source, and its byte pattern serves as it stands because both
// output cases have a uint8 device side.
void output(benchmark::State& state, const StreamConversion& c) {
    const std::vector<uint8_t> device = frame_of(c.device_frame_size);
    std::vector<uint8_t> host(elements * hailort::sim_internal::element_size(c.host_type));
    for (auto _ : state) {
        hailort::sim_internal::to_host(c, device.data(), host.data());
        benchmark::DoNotOptimize(host.data());
        benchmark::ClobberMemory();
    }
}

// The captured expression is evaluated on each call of the benchmark function, before its timed
// loop.
BENCHMARK_CAPTURE(input, QuantiseFloatToUint8,
                  conversion(ElementConversion::quantise, HAILO_FORMAT_TYPE_FLOAT32,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHWC));
BENCHMARK_CAPTURE(input, ReorderNhwcToNhcw,
                  conversion(ElementConversion::copy, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHCW));
// Both steps in one call, to be read against the two cases above that do one each.
BENCHMARK_CAPTURE(input, QuantiseAndReorder,
                  conversion(ElementConversion::quantise, HAILO_FORMAT_TYPE_FLOAT32,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHCW));
// The device frame is twice the host's, 301056 bytes against 150528.
BENCHMARK_CAPTURE(input, WidenUint8ToUint16,
                  conversion(ElementConversion::widen, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT16,
                             HAILO_FORMAT_ORDER_NHWC));
BENCHMARK_CAPTURE(output, DequantiseUint8ToFloat,
                  conversion(ElementConversion::dequantise, HAILO_FORMAT_TYPE_FLOAT32,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHWC));
// The host order still comes first in the arguments, so NHCW last means that the device side is
// the one to be reordered.
BENCHMARK_CAPTURE(output, ReorderNhcwToNhwc,
                  conversion(ElementConversion::copy, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHWC, HAILO_FORMAT_TYPE_UINT8,
                             HAILO_FORMAT_ORDER_NHCW));

}  // namespace
