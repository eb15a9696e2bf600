// An input frame handed over in planes, as a camera pipeline delivers it: the outputs are those
// of the same bytes in one contiguous buffer.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

using namespace hailort;

// Runs one frame of a model twice, once from a single buffer and once split over three planes, and
// requires identical output bytes. The first run supplies the expected output, so the test
// compares two ways of passing the input and says nothing about whether the inference itself is
// right. Both runs go through infer() on one configured model, each with bindings of its own.
// Failures reach the exit code either as a returned status or through the hailort_error that
// expect() throws.
static constexpr std::chrono::milliseconds TIMEOUT(1000);
static constexpr uint32_t PLANES_COUNT = 3;

// Waits for room in the queue, submits one frame and blocks until it ends, so main may read the
// output buffer once this returns success. Each of the two waits has its own TIMEOUT.
static hailo_status infer(ConfiguredInferModel& configured_infer_model,
                          ConfiguredInferModel::Bindings& bindings) {
    hailo_status status = configured_infer_model.wait_for_async_ready(TIMEOUT);
    if (HAILO_SUCCESS != status) {
        return status;
    }
    auto job = configured_infer_model.run_async(bindings);
    if (!job) {
        return job.status();
    }
    return job->wait(TIMEOUT);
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
        auto configured_infer_model =
            infer_model->configure().expect("Failed to configure the infer model");
        const size_t input_size = infer_model->input()->get_frame_size();
        const size_t output_size = infer_model->output()->get_frame_size();

        std::vector<uint8_t> contiguous(input_size);
        for (size_t i = 0; i < contiguous.size(); i++) {
            // The low byte of i * 31 alone repeats every 256 bytes; the XOR with i >> 8 breaks
            // that, so byte 0 is 0 and byte 256 is 1. A misplaced plane thus shows up as different
            // input bytes.
            contiguous[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
        }
        std::vector<uint8_t> expected_output(output_size);
        auto bindings =
            configured_infer_model.create_bindings().expect("Failed to create bindings");
        bindings.input()->set_buffer(MemoryView(contiguous.data(), contiguous.size()));
        bindings.output()->set_buffer(MemoryView(expected_output.data(), expected_output.size()));
        hailo_status status = infer(configured_infer_model, bindings);
        if (HAILO_SUCCESS != status) {
            std::cerr << "Inference from one buffer failed, status = " << status << std::endl;
            return status;
        }

        // The same bytes in planes of their own, each with some room to spare.
        hailo_pix_buffer_t pix_buffer{};
        pix_buffer.number_of_planes = PLANES_COUNT;
        pix_buffer.memory_type = HAILO_PIX_BUFFER_MEMORY_TYPE_USERPTR;
        // pix_buffer holds raw pointers into these vectors, so they have to outlive the second
        // inference.
        std::vector<std::vector<uint8_t>> planes(PLANES_COUNT);
        size_t offset = 0;
        for (uint32_t plane = 0; plane < PLANES_COUNT; plane++) {
            // The last plane takes what the division leaves over: 1000 bytes split into 333, 333
            // and 334.
            const size_t used =
                (plane + 1 < PLANES_COUNT) ? input_size / PLANES_COUNT : input_size - offset;
            planes[plane].assign(contiguous.begin() + static_cast<std::ptrdiff_t>(offset),
                                 contiguous.begin() + static_cast<std::ptrdiff_t>(offset + used));
            // Growing the vector may move its storage, so it comes before data() is taken. The 64
            // added bytes are zeros outside bytes_used: for 333 used bytes plane_size is 397.
            planes[plane].resize(used + 64);
            pix_buffer.planes[plane].bytes_used = static_cast<uint32_t>(used);
            pix_buffer.planes[plane].plane_size = static_cast<uint32_t>(planes[plane].size());
            pix_buffer.planes[plane].user_ptr = planes[plane].data();
            offset += used;
        }
        std::vector<uint8_t> output(output_size);
        auto pix_bindings =
            configured_infer_model.create_bindings().expect("Failed to create bindings");
        status = pix_bindings.input()->set_pix_buffer(pix_buffer);
        if (HAILO_SUCCESS != status) {
            std::cerr << "Failed to set the planes, status = " << status << std::endl;
            return status;
        }
        pix_bindings.output()->set_buffer(MemoryView(output.data(), output.size()));
        status = infer(configured_infer_model, pix_bindings);
        if (HAILO_SUCCESS != status) {
            std::cerr << "Inference from planes failed, status = " << status << std::endl;
            return status;
        }
        if (output != expected_output) {
            std::cerr << "The planes gave other outputs than the contiguous buffer" << std::endl;
            return EXIT_FAILURE;
        }
    } catch (const hailort_error& error) {
        std::cerr << "Failed: " << error.what() << " (status " << error.status() << ")"
                  << std::endl;
        return error.status();
    }
    std::cout << "Inference finished successfully" << std::endl;
    return EXIT_SUCCESS;
}
