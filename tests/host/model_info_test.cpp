// What zm-host takes from the plug-in's description of a compiled model: the inputs `run` feeds
// it and the NMS outputs it does not rank as classes, and how `info` shows a stream.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "host_error.h"
#include "model_info.h"

namespace zm_host {
namespace {

using nlohmann::json;

// Two inputs, one of a format the agent serves no tensor for; a dense output and an NMS one.
const json kInfo = json::parse(R"({
  "inputs": [
    {"name": "net/in", "network": "net/net", "format": {"type": "UINT8", "order": "NHWC"},
     "shape": {"height": 4, "width": 5, "features": 3},
     "quantisation": {"scale": 0.5, "zero_point": 2.0, "limits": [0, 1]},
     "tensor": {"type": "ZM_UINT8", "shape": [1, 4, 5, 3]}},
    {"name": "net/yuv", "network": "net/net", "format": {"type": "UINT8", "order": "NV12"},
     "shape": {"height": 4, "width": 4, "features": 1},
     "quantisation": {"scale": 1, "zero_point": 0, "limits": [0, 0]}, "tensor": null}],
  "outputs": [
    {"name": "net/scores", "network": "net/net", "format": {"type": "FLOAT32", "order": "NC"},
     "shape": {"height": 1, "width": 1, "features": 10},
     "quantisation": {"scale": 1, "zero_point": 0, "limits": [0, 0]},
     "tensor": {"type": "ZM_FLT", "shape": [1, 1, 1, 10]}},
    {"name": "net/boxes", "network": "net/net", "format": {"type": "FLOAT32", "order": "HAILO NMS WITH BYTE MASK"},
     "nms": {"classes": 2, "max_boxes_per_class": 3, "max_mask_bytes": 64},
     "quantisation": {"scale": 1, "zero_point": 0, "limits": [0, 0]},
     "tensor": {"type": "ZM_FLT", "shape": [1, 32]}}]})");

TEST(ModelInfo, RunTakesTheInputsAndTheNmsOutputsFromTheDescription) {
    const ModelDescription model = described_model(kInfo);
    ASSERT_EQ(model.inputs.size(), 2u);
    EXPECT_EQ(model.inputs[0].name, "net/in");
    EXPECT_EQ(model.inputs[0].type, ZM_UINT8);
    EXPECT_EQ(model.inputs[0].shape, (std::vector<size_t>{1, 4, 5, 3}));
    // No tensor: run then asks for --input-type and --input-shape rather than guessing.
    EXPECT_EQ(model.inputs[1].type, ZM_UNDEFINED);
    EXPECT_TRUE(model.inputs[1].shape.empty());
    ASSERT_EQ(model.outputs.size(), 2u);
    EXPECT_FALSE(model.outputs[0].nms);
    EXPECT_TRUE(model.outputs[1].nms);
}

TEST(ModelInfo, TheTableShowsShapeOrNmsSettingsAndTheTensor) {
    const std::string text = model_info_text("m.hef", kInfo);
    for (const char* part :
         {"Model: m.hef\n\nInputs:\n",
          "    0  net/in   UINT8  NHWC   4x5x3          scale 0.5, zero point 2  ZM_UINT8 [1, 4, "
          "5, 3]\n",
          "none (format not served)", "\nOutputs:\n",
          "2 classes, 3 boxes per class, masks up to 64 bytes", "ZM_FLT [1, 32]"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
}

}  // namespace
}  // namespace zm_host
