// An integer output read as FLOAT32: the runtime dequantises it with the stream's quantisation,
// so the float frame is (value - zero point) * scale of the integer frame.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

using namespace hailort;

static constexpr std::chrono::milliseconds TIMEOUT(1000);

// Configures the model afresh on each call, so a format set on a stream between two calls takes
// effect in the second. The returned bytes are in whatever type the output has at that time.
static std::vector<uint8_t> infer(InferModel& infer_model, const std::vector<uint8_t>& input) {
    auto configured_infer_model =
        infer_model.configure().expect("Failed to configure the infer model");
    auto bindings = configured_infer_model.create_bindings().expect("Failed to create bindings");
    // MemoryView takes a pointer to writable memory, which a const vector does not give, so the
    // frame is copied. The copy must live until the job is done.
    std::vector<uint8_t> input_copy(input);
    // The size is asked for at each call because it follows the output's format: the same elements
    // take twice the bytes as FLOAT32 that they take as UINT16.
    std::vector<uint8_t> output(infer_model.output()->get_frame_size());
    bindings.input()->set_buffer(MemoryView(input_copy.data(), input_copy.size()));
    bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
    auto job = configured_infer_model.run_async(bindings).expect("Failed to start the inference");
    const hailo_status status = job.wait(TIMEOUT);
    if (HAILO_SUCCESS != status) {
        throw hailort_error(status, "Failed waiting for the job");
    }
    return output;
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
        auto output_stream = infer_model->output().expect("The model needs exactly one output");
        if (HAILO_FORMAT_TYPE_UINT16 != output_stream.format().type) {
            std::cerr << "The model's output must be UINT16" << std::endl;
            return EXIT_FAILURE;
        }
        // Scale and zero point are needed to work out the expected floats from the integer frame.
        // Only the first entry is used, so one pair applies to the whole output.
        const hailo_quant_info_t quant_info = output_stream.get_quant_infos().at(0);
        const std::vector<uint8_t> input(infer_model->input()->get_frame_size(), 0x5a);
        // The integer run has to come before set_format_type(), since the reference frame must be
        // in the model's own type.
        const std::vector<uint8_t> integer_output = infer(*infer_model, input);

        output_stream.set_format_type(HAILO_FORMAT_TYPE_FLOAT32);
        // The format is read back through the model, not through output_stream, to show that the
        // stream object changes the model itself. The size must double because an element grows
        // from two bytes to four.
        if (HAILO_FORMAT_TYPE_FLOAT32 != infer_model->output()->format().type ||
            infer_model->output()->get_frame_size() != 2 * integer_output.size()) {
            std::cerr << "set_format_type did not change the stream" << std::endl;
            return EXIT_FAILURE;
        }
        const std::vector<uint8_t> float_output = infer(*infer_model, input);
        for (size_t i = 0; i < integer_output.size() / sizeof(uint16_t); i++) {
            uint16_t value = 0;
            float32_t dequantized = 0;
            // Both frames are plain byte vectors, so elements are copied out rather than read
            // through a cast pointer, which would break the aliasing rules.
            std::memcpy(&value, integer_output.data() + i * sizeof(value), sizeof(value));
            std::memcpy(&dequantized, float_output.data() + i * sizeof(dequantized),
                        sizeof(dequantized));
            // With a zero point of 100 and a scale of 0.5, a stored 300 is expected as (300 - 100)
            // * 0.5 = 100.
            const float32_t expected =
                (static_cast<float32_t>(value) - quant_info.qp_zp) * quant_info.qp_scale;
            // The tolerance is a thousandth of the expected value plus a small constant: about 0.1
            // around 100. The constant keeps the limit above zero when the expected value is 0.
            if (std::fabs(dequantized - expected) > 1e-3f * std::fabs(expected) + 1e-6f) {
                std::cerr << "Element " << i << ": " << dequantized << " where " << expected
                          << " was due" << std::endl;
                return EXIT_FAILURE;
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
