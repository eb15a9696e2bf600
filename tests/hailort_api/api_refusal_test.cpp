// What the stand-in's asynchronous API refuses beyond what the client programs show: conversions
// it does not make, malformed planes, jobs the queue cannot hold, ambiguous unnamed streams.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace hailort;
using namespace std::chrono_literals;

namespace {

// ZM_SIM_EXAMPLES_DIR has to be defined by the build. It is wrapped in a std::string first so that
// the additions join text, because two raw character pointers cannot be added.
std::string model_path(const char* name) {
    return std::string(ZM_SIM_EXAMPLES_DIR) + "/models/" + name;
}

// The simulator's controls are free functions rather than members of a device, so what one test
// sets through them could reach the next. Resetting on both sides keeps the tests independent of
// their order.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { hailort_sim::reset(); }
    // The test body's locals are already destroyed when this runs, so the reset happens after the
    // body's devices, models and mappings are gone.
    void TearDown() override { hailort_sim::reset(); }
};

// One row of the table: ask changes the model's settings, and expected is the status of the
// configure() that follows, not of the setters.
struct ConfigureCase {
    const char* what;
    const char* model;
    std::function<void(InferModel&)> ask;
    hailo_status expected;
};

// ApiTest already derives from ::testing::Test, so only the parameter interface is mixed in. Using
// TestWithParam here would bring in a second Test base.
class ConfigureTest : public ApiTest, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigureTest, ConvertsOnlyWhatItSupports) {
    auto vdevice = VDevice::create().release();
    auto model = vdevice->create_infer_model(model_path(GetParam().model)).release();
    // The request has to come before configure(), because that is the call expected to judge the
    // batch size and the formats.
    GetParam().ask(*model);
    EXPECT_EQ(model->configure().status(), GetParam().expected) << GetParam().what;
}

// The batch rows separate two limits: 4 passes, 5 gives HAILO_INVALID_OPERATION and 64 gives
// HAILO_INVALID_ARGUMENT. The type rows accept quantising to UINT8 and dequantising to FLOAT32,
// but not UINT16 narrowed to UINT8. The last row shows only that configure() lets the order pair
// through; no frame is run here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureTest,
    ::testing::Values(
        ConfigureCase{"batch 1", "classifier.hmodel.json",
                      [](InferModel& m) { m.set_batch_size(1); }, HAILO_SUCCESS},
        ConfigureCase{"batch of the queue size", "classifier.hmodel.json",
                      [](InferModel& m) { m.set_batch_size(4); }, HAILO_SUCCESS},
        ConfigureCase{"batch above the queue size", "classifier.hmodel.json",
                      [](InferModel& m) { m.set_batch_size(5); }, HAILO_INVALID_OPERATION},
        ConfigureCase{"batch above 63", "classifier.hmodel.json",
                      [](InferModel& m) { m.set_batch_size(64); }, HAILO_INVALID_ARGUMENT},
        ConfigureCase{"own type", "classifier.hmodel.json",
                      [](InferModel& m) { m.input()->set_format_type(HAILO_FORMAT_TYPE_UINT8); },
                      HAILO_SUCCESS},
        ConfigureCase{"FLOAT32 input to UINT8, quantised", "classifier.hmodel.json",
                      [](InferModel& m) { m.input()->set_format_type(HAILO_FORMAT_TYPE_FLOAT32); },
                      HAILO_SUCCESS},
        ConfigureCase{"UINT16 input to UINT8, narrowing", "classifier.hmodel.json",
                      [](InferModel& m) { m.input()->set_format_type(HAILO_FORMAT_TYPE_UINT16); },
                      HAILO_INVALID_ARGUMENT},
        ConfigureCase{"UINT8 output from FLOAT32", "classifier.hmodel.json",
                      [](InferModel& m) { m.output()->set_format_type(HAILO_FORMAT_TYPE_UINT8); },
                      HAILO_INVALID_ARGUMENT},
        ConfigureCase{"FLOAT32 output from UINT16", "float_nchw_in_uint16_out.hmodel.json",
                      [](InferModel& m) { m.output()->set_format_type(HAILO_FORMAT_TYPE_FLOAT32); },
                      HAILO_SUCCESS},
        ConfigureCase{"UINT8 output from UINT16, narrowing", "float_nchw_in_uint16_out.hmodel.json",
                      [](InferModel& m) { m.output()->set_format_type(HAILO_FORMAT_TYPE_UINT8); },
                      HAILO_INVALID_ARGUMENT},
        ConfigureCase{"NMS output in UINT8", "detector.hmodel.json",
                      [](InferModel& m) { m.output()->set_format_type(HAILO_FORMAT_TYPE_UINT8); },
                      HAILO_INVALID_ARGUMENT},
        ConfigureCase{"NMS output in a dense order", "detector.hmodel.json",
                      [](InferModel& m) { m.output()->set_format_order(HAILO_FORMAT_ORDER_NHWC); },
                      HAILO_INVALID_ARGUMENT},
        ConfigureCase{"NMS output with byte masks", "detector.hmodel.json",
                      [](InferModel& m) {
                          // Only the order is changed and the type stays the model's own, so this
                          // row differs from the dense one above in nothing but the order asked
                          // for.
                          m.output()->set_format_order(HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK);
                      },
                      HAILO_SUCCESS},
        ConfigureCase{"an order pair that fails at the frame", "classifier.hmodel.json",
                      [](InferModel& m) { m.input()->set_format_order(HAILO_FORMAT_ORDER_NCHW); },
                      HAILO_SUCCESS}));

TEST_F(ApiTest, UnnamedStreamsOfAModelWithSeveralAreRefused) {
    auto vdevice = VDevice::create().release();
    auto model =
        vdevice->create_infer_model(model_path("two_inputs_three_outputs.hmodel.json")).release();
    EXPECT_EQ(model->input().status(), HAILO_INVALID_OPERATION);
    EXPECT_EQ(model->output().status(), HAILO_INVALID_OPERATION);
    auto configured = model->configure().release();
    // Being const, the bindings are read through the const overloads of input() and output(),
    // which must refuse an ambiguous stream just as the model does.
    const auto bindings = configured.create_bindings().release();
    EXPECT_EQ(bindings.input().status(), HAILO_INVALID_OPERATION);
    EXPECT_EQ(bindings.output().status(), HAILO_INVALID_OPERATION);
    // Default-constructed bindings belong to no model, and an unnamed lookup on them gives the
    // same status as an ambiguous one.
    EXPECT_EQ(ConfiguredInferModel::Bindings().input().status(), HAILO_INVALID_OPERATION);
}

TEST_F(ApiTest, MalformedPlanesAreRefusedAndAShortFrameFailsTheSubmission) {
    auto vdevice = VDevice::create().release();
    auto model = vdevice->create_infer_model(model_path("classifier.hmodel.json")).release();
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    std::vector<uint8_t> input(model->input()->get_frame_size());
    std::vector<uint8_t> output(model->output()->get_frame_size());
    // A usable output is set up front, and asserted, so that the refusal of run_async() at the end
    // cannot come from a missing output buffer.
    ASSERT_EQ(bindings.output()->set_buffer(MemoryView(output.data(), output.size())),
              HAILO_SUCCESS);

    // Value initialisation leaves number_of_planes at 0, which is the first malformed case. The
    // same structure is then changed step by step, so each check inherits what the earlier ones
    // set.
    hailo_pix_buffer_t pix{};
    pix.memory_type = HAILO_PIX_BUFFER_MEMORY_TYPE_USERPTR;
    EXPECT_EQ(bindings.input()->set_pix_buffer(pix), HAILO_INVALID_ARGUMENT) << "no planes";
    pix.number_of_planes = MAX_NUMBER_OF_PLANES + 1;
    EXPECT_EQ(bindings.input()->set_pix_buffer(pix), HAILO_INVALID_ARGUMENT) << "too many planes";
    pix.number_of_planes = 1;
    // The first field is the bytes used and the second the plane's size, so this plane claims a
    // whole frame inside a single byte.
    pix.planes[0] =
        hailo_pix_buffer_plane_t{static_cast<uint32_t>(input.size()), 1, {input.data()}};
    EXPECT_EQ(bindings.input()->set_pix_buffer(pix), HAILO_INVALID_ARGUMENT)
        << "more used than the plane holds";
    // The plane still has its impossible sizes, yet the expected status changes to
    // HAILO_NOT_SUPPORTED, so the memory type is judged before the sizes. On the output the same
    // buffer gives HAILO_INVALID_OPERATION instead.
    pix.memory_type = HAILO_PIX_BUFFER_MEMORY_TYPE_DMABUF;
    EXPECT_EQ(bindings.input()->set_pix_buffer(pix), HAILO_NOT_SUPPORTED);
    EXPECT_EQ(bindings.output()->set_pix_buffer(pix), HAILO_INVALID_OPERATION);

    pix.memory_type = HAILO_PIX_BUFFER_MEMORY_TYPE_USERPTR;
    // Used bytes and plane size are both one less than the frame, so the plane agrees with itself
    // and set_pix_buffer() accepts it. The mismatch with the stream's frame size comes out only in
    // run_async().
    const auto short_frame = static_cast<uint32_t>(input.size() - 1);
    pix.planes[0] = hailo_pix_buffer_plane_t{short_frame, short_frame, {input.data()}};
    ASSERT_EQ(bindings.input()->set_pix_buffer(pix), HAILO_SUCCESS);
    // The input now holds a pix buffer, so asking for a plain buffer finds none.
    EXPECT_EQ(bindings.input()->get_buffer().status(), HAILO_NOT_FOUND);
    EXPECT_EQ(configured.run_async(bindings).status(), HAILO_INVALID_OPERATION);
}

TEST_F(ApiTest, AJobTheQueueCannotHoldQueuesNothing) {
    // Holding starts before the model is configured, so the count checked below does not depend on
    // how fast frames would complete.
    hailort_sim::hold_frames(true);
    auto vdevice = VDevice::create().release();
    auto model = vdevice->create_infer_model(model_path("classifier.hmodel.json")).release();
    auto configured = model->configure().release();
    const size_t queue_size = configured.get_async_queue_size().value();
    std::vector<uint8_t> input(model->input()->get_frame_size());
    std::vector<uint8_t> output(model->output()->get_frame_size());
    auto bindings = configured.create_bindings().release();
    bindings.input()->set_buffer(MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(MemoryView(output.data(), output.size()));

    // The job is the same bindings repeated once more than the queue holds: with a queue of 4,
    // five frames.
    EXPECT_EQ(
        configured.run_async(std::vector<ConfiguredInferModel::Bindings>(queue_size + 1, bindings))
            .status(),
        HAILO_QUEUE_IS_FULL);
    // A count of 0 shows that the job is refused as a whole, rather than queued up to the limit
    // and then cut off.
    EXPECT_EQ(hailort_sim::observe().frames_submitted, 0u);
    // Holding ends while the configured model still exists, ahead of the destructors at the end of
    // the scope.
    hailort_sim::hold_frames(false);
}

TEST_F(ApiTest, AnAddressIsMappedOnceADirection) {
    auto vdevice = VDevice::create().release();
    std::vector<uint8_t> buffer(64);
    // The mapping lasts as long as this variable, so the checks below run against an address that
    // is already mapped towards the device.
    auto first = DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                         HAILO_DMA_BUFFER_DIRECTION_H2D);
    ASSERT_TRUE(first);
    EXPECT_EQ(DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                      HAILO_DMA_BUFFER_DIRECTION_H2D)
                  .status(),
              HAILO_DMA_MAPPING_ALREADY_EXISTS);
    // The direction is part of what makes a mapping distinct: the same address and size are
    // accepted for D2H while the H2D mapping is alive. This temporary mapping ends with the
    // statement.
    EXPECT_TRUE(DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                        HAILO_DMA_BUFFER_DIRECTION_D2H));
    EXPECT_EQ(
        DmaMappedBuffer::create(*vdevice, nullptr, 1, HAILO_DMA_BUFFER_DIRECTION_H2D).status(),
        HAILO_INVALID_ARGUMENT);
    // The new mapping is created before the assignment drops the old one, so it needs another
    // address, here one byte further on. Afterwards the start of the buffer is free again, and
    // mapping it succeeds although the ranges overlap, so it is the address that counts.
    first = DmaMappedBuffer::create(*vdevice, buffer.data() + 1, 1, HAILO_DMA_BUFFER_DIRECTION_H2D);
    EXPECT_TRUE(DmaMappedBuffer::create(*vdevice, buffer.data(), buffer.size(),
                                        HAILO_DMA_BUFFER_DIRECTION_H2D))
        << "destroying a mapping unmaps it";
}

}  // namespace
