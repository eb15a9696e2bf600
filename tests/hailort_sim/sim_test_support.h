#pragma once

#include "temp_dir.h"

#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>
#include <vector>

namespace sim_test {

std::string example(const std::string &relative_path);

// Starts and ends every test with the stand-in's state reset. The simulated service shares
// groups among all processes of the user; each test has a service directory of its own.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { hailort_sim::reset(); }
    void TearDown() override { hailort_sim::reset(); }

private:
    zm_test::TempDir m_service_dir;
    zm_test::ScopedEnv m_service_env{"HAILORT_SIM_RUNTIME_DIR", m_service_dir.path().c_str()};
};

// A model file with one UINT8 NHWC 4x4x3 input and one FLOAT32 NC 10 output.
class SmallModel {
public:
    explicit SmallModel(size_t queue_size = 4, unsigned device_time_us = 0, const std::string &faults = "{}");
    const std::string &path() const { return m_path; }

private:
    zm_test::TempDir m_dir;
    std::string m_path;
};

// Writes text to a fresh file in dir and returns its path.
std::string write_file(const zm_test::TempDir &dir, const std::string &name, const std::string &text);

// Virtual device (over the given devices; with the service, in group SIM_TEST, or without it
// alone), infer model and configured model.
struct Pipeline {
    explicit Pipeline(const std::string &model_path, std::vector<std::string> device_ids = {"0000:01:00.0"},
                      bool service = true);

    std::unique_ptr<hailort::VDevice> vdevice;
    std::shared_ptr<hailort::InferModel> model;
    hailort::ConfiguredInferModel configured;
};

// One frame's buffers, inputs filled from a seed, bound to fresh bindings.
struct Frame {
    Frame(Pipeline &pipeline, uint32_t seed);

    std::vector<hailort::MemoryView> input_views();
    std::vector<std::vector<uint8_t>> expected_outputs(const std::string &model_path);

    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<uint8_t>> outputs;
    hailort::ConfiguredInferModel::Bindings bindings;
};

// Runs `body` in a forked child and returns its exit code, or minus the number of the signal that
// ended it: -SIGALRM after `limit_seconds` (a hang).
int run_in_child(const std::function<int()> &body, unsigned limit_seconds = 20);

// A process of its own (forked) holds a virtual device over the devices given, in `group`, until
// release() or destruction; with exit_without_release it then ends as a crash would.
class VDeviceHolder {
public:
    VDeviceHolder(const std::vector<std::string> &ids, const char *group, bool service = true,
                  bool exit_without_release = false);
    ~VDeviceHolder() { release(); }
    VDeviceHolder(const VDeviceHolder &) = delete;
    VDeviceHolder &operator=(const VDeviceHolder &) = delete;

    bool created() const { return m_status == HAILO_SUCCESS; }
    hailo_status status() const { return m_status; }  // of its VDevice::create
    void release();

private:
    int m_release = -1;
    pid_t m_child = -1;
    hailo_status m_status = HAILO_UNINITIALIZED;
};

hailo_vdevice_params_t service_params(std::vector<hailo_device_id_t> &ids_storage,
                                      const std::vector<std::string> &ids);

}  // namespace sim_test
