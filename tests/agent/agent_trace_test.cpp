// What the agent writes into its trace.

#include <string>

#include "agent_test_support.h"

namespace zm_agent_test {
namespace {

TEST(TraceOfConversion, SizeMismatchWarningNamesBothSizes) {
    hailo_vstream_info_t info{};
    info.format.type = HAILO_FORMAT_TYPE_UINT8;
    info.format.order = HAILO_FORMAT_ORDER_NHWC;
    info.shape = {2, 2, 4};
    // 2 x 2 x 4 one-byte elements make 16 expected bytes, while the view offers 32.
    unsigned char frame[32] = {};
    hailort::MemoryView view(frame, sizeof frame);
    std::string text;
    {
        // The capture has to be in place before the conversion runs, and finish() has to come
        // before the search, since it returns the completed text.
        CapturedTrace trace(1);
        ZM::to_zm_tensor(info, view, 0, "o");
        text = trace.finish();
    }
    EXPECT_NE(
        text.find("Warning: Expected data size does not match actual data size. Expected: 16, "
                  "Actual: 32"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace zm_agent_test
