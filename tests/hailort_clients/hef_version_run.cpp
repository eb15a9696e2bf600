// A model file read without a device, the library's version and status texts, and a blocking
// inference with ConfiguredInferModel::run that gives the same frame as run_async.
#include "hailo/hailort.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace hailort;

// Checks what needs no device first, then runs the same frame through the blocking run() and
// through run_async() and expects equal bytes. The first network group named in the model file
// selects what the virtual device loads, and the input names of both views have to agree. The two
// runs share one input buffer and one set of bindings, with only the output buffer exchanged
// between them.
static constexpr std::chrono::milliseconds TIMEOUT(1000);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " MODEL" << std::endl;
        return EXIT_FAILURE;
    }
    try {
        // Zeroed, so the message below prints defined numbers even if the call fails without
        // filling it in.
        hailo_version_t version{};
        if (HAILO_SUCCESS != hailo_get_library_version(&version) || 4 != version.major ||
            19 != version.minor) {
            std::cerr << "Not HailoRT 4.19: " << version.major << "." << version.minor << std::endl;
            return EXIT_FAILURE;
        }
        // The std::string on the left makes this a comparison of text; two char pointers would
        // compare addresses.
        if (std::string("HAILO_TIMEOUT") != hailo_get_status_message(HAILO_TIMEOUT)) {
            std::cerr << "Unexpected status text " << hailo_get_status_message(HAILO_TIMEOUT)
                      << std::endl;
            return EXIT_FAILURE;
        }
        if (HAILO_OPEN_FILE_FAILURE != Hef::create("/nonexistent/model.hef").status()) {
            std::cerr << "A missing model file must not open" << std::endl;
            return EXIT_FAILURE;
        }

        auto hef = Hef::create(argv[1]).expect("Failed to read the model file");
        const std::vector<std::string> groups = hef.get_network_groups_names();
        auto inputs = hef.get_input_vstream_infos(groups.at(0)).expect("Failed to read the inputs");

        auto vdevice = VDevice::create().expect("Failed to create the virtual device");
        auto infer_model = vdevice->create_infer_model(argv[1], groups.at(0))
                               .expect("Failed to create the infer model");
        // The counts are compared first, then the name of the first input; the names of further
        // inputs are not checked.
        if (inputs.size() != infer_model->get_input_names().size() ||
            infer_model->get_input_names().at(0) != inputs.at(0).name) {
            std::cerr << "The model file and the infer model disagree on the inputs" << std::endl;
            return EXIT_FAILURE;
        }
        auto configured_infer_model =
            infer_model->configure().expect("Failed to configure the infer model");
        auto bindings =
            configured_infer_model.create_bindings().expect("Failed to create bindings");
        std::vector<uint8_t> input(infer_model->input()->get_frame_size(), 0x42);
        std::vector<uint8_t> by_run(infer_model->output()->get_frame_size());
        // A second, zeroed buffer: with by_run reused, a run_async that wrote nothing would still
        // seem to give the same frame.
        std::vector<uint8_t> by_run_async(by_run.size());
        bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
        bindings.output()->set_buffer(MemoryView(by_run.data(), by_run.size()));
        const hailo_status status = configured_infer_model.run(bindings, TIMEOUT);
        if (HAILO_SUCCESS != status) {
            // Throwing joins the path of expect(), so the catch below prints the status and
            // returns it.
            throw hailort_error(status, "Failed to run the inference");
        }
        // run() has returned success, so its frame is done with by_run and the output can be bound
        // anew.
        bindings.output()->set_buffer(MemoryView(by_run_async.data(), by_run_async.size()));
        auto job =
            configured_infer_model.run_async(bindings).expect("Failed to start the inference");
        // The frames are compared only if the job ended in time, since || stops at the first
        // failure.
        if (HAILO_SUCCESS != job.wait(TIMEOUT) || by_run != by_run_async) {
            std::cerr << "run and run_async gave different frames" << std::endl;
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
