// Host formats: the runtime converts a FLOAT32 NHWC input into the device's quantised NHCW stream
// and the device's NHCW output into FLOAT32 NHWC, so a frame given either way gives the same
// outputs, the converted one dequantised and reordered.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

using namespace hailort;

static constexpr std::chrono::milliseconds TIMEOUT(1000);

// The frame is taken by value because MemoryView needs writable memory and the callers hold const
// vectors. Both sizes come from the formats set at the time of the call, so one function serves
// the device's formats and the host's.
static std::vector<uint8_t> infer(InferModel& infer_model, std::vector<uint8_t> input) {
    auto configured_infer_model =
        infer_model.configure().expect("Failed to configure the infer model");
    auto bindings = configured_infer_model.create_bindings().expect("Failed to create bindings");
    std::vector<uint8_t> output(infer_model.output()->get_frame_size());
    // Checked before the view is made: a frame built for the other format, such as one byte an
    // element where four are due, stops here with a clear message.
    if (input.size() != infer_model.input()->get_frame_size()) {
        throw hailort_error(HAILO_INVALID_ARGUMENT, "The input frame has the wrong size");
    }
    bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
    auto job = configured_infer_model.run_async(bindings).expect("Failed to start the inference");
    const hailo_status status = job.wait(TIMEOUT);
    if (HAILO_SUCCESS != status) {
        throw hailort_error(status, "Failed waiting for the job");
    }
    return output;
}

// Element (row, column, feature) in NHWC and in NHCW.
static size_t nhwc(const hailo_3d_image_shape_t& shape, size_t y, size_t x, size_t c) {
    // The feature index runs fastest. In a shape 4 wide with 3 features, element (1, 2, 1) is at
    // (1 * 4 + 2) * 3 + 1 = 19.
    return (y * shape.width + x) * shape.features + c;
}

// Here the column runs fastest, and each row holds one full line per feature. The element that
// NHWC puts at 19 is at (1 * 3 + 1) * 4 + 2 = 18.
static size_t nhcw(const hailo_3d_image_shape_t& shape, size_t y, size_t x, size_t c) {
    return (y * shape.features + c) * shape.width + x;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        auto vdevice = VDevice::create().expect("Failed to create the virtual device");
        auto infer_model =
            vdevice->create_infer_model(argv[1]).expect("Failed to create the infer model");
        auto input_stream = infer_model->input().expect("The model needs exactly one input");
        auto output_stream = infer_model->output().expect("The model needs exactly one output");
        // The comparison rests on this: a device element is one byte, so byte offsets and element
        // indices are the same in the device's frames.
        if (HAILO_FORMAT_TYPE_UINT8 != input_stream.format().type ||
            HAILO_FORMAT_TYPE_UINT8 != output_stream.format().type) {
            std::cerr << "The model's streams must be UINT8" << std::endl;
            return EXIT_FAILURE;
        }
        // Shapes and quantisation are copied before the formats are changed, so both halves of the
        // test work from the model's own values.
        const hailo_3d_image_shape_t in_shape = input_stream.shape();
        const hailo_3d_image_shape_t out_shape = output_stream.shape();
        const hailo_quant_info_t in_quant = input_stream.get_quant_infos().at(0);
        const hailo_quant_info_t out_quant = output_stream.get_quant_infos().at(0);

        // The device's frame, and the same values as a host gives them: dequantised, in NHWC.
        std::vector<uint8_t> device_input(input_stream.get_frame_size());
        // One float for each device byte. This is a count of elements, and the size in bytes is
        // worked out only when the frame is packed below.
        std::vector<float32_t> host_input(device_input.size());
        for (size_t y = 0; y < in_shape.height; y++) {
            for (size_t x = 0; x < in_shape.width; x++) {
                for (size_t c = 0; c < in_shape.features; c++) {
                    // The remainder keeps values from 0 to 199, so they fit a byte. The different
                    // factors make neighbours differ along each axis, so a wrong order shows: (5,
                    // 10, 2) gives 155 + 70 + 6 = 231, stored as 31.
                    const auto value = static_cast<uint8_t>((y * 31 + x * 7 + c * 3) % 200);
                    device_input[nhcw(in_shape, y, x, c)] = value;
                    // The same value goes to two places, raw at its NHCW index and dequantised at
                    // its NHWC index. With a zero point of 10 and a scale of 0.5, a 31 becomes
                    // 10.5, which the runtime has to quantise back to 31.
                    host_input[nhwc(in_shape, y, x, c)] =
                        (static_cast<float32_t>(value) - in_quant.qp_zp) * in_quant.qp_scale;
                }
            }
        }
        // The reference run must come before the format changes below, while the streams still
        // take and give the device's own format.
        const std::vector<uint8_t> device_output = infer(*infer_model, device_input);

        input_stream.set_format_type(HAILO_FORMAT_TYPE_FLOAT32);
        input_stream.set_format_order(HAILO_FORMAT_ORDER_NHWC);
        output_stream.set_format_type(HAILO_FORMAT_TYPE_FLOAT32);
        output_stream.set_format_order(HAILO_FORMAT_ORDER_NHWC);
        // Read through the model again rather than from input_stream, so this also depends on the
        // change having reached the model.
        if (HAILO_FORMAT_FLAGS_NONE != infer_model->input()->format().flags) {
            std::cerr << "A host format carries no flags" << std::endl;
            return EXIT_FAILURE;
        }
        // infer() takes bytes, so the floats are copied into a byte vector of four times the
        // element count.
        std::vector<uint8_t> host_bytes(host_input.size() * sizeof(float32_t));
        std::memcpy(host_bytes.data(), host_input.data(), host_bytes.size());
        const std::vector<uint8_t> host_output = infer(*infer_model, host_bytes);

        for (size_t y = 0; y < out_shape.height; y++) {
            for (size_t x = 0; x < out_shape.width; x++) {
                for (size_t c = 0; c < out_shape.features; c++) {
                    float32_t got = 0;
                    // The NHWC index counts elements, so it is multiplied by the size of a float
                    // to give a byte offset.
                    std::memcpy(&got, host_output.data() + nhwc(out_shape, y, x, c) * sizeof(got),
                                sizeof(got));
                    // The expected value takes the same element from the reference frame at its
                    // NHCW index and dequantises it with the output's own scale and zero point,
                    // not the input's.
                    const float32_t expected =
                        (static_cast<float32_t>(device_output[nhcw(out_shape, y, x, c)]) -
                         out_quant.qp_zp) *
                        out_quant.qp_scale;
                    // The limit grows with the expected value, and the added constant leaves room
                    // for rounding where that value is 0. The first element outside it ends the
                    // program.
                    if (std::fabs(got - expected) > 1e-3f * std::fabs(expected) + 1e-6f) {
                        std::cerr << "Element " << y << "," << x << "," << c << ": " << got
                                  << " where " << expected << " was due" << std::endl;
                        return EXIT_FAILURE;
                    }
                }
            }
        }
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        return error.status();
    }
    std::cout << "Inference finished successfully" << std::endl;
    return EXIT_SUCCESS;
}
