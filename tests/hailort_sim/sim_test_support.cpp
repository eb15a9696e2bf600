/*
 * Builds what the simulator tests run on: model files, virtual devices with their configured
 * models, filled frame buffers, and forked processes that compete for devices. Parameters for a
 * virtual device come from service_params(), which the in-process pipeline and the forked holder
 * both adjust before they create one. A Frame needs a Pipeline whose construction succeeded, since
 * it asks its model for names and sizes. Constructors report trouble as test failures and return
 * early, leaving later members at their defaults. Forked children leave through _exit, so they
 * never return into the test runner.
 */
#include "sim_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace sim_test {

std::string example(const std::string &relative_path) { return std::string(ZM_SIM_EXAMPLES_DIR) + "/" + relative_path; }

std::string write_file(const zm_test::TempDir &dir, const std::string &name, const std::string &text)
{
    const std::string path = dir.path() + name;
    // The stream is a temporary, so the text is flushed and the file closed before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// faults is pasted in as raw JSON and must be a complete value, such as the default {}.
SmallModel::SmallModel(size_t queue_size, unsigned device_time_us, const std::string &faults)
{
    m_path = write_file(m_dir, "small.hmodel.json", R"({"format": "hailort-sim-model", "version": 1,
        "network_group": "small", "async_queue_size": )" + std::to_string(queue_size) +
                                                         R"(, "device_time_us": )" + std::to_string(device_time_us) +
                                                         R"(, "inputs": [{"name": "small/in", "format": {"type": "UINT8", "order": "NHWC"},
                      "shape": {"height": 4, "width": 4, "features": 3}}],
        "outputs": [{"name": "small/out", "format": {"type": "FLOAT32", "order": "NC"},
                     "shape": {"height": 1, "width": 1, "features": 10}}],
        "faults": )" + faults + "}");
}

// A test assertion that fails inside body is recorded in the child alone, so body must report
// through its return value, of which the exit status keeps the low 8 bits.
int run_in_child(const std::function<int()> &body, unsigned limit_seconds)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(limit_seconds);
        ::_exit(body());
    }
    int status = 0;
    // -1000 lies outside the range of negated signal numbers, so a failed fork or wait cannot pass
    // for a child that was killed.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

VDeviceHolder::VDeviceHolder(const std::vector<std::string> &ids, const char *group, bool service,
                             bool exit_without_release)
{
    // ready carries the child's status to the parent; release carries no data, and its closing
    // tells the child to go on.
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    m_child = ::fork();
    if (m_child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        std::vector<hailo_device_id_t> storage;
        hailo_vdevice_params_t params = service_params(storage, ids);
        params.group_id = group;
        params.multi_process_service = service;
        auto created = hailort::VDevice::create(params);
        // One byte goes through the pipe, which suits status values up to 255.
        const auto status = static_cast<unsigned char>(created.status());
        // After a failure the child holds nothing but still waits, so release() works the same way
        // in both cases.
        std::unique_ptr<hailort::VDevice> vdevice = created ? created.release() : nullptr;
        (void)!::write(ready[1], &status, 1);
        // Blocks until the parent closes its end. The child closed its own copy of that end above;
        // otherwise the end of the pipe would never come.
        unsigned char unused;
        (void)!::read(release[0], &unused, 1);
        if (exit_without_release) {
            ::_exit(0);  // as a crash would: nothing released
        }
        // _exit runs no destructors, so the device has to be let go explicitly.
        vdevice.reset();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    unsigned char status = 0;
    // Waits until the child has tried to create its device. If the child dies first, read returns
    // 0, because the parent has closed its write end, and m_status stays HAILO_UNINITIALIZED.
    if (::read(ready[0], &status, 1) == 1) {
        m_status = static_cast<hailo_status>(status);
    }
    ::close(ready[0]);
}

void VDeviceHolder::release()
{
    if (m_child > 0) {
        ::close(m_release);
        ::waitpid(m_child, nullptr, 0);
        // Makes a second call, such as the one from the destructor, do nothing.
        m_child = -1;
    }
}

// The result points into ids_storage, which the caller must keep alive and unchanged while the
// parameters are in use.
hailo_vdevice_params_t service_params(std::vector<hailo_device_id_t> &ids_storage, const std::vector<std::string> &ids)
{
    hailo_vdevice_params_t params;
    EXPECT_EQ(hailo_init_vdevice_params(&params), HAILO_SUCCESS);
    // Zero-filled entries, with one byte less copied below, keep every identifier terminated; a
    // longer one is cut.
    ids_storage.assign(ids.size(), hailo_device_id_t{});
    for (size_t i = 0; i < ids.size(); ++i) {
        std::strncpy(ids_storage[i].id, ids[i].c_str(), HAILO_MAX_DEVICE_ID_LENGTH - 1);
    }
    params.device_count = static_cast<uint32_t>(ids.size());
    params.device_ids = ids_storage.data();
    params.multi_process_service = true;
    params.group_id = "SIM_TEST";
    return params;
}

Pipeline::Pipeline(const std::string &model_path, std::vector<std::string> device_ids, bool service)
{
    std::vector<hailo_device_id_t> ids;
    hailo_vdevice_params_t params = service_params(ids, device_ids);
    // Both fields change together: service_params() has chosen the service and its shared group.
    if (!service) {
        params.multi_process_service = false;
        params.group_id = HAILO_UNIQUE_VDEVICE_GROUP_ID;
    }
    auto created = hailort::VDevice::create(params);
    if (!created) {
        ADD_FAILURE() << "VDevice::create failed with " << created.status();
        return;
    }
    vdevice = created.release();
    auto loaded = vdevice->create_infer_model(model_path);
    if (!loaded) {
        ADD_FAILURE() << "create_infer_model failed with " << loaded.status();
        return;
    }
    model = loaded.release();
    auto configured_model = model->configure();
    if (!configured_model) {
        ADD_FAILURE() << "configure failed with " << configured_model.status();
        return;
    }
    configured = configured_model.release();
}

Frame::Frame(Pipeline &pipeline, uint32_t seed)
{
    auto created = pipeline.configured.create_bindings();
    if (!created) {
        ADD_FAILURE() << "create_bindings failed with " << created.status();
        return;
    }
    bindings = created.release();
    for (const auto &name : pipeline.model->get_input_names()) {
        std::vector<uint8_t> data(pipeline.model->input(name)->get_frame_size());
        for (size_t i = 0; i < data.size(); ++i) {
            // The same seed gives the same bytes. For seed 1 the first two are 187 and 192.
            data[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 13);
        }
        // Moving a vector keeps its heap block, so the views bound here stay valid as inputs
        // grows.
        inputs.push_back(std::move(data));
        EXPECT_EQ(bindings.input(name)->set_buffer(hailort::MemoryView(inputs.back().data(), inputs.back().size())),
                  HAILO_SUCCESS);
    }
    for (const auto &name : pipeline.model->get_output_names()) {
        // Prefilled with 0xEE, so bytes that inference leaves unwritten do not look like zero
        // results.
        outputs.emplace_back(pipeline.model->output(name)->get_frame_size(), uint8_t{0xEE});
        EXPECT_EQ(bindings.output(name)->set_buffer(hailort::MemoryView(outputs.back().data(), outputs.back().size())),
                  HAILO_SUCCESS);
    }
}

std::vector<hailort::MemoryView> Frame::input_views()
{
    std::vector<hailort::MemoryView> views;
    for (auto &input : inputs) {
        views.emplace_back(input.data(), input.size());
    }
    return views;
}

// Computes from the inputs and does not touch outputs, so it may be called before or after the
// run. A failure is recorded and gives an empty list.
std::vector<std::vector<uint8_t>> Frame::expected_outputs(const std::string &model_path)
{
    auto outputs_of_rule = hailort_sim::reference_outputs(model_path, input_views());
    EXPECT_TRUE(outputs_of_rule.has_value()) << outputs_of_rule.status();
    return outputs_of_rule ? outputs_of_rule.release() : std::vector<std::vector<uint8_t>>{};
}

}  // namespace sim_test
