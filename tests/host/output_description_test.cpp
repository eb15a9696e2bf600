// Descriptions of output tensors: the top classes of a classifier, dequantised and best first.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output_description.h"

namespace zm_host {
namespace {

// Runs describe_output on a small quantised tensor and checks the ranking it returns, then checks
// that the list stays empty when the caller rules out a classifier or the tensor does not look
// like a list of scores.
TEST(OutputDescription, ClassifierGetsTopClassesDequantisedBestFirst) {
    ZM::BasicTensor tensor;
    ZM::BasicTensor::quant_params_t quant;
    // Scale 0.5 and zero point 10, so the raw value 250 becomes (250 - 10) * 0.5 = 120.
    quant.scales = {{0.5, 10}};
    tensor.alloc(2, "fc", {1, 1, 1, 8}, ZM_UINT8, quant, nullptr);
    // The fifth place goes to index 6, whose 12 just beats the 11 at index 7.
    const unsigned char values[8] = {10, 30, 20, 30, 0, 250, 12, 11};
    std::memcpy(tensor.data, values, sizeof values);

    const OutputDescription d = describe_output(tensor, /*may_be_classifier=*/true, 5);
    EXPECT_EQ(d.id, 2);
    EXPECT_EQ(d.type, ZM_UINT8);
    ASSERT_EQ(d.top_classes.size(), 5u);
    const std::vector<size_t> expected_order = {5, 1, 3, 2, 6};  // the tie 1/3 by lower index
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.top_classes[i].class_index, expected_order[i]) << i;
    }
    EXPECT_DOUBLE_EQ(d.top_classes[0].score, (250 - 10) * 0.5);

    EXPECT_TRUE(describe_output(tensor, /*may_be_classifier=*/false).top_classes.empty());
    // The flag is true for these, so the tensor itself must rule them out, down to {1, 1} with its
    // single value.
    for (const std::vector<size_t>& not_scores :
         {std::vector<size_t>{1, 4, 4, 3}, {1, 4, 1}, {1, 1}}) {
        ZM::BasicTensor map;
        map.alloc(0, "map", not_scores, ZM_FLT, {}, nullptr);
        EXPECT_TRUE(describe_output(map, /*may_be_classifier=*/true).top_classes.empty())
            << not_scores.size();
    }
}

}  // namespace
}  // namespace zm_host
