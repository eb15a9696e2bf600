// `zm-host info`: what the plug-in reads of a model file with no device, as a table and as
// JSON, and what it does with files that are no model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "zm_host_process.h"

namespace {

using json = nlohmann::json;

const std::string kModels = ZM_EXAMPLE_MODELS;

class ModelInfo : public ::testing::Test {
protected:
    ProgramResult zm_host(const std::vector<std::string>& args) {
        return run_zm_host(args, {"HOME=" + m_home.path()});
    }
    zm_test::TempDir m_home;
    zm_test::TempDir m_files;
};

// Each bundled model: what its first input and last output look like to a host.
TEST_F(ModelInfo, DescribesEveryBundledModel) {
    struct Case {
        const char* model;
        const char* input_row;   // the table row of input 0, from its name on
        const char* output_row;  // of the last output
        json last_output;        // members of the last output in the JSON
    };
    const Case cases[] = {
        {"classifier.hmodel.json",
         "resnet_v1_50/input_layer1  UINT8  NHWC   224x224x3      scale 1, zero point 0  "
         "ZM_UINT8 [1, 224, 224, 3]",
         "resnet_v1_50/softmax1  FLOAT32  NC     1x1x1000       scale 1, zero point 0  "
         "ZM_FLT [1, 1, 1, 1000]",
         {{"shape", {{"height", 1}, {"width", 1}, {"features", 1000}}}}},
        {"detector.hmodel.json",
         "yolov5s/input_layer1  UINT8  NHWC   640x640x3      scale 0.00392157, zero point 0",
         "yolov5s/yolov5_nms_postprocess  FLOAT32  HAILO NMS  80 classes, 100 boxes per class",
         {{"nms", {{"classes", 80}, {"max_boxes_per_class", 100}, {"max_mask_bytes", 0}}},
          {"tensor", {{"type", "ZM_FLT"}, {"shape", {1, 40080}}}}}},
        {"float_nchw_in_uint16_out.hmodel.json",
         "depth_estimator/input_layer1  FLOAT32  NCHW   2x2x3          scale 1, zero point 0  "
         "ZM_FLT [1, 3, 2, 2]",
         "depth_estimator/depth  UINT16  NHWC   2x2x1          scale 0.25, zero point -3.7",
         {{"format", {{"type", "UINT16"}, {"order", "NHWC"}}}}},
        {"two_inputs_three_outputs.hmodel.json",
         "a     UINT8  NHWC   8x8x3",
         "z     UINT16   NCHW   2x3x4          scale 1, zero point 0        ZM_UINT16 [1, 2, 3, 4]",
         {{"name", "z"}}},
        // A file of several network groups: the first, as the runtime reads it without a name.
        {"two_network_groups.hmodel.json",
         "detector_front/input_layer1  UINT8",
         "detector_front/features  UINT8  NHWC   8x8x32",
         {{"network", "detector_front/detector_front"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string model = kModels + "/" + c.model;
        const ProgramResult table = zm_host({"info", model});
        ASSERT_EQ(table.exit_code, 0) << table.err;
        EXPECT_TRUE(contains(table.out, "Model: " + model + "\n\nInputs:\n")) << table.out;
        EXPECT_TRUE(contains(table.out, std::string("    0  ") + c.input_row)) << table.out;
        EXPECT_TRUE(contains(table.out, c.output_row)) << table.out;

        const ProgramResult as_json = zm_host({"info", model, "--json"});
        ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
        const json info = json::parse(as_json.out);
        const json& last = info["outputs"].back();
        for (const auto& [key, value] : c.last_output.items()) {
            EXPECT_EQ(last[key], value) << key << " in " << last.dump();
        }
    }
}

// A file that is no model: refused before the runtime sees it when it is no regular file
// (the runtime would wait on a FIFO for good), by the runtime's report otherwise.
TEST_F(ModelInfo, RefusesWhatIsNoModel) {
    const std::string fifo = m_files.path() + "model.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(m_files.path() + "empty.hef") << "";
    std::ofstream(m_files.path() + "garbage.hef")
        << std::string("HEF\0\1\2", 6) << std::string(40, '\0');
    struct Case {
        std::string model;
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {fifo, 1, "zm-host: model file " + fifo + " is not a regular file"},
        {"/dev/zero", 1, "zm-host: model file /dev/zero is not a regular file"},
        {m_files.path() + "empty.hef", 1,
         "status = HAILO_FILE_OPERATION_FAILURE."},  // shorter than a header
        {m_files.path() + "garbage.hef", 1, "status = HAILO_INVALID_HEF."},
        {kModels + "/faults/not_a_model.hmodel.json", 1,
         "HailoRT Runtime Agent: Failed to read model " + kModels +
             "/faults/not_a_model.hmodel.json, status = HAILO_INVALID_HEF."},
        {m_files.path(), 2, "File is actually a directory"},
        {m_files.path() + "missing.hef", 2, "File does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const ProgramResult r = zm_host({"info", c.model});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
