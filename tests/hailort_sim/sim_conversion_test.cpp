// Host-side conversions: what configure() takes, the bytes the device gets from a host's frame in
// another type or order, the host's frame from the device's, and frames of pairs that fail.
#include "sim_test_support.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;

// Checks the conversion between the host's frame format and the one in the model file. For inputs,
// the output is a digest of the bytes the device read, so it is compared with the reference for
// device bytes worked out by hand; for outputs, the device's reference frame is compared with the
// host's frame element by element. Each parameterised test writes a small model file, asks for a
// host format and sends a frame, with its cases in a table below it. Separate tests cover the
// rounding mode, frame sizes and NMS with byte masks.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Gives the floats' bytes in the machine's own order, four per value. memcpy does this without the
// aliasing trouble of casting the pointer.
std::vector<uint8_t> bytes_of(const std::vector<float> &values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The same for 16-bit values, two bytes each: on a little-endian machine 258 becomes 2, 1.
std::vector<uint8_t> bytes_of(const std::vector<uint16_t> &values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Cases fill this by position, so the order matters: {2, 3, 1} is two rows of three pixels with
// one feature.
struct Shape {
    uint32_t height, width, features;
};

// A model of one input and one NC output; the input's digest decides the output.
std::string one_input_model(const zm_test::TempDir &dir, const char *type, const char *order, Shape shape,
                            const char *quant = R"({"qp_zp": 0, "qp_scale": 1})")
{
    // quant goes into the JSON as it is, so it must be a complete object. The file name is fixed,
    // so a test that needs two such models needs two directories. The output has 64 one-byte
    // features whatever the input, which keeps the digest the same size in all cases.
    return write_file(dir, "m.hmodel.json",
                      std::string(R"({"format": "hailort-sim-model", "version": 1, "network_group": "m",
        "inputs": [{"name": "in", "format": {"type": ")") +
                          type + R"(", "order": ")" + order + R"("}, "shape": {"height": )" +
                          std::to_string(shape.height) + R"(, "width": )" + std::to_string(shape.width) +
                          R"(, "features": )" + std::to_string(shape.features) + R"(}, "quant_info": )" + quant +
                          R"(}],
        "outputs": [{"name": "out", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 64}}]})");
}

// A model of one input and one output of the given format.
std::string one_output_model(const zm_test::TempDir &dir, const char *type, const char *order, Shape shape,
                             const char *quant = R"({"qp_zp": 0, "qp_scale": 1})")
{
    // The input is fixed at 16 one-byte features, so a test using this model has to send exactly
    // 16 bytes, whatever output format it asks for.
    return write_file(dir, "m.hmodel.json",
                      std::string(R"({"format": "hailort-sim-model", "version": 1, "network_group": "m",
        "inputs": [{"name": "in", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 16}}],
        "outputs": [{"name": "out", "format": {"type": ")") +
                          type + R"(", "order": ")" + order + R"("}, "shape": {"height": )" +
                          std::to_string(shape.height) + R"(, "width": )" + std::to_string(shape.width) +
                          R"(, "features": )" + std::to_string(shape.features) + R"(}, "quant_info": )" + quant +
                          "}]}");
}

struct Served {
    // Starts at a value that no expected result uses, so a frame that never reported cannot pass
    // for a successful one.
    hailo_status callback_status = HAILO_UNINITIALIZED;
    std::vector<uint8_t> output;
};

// One frame of `model` with the host formats `ask` sets, the input bytes given.
Served serve(const std::string &model_path, const std::function<void(hailort::InferModel &)> &ask,
             std::vector<uint8_t> input)
{
    auto vdevice = hailort::VDevice::create().release();
    auto model = vdevice->create_infer_model(model_path).release();
    // The formats must be set before configure() and before the frame sizes are read: asking for
    // FLOAT32 on a one-byte stream makes its frame four times as large.
    ask(*model);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    Served served;
    served.output.resize(model->output()->get_frame_size());
    // EXPECT rather than ASSERT, since ASSERT macros return without a value and cannot be used in
    // a function that returns one. A wrong size is recorded as a failure and the frame is still
    // sent.
    EXPECT_EQ(input.size(), model->input()->get_frame_size());
    bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(hailort::MemoryView(served.output.data(), served.output.size()));
    std::promise<hailo_status> done;
    auto job = configured.run_async(bindings, [&](const hailort::AsyncInferCompletionInfo &info) {
        done.set_value(info.status);
    });
    EXPECT_EQ(job.status(), HAILO_SUCCESS);
    // Blocks until the callback has stored the status. Until then the promise, the input and the
    // output, all local to this call, are in use by the frame.
    served.callback_status = done.get_future().get();
    job->wait(1s);
    return served;
}

// A stream as the model describes it, and the host's format asked for.
struct Formats {
    const char *what;
    // The device's side is spelled as in the model file, as strings; the host's side uses the
    // API's enumerators.
    const char *device_type;
    const char *device_order;
    Shape shape;
    const char *quant;
    hailo_format_type_t host_type;
    hailo_format_order_t host_order;
};

// One frame with the host format of `formats` asked for on the input, or on the output.
Served serve_in(const std::string &model_path, const Formats &formats, bool on_input, std::vector<uint8_t> input)
{
    return serve(
        model_path,
        [&](hailort::InferModel &model) {
            // Only the chosen stream gets a host format; the other keeps its default, so a case
            // tests one conversion at a time. AUTO for the type or the order leaves that part as
            // the device has it.
            auto stream = on_input ? model.input() : model.output();
            stream->set_format_type(formats.host_type);
            stream->set_format_order(formats.host_order);
        },
        std::move(input));
}

// Both frames are raw bytes, so cases with floats or 16-bit values build them with bytes_of().
struct InputCase {
    Formats formats;
    std::vector<uint8_t> host;    // the host's frame
    std::vector<uint8_t> device;  // what the device must read, worked out by hand
};

class InputConversionTest : public SimTest, public ::testing::WithParamInterface<InputCase> {};

// The output is a digest of the bytes the device read: equal to the reference outputs of the
// bytes worked out by hand only when the conversion gave exactly those.
TEST_P(InputConversionTest, TheDeviceReadsTheConvertedFrame)
{
    const InputCase &c = GetParam();
    const Formats &f = c.formats;
    zm_test::TempDir dir;
    const std::string path = one_input_model(dir, f.device_type, f.device_order, f.shape, f.quant);
    const Served served = serve_in(path, f, /*on_input=*/true, c.host);
    ASSERT_EQ(served.callback_status, HAILO_SUCCESS);
    // The parameter is const, while MemoryView takes a pointer to writable memory, hence the copy.
    std::vector<uint8_t> device = c.device;
    auto expected = hailort_sim::reference_outputs(path, {hailort::MemoryView(device.data(), device.size())});
    ASSERT_TRUE(expected) << "the hand-worked device frame has the device's frame size";
    EXPECT_EQ(served.output, expected->front());
}

// Limits [-1, 100], zero point 2, scale 0.5: clip, then x / 0.5 + 2, rounded half to even.
constexpr const char *scaled = R"({"qp_zp": 2, "qp_scale": 0.5, "limvals_min": -1, "limvals_max": 100})";
// Both limits are 0 here, which means that no limits apply: 253.5 still gives 254 below instead of
// being clipped to 0, and only the range of the type bounds the result.
constexpr const char *identity = R"({"qp_zp": 0, "qp_scale": 1, "limvals_min": 0, "limvals_max": 0})";

// In the first case 0.25 becomes 0.25 / 0.5 + 2 = 2.5 and rounds to 2, 0.75 becomes 3.5 and rounds
// to 4, 200 is clipped to 100 and gives 202, -5 is clipped to -1 and gives 0, and NaN gives 0. In
// NHCW each row holds all values of feature 0, then those of feature 1, so the NHWC row 0 to 5
// turns into 0, 2, 4, 1, 3, 5. RGB4 rows are padded to a multiple of four bytes: 99 marks padding,
// which must not reach the device.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputConversionTest,
    ::testing::Values(
        InputCase{{"quantised to UINT8: rounding half to even, clipping to the limits, NaN",
                  "UINT8", "NHWC", {1, 1, 10}, scaled, HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_AUTO},
                  bytes_of(std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f, -5.0f, 200.0f, infinity, -infinity, nan_value, 49.9f}),
                  {2, 2, 4, 4, 0, 202, 202, 0, 0, 102}},
        InputCase{{"identity quantisation to UINT8 rounds and saturates at the type's limits, limits unused",
                  "UINT8", "NHWC", {1, 1, 10}, identity, HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_AUTO},
                  bytes_of(std::vector<float>{0.5f, 1.5f, 2.5f, 253.5f, 254.5f, 254.6f, 255.5f, 1e30f, -0.6f, nan_value}),
                  {0, 2, 2, 254, 254, 255, 255, 255, 0, 0}},
        InputCase{{"quantised to UINT16, saturating at 65535", "UINT16", "NHWC", {1, 1, 5}, identity,
                  HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_AUTO},
                  bytes_of(std::vector<float>{65534.5f, 65533.5f, 65535.4f, 70000.0f, -infinity}),
                  bytes_of(std::vector<uint16_t>{65534, 65534, 65535, 65535, 0})},
        InputCase{{"UINT8 cast to UINT16", "UINT16", "NHWC", {1, 1, 3}, identity, HAILO_FORMAT_TYPE_UINT8,
                  HAILO_FORMAT_ORDER_AUTO}, {0, 1, 255}, bytes_of(std::vector<uint16_t>{0, 1, 255})},
        InputCase{{"NHWC to NHCW", "UINT8", "NHCW", {2, 3, 2}, identity, HAILO_FORMAT_TYPE_AUTO,
                  HAILO_FORMAT_ORDER_NHWC}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  {0, 2, 4, 1, 3, 5, 6, 8, 10, 7, 9, 11}},
        InputCase{{"NCHW to NHCW", "UINT8", "NHCW", {2, 3, 2}, identity, HAILO_FORMAT_TYPE_AUTO,
                  HAILO_FORMAT_ORDER_NCHW}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                  {0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}},
        InputCase{{"RGB4 rows lose their padding", "UINT8", "NHWC", {2, 3, 1}, identity, HAILO_FORMAT_TYPE_AUTO,
                  HAILO_FORMAT_ORDER_RGB4}, {0, 1, 2, 99, 3, 4, 5, 99}, {0, 1, 2, 3, 4, 5}},
        InputCase{{"RGB4 to NHCW", "UINT8", "NHCW", {1, 2, 3}, identity, HAILO_FORMAT_TYPE_AUTO,
                  HAILO_FORMAT_ORDER_RGB4}, {0, 1, 2, 3, 4, 5, 99, 99}, {0, 3, 1, 4, 2, 5}},
        InputCase{{"FLOAT32 NHWC quantised into UINT8 NHCW in one pass", "UINT8", "NHCW", {1, 2, 2}, identity,
                  HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_NHWC},
                  bytes_of(std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}), {0, 2, 2, 4}},
        InputCase{{"NHWC to FCR, which the simulated device keeps as NHWC", "UINT8", "FCR", {1, 2, 2}, identity,
                  HAILO_FORMAT_TYPE_AUTO, HAILO_FORMAT_ORDER_NHWC}, {1, 2, 3, 4}, {1, 2, 3, 4}}));

// The device's frame comes from a digest and cannot be written down in advance, so a case holds a
// predicate over both frames instead of expected bytes.
struct OutputCase {
    Formats formats;
    // The host's element at position i, read from the device's frame.
    std::function<bool(const std::vector<uint8_t> &device, const std::vector<uint8_t> &host)> check;
};

class OutputConversionTest : public SimTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputConversionTest, TheHostGetsTheConvertedFrame)
{
    const OutputCase &c = GetParam();
    const Formats &f = c.formats;
    zm_test::TempDir dir;
    const std::string path = one_output_model(dir, f.device_type, f.device_order, f.shape, f.quant);
    // 16 bytes to match the input that one_output_model() declares. Their value does not matter,
    // as long as the reference below is computed from the same ones.
    std::vector<uint8_t> input(16, 7);
    const Served served = serve_in(path, f, /*on_input=*/false, input);
    ASSERT_EQ(served.callback_status, HAILO_SUCCESS);
    // Gives the frame in the device's own format, before any host conversion, for the check to
    // convert by itself.
    auto device = hailort_sim::reference_outputs(path, {hailort::MemoryView(input.data(), input.size())});
    ASSERT_TRUE(device);
    EXPECT_TRUE(c.check(device->front(), served.output)) << f.what;
}

// i counts elements, not bytes: i = 2 reads bytes 8 to 11. memcpy is used because a byte vector
// holds no float objects to point at.
float float_at(const std::vector<uint8_t> &bytes, size_t i)
{
    float value;
    std::memcpy(&value, bytes.data() + 4 * i, 4);
    return value;
}

// Reads element i of a 16-bit frame, so i = 2 takes bytes 4 and 5.
uint16_t u16_at(const std::vector<uint8_t> &bytes, size_t i)
{
    uint16_t value;
    std::memcpy(&value, bytes.data() + 2 * i, 2);
    return value;
}

// The lambdas redo each conversion independently of the runtime, with the loop bounds written out
// from the case's shape; a change to a shape must be carried into its lambda. Exact float
// comparison works because the zero points and scales used here are exact in binary and the values
// are small enough for float to hold the results without rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputConversionTest,
    ::testing::Values(
        OutputCase{{"UINT16 dequantised: (q + 3.75) x 0.25", "UINT16", "NHWC", {2, 2, 3},
                   R"({"qp_zp": -3.75, "qp_scale": 0.25})", HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_AUTO},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) {
                       for (size_t i = 0; i < 12; ++i) {
                           // Dequantising is (q - zero point) * scale, and subtracting -3.75 adds
                           // 3.75: q = 1 gives 4.75 * 0.25 = 1.1875.
                           if (float_at(h, i) != (static_cast<float>(u16_at(d, i)) + 3.75f) * 0.25f) {
                               return false;
                           }
                       }
                       // 12 elements of four bytes: the host's frame has grown from the device's
                       // 24 bytes.
                       return h.size() == 48;
                   }},
        OutputCase{{"NHW is cast, not dequantised", "UINT8", "NHW", {2, 3, 1}, R"({"qp_zp": 10, "qp_scale": 2})",
                   HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_AUTO},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) {
                       for (size_t i = 0; i < 6; ++i) {
                           // The zero point of 10 and scale of 2 make the difference visible: a
                           // device value of 12 must arrive as 12, where dequantising would give
                           // 4.
                           if (float_at(h, i) != static_cast<float>(d[i])) {
                               return false;
                           }
                       }
                       return true;
                   }},
        OutputCase{{"UINT8 cast to UINT16", "UINT8", "NC", {1, 1, 9}, identity, HAILO_FORMAT_TYPE_UINT16,
                   HAILO_FORMAT_ORDER_AUTO},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) {
                       for (size_t i = 0; i < 9; ++i) {
                           if (u16_at(h, i) != d[i]) {
                               return false;
                           }
                       }
                       return true;
                   }},
        OutputCase{{"NHCW to NHWC", "UINT8", "NHCW", {2, 3, 4}, identity, HAILO_FORMAT_TYPE_AUTO,
                   HAILO_FORMAT_ORDER_NHWC},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) {
                       // A device row holds four runs of three values, one run per feature. For y
                       // = 0, x = 1, c = 2 the host's index is (0 * 3 + 1) * 4 + 2 = 6 and the
                       // device's (0 * 4 + 2) * 3 + 1 = 7.
                       for (size_t y = 0; y < 2; ++y)
                           for (size_t x = 0; x < 3; ++x)
                               for (size_t c = 0; c < 4; ++c)
                                   if (h[(y * 3 + x) * 4 + c] != d[(y * 4 + c) * 3 + x]) {
                                       return false;
                                   }
                       return true;
                   }},
        OutputCase{{"NHCW to NCHW, dequantised on the way", "UINT8", "NHCW", {2, 3, 4}, R"({"qp_zp": 1, "qp_scale": 3})",
                   HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_NCHW},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) {
                       // Here the host has whole planes, one per feature: y = 1, x = 0, c = 2 is
                       // element (2 * 2 + 1) * 3 + 0 = 15 for the host and byte (1 * 4 + 2) * 3 +
                       // 0 = 18 for the device. A device value of 5 there becomes (5 - 1) * 3 =
                       // 12.
                       for (size_t y = 0; y < 2; ++y)
                           for (size_t x = 0; x < 3; ++x)
                               for (size_t c = 0; c < 4; ++c)
                                   if (float_at(h, (c * 2 + y) * 3 + x) !=
                                       (static_cast<float>(d[(y * 4 + c) * 3 + x]) - 1.0f) * 3.0f) {
                                       return false;
                                   }
                       return true;
                   }},
        OutputCase{{"NHW to NCHW with one feature moves nothing", "UINT8", "NHW", {2, 3, 1}, identity,
                   HAILO_FORMAT_TYPE_AUTO, HAILO_FORMAT_ORDER_NCHW},
                   [](const std::vector<uint8_t> &d, const std::vector<uint8_t> &h) { return d == h; }}));

struct FailingPair {
    const char *what;
    // Selects the side: true asks for the host order on the input, false on the output, and the
    // model file is built to match.
    bool input;
    const char *order;  // the device's
    Shape shape;
    hailo_format_order_t host_order;
    // Expected twice: from the callback of the first frame, and from the submission that follows
    // it.
    hailo_status frame_status;
};

class FailingPairTest : public SimTest, public ::testing::WithParamInterface<FailingPair> {};

// As the runtime does: the model configures, the submission succeeds, the frame fails with the
// status and shuts the model down.
TEST_P(FailingPairTest, ConfiguresAndFailsAtTheFrame)
{
    const FailingPair &c = GetParam();
    zm_test::TempDir dir;
    const std::string path = c.input ? one_input_model(dir, "UINT8", c.order, c.shape)
                                     : one_output_model(dir, "UINT8", c.order, c.shape);
    auto vdevice = hailort::VDevice::create().release();
    auto model = vdevice->create_infer_model(path).release();
    (c.input ? model->input() : model->output())->set_format_order(c.host_order);
    // Kept as an Expected instead of released, because that configure() accepts the pair is itself
    // part of the test.
    auto configured = model->configure();
    ASSERT_TRUE(configured) << c.what;
    auto bindings = configured->create_bindings().release();
    // Sized after the host order was set, so the buffers fit and the frame's failure comes from
    // the pair of orders, not from a size.
    std::vector<uint8_t> input(model->input()->get_frame_size());
    std::vector<uint8_t> output(model->output()->get_frame_size());
    bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
    std::promise<hailo_status> done;
    auto job = configured->run_async(bindings, [&](const hailort::AsyncInferCompletionInfo &info) {
        done.set_value(info.status);
    });
    ASSERT_TRUE(job) << c.what;
    EXPECT_EQ(done.get_future().get(), c.frame_status) << c.what;
    // The job ended, so wait() succeeds although its frame failed; the failure shows only in the
    // callback.
    EXPECT_EQ(job->wait(1s), HAILO_SUCCESS);
    // This time the error comes from run_async itself: with the model shut down, no new frame is
    // taken.
    EXPECT_EQ(configured->run_async(bindings).status(), c.frame_status) << "the model is shut down";
}

// These sit next to pairs that work above: an NCHW input converts to NHCW but not to NHWC, and an
// NHW output goes to NCHW with one feature but not with two. The last case has a status of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingPairTest,
    ::testing::Values(FailingPair{"input NCHW to NHWC", true, "NHWC", {2, 2, 3}, HAILO_FORMAT_ORDER_NCHW,
                                  HAILO_INVALID_OPERATION},
                      FailingPair{"input NHCW to NHWC", true, "NHWC", {2, 2, 3}, HAILO_FORMAT_ORDER_NHCW,
                                  HAILO_INVALID_OPERATION},
                      FailingPair{"output NHWC to NCHW", false, "NHWC", {2, 2, 3}, HAILO_FORMAT_ORDER_NCHW,
                                  HAILO_INVALID_OPERATION},
                      FailingPair{"output NHW to NCHW with two features", false, "NHW", {2, 2, 2},
                                  HAILO_FORMAT_ORDER_NCHW, HAILO_INVALID_ARGUMENT}));

// Callbacks run on the device's thread: one that changes the rounding mode there must not change
// how later frames are quantised.
TEST_F(SimTest, QuantisingRoundsToNearestWhateverACallbackLeftBehind)
{
    zm_test::TempDir dir;
    const std::string path = one_input_model(dir, "UINT8", "NHWC", {1, 1, 4}, identity);
    auto vdevice = hailort::VDevice::create().release();
    auto model = vdevice->create_infer_model(path).release();
    model->input()->set_format_type(HAILO_FORMAT_TYPE_FLOAT32);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    // The values tell the modes apart: to nearest they give 0, 2, 2, 2, while rounding upward
    // would give 1, 2, 3, 3.
    std::vector<uint8_t> input = bytes_of(std::vector<float>{0.5f, 1.5f, 2.2f, 2.5f});
    std::vector<uint8_t> output(model->output()->get_frame_size());
    bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
    // The first frame is there only to leave the changed mode on the thread that runs its
    // callback.
    auto first = configured.run_async(bindings, [](const hailort::AsyncInferCompletionInfo &) {
        std::fesetround(FE_UPWARD);
    });
    ASSERT_TRUE(first);
    // The first frame must have ended before the second is submitted, or the second could be
    // quantised before the mode was changed.
    ASSERT_EQ(first->wait(1s), HAILO_SUCCESS);
    auto second = configured.run_async(bindings, [](const hailort::AsyncInferCompletionInfo &) {
        std::fesetround(FE_TONEAREST);  // as the other tests expect the device's thread
    });
    ASSERT_TRUE(second);
    ASSERT_EQ(second->wait(1s), HAILO_SUCCESS);
    std::vector<uint8_t> device{0, 2, 2, 2};
    auto expected = hailort_sim::reference_outputs(path, {hailort::MemoryView(device.data(), device.size())});
    ASSERT_TRUE(expected);
    // Both frames wrote to this buffer, so it now holds the digest of the second one, which is the
    // frame under test.
    EXPECT_EQ(output, expected->front());
}

TEST_F(SimTest, FramesAreSizedByTheHostFormatAndFlagsAreNone)
{
    auto vdevice = hailort::VDevice::create().release();
    auto model = vdevice->create_infer_model(example("models/classifier.hmodel.json")).release();
    EXPECT_EQ(model->input()->format().flags, HAILO_FORMAT_FLAGS_NONE) << "QUANTIZED is never reported";
    EXPECT_EQ(model->hef().get_input_vstream_infos()->front().format.flags, HAILO_FORMAT_FLAGS_NONE);
    // Read before the host type changes, as it serves both as the base for the factor of four and
    // as the wrong buffer size below.
    const size_t device_size = model->input()->get_frame_size();
    model->input()->set_format_type(HAILO_FORMAT_TYPE_FLOAT32);
    EXPECT_EQ(model->input()->get_frame_size(), 4 * device_size);
    EXPECT_EQ(model->input()->format().type, HAILO_FORMAT_TYPE_FLOAT32);
    auto configured = model->configure().release();
    auto bindings = configured.create_bindings().release();
    std::vector<uint8_t> input(device_size);  // the device's size, not the host format's
    std::vector<uint8_t> output(model->output()->get_frame_size());
    bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
    bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
    // A buffer of the wrong size is refused at the submission, unlike the failing pairs above,
    // which are accepted and fail at the frame.
    EXPECT_EQ(configured.run_async(bindings).status(), HAILO_INVALID_OPERATION);
}

TEST_F(SimTest, AnNmsOutputWithByteMasksGetsTheByClassLayoutInItsLargerFrame)
{
    const std::string path = example("models/detector.hmodel.json");
    const Served served = serve(
        path,
        [](hailort::InferModel &model) {
            // Changing the order asks for a different layout than the model file's, so the host's
            // frame size differs from the device's; serve() reads it only after these settings.
            model.output()->set_format_order(HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK);
            model.output()->set_nms_score_threshold(0.5f);
            model.output()->set_nms_iou_threshold(0.5f);
            model.output()->set_nms_max_proposals_per_class(3);
            model.output()->set_nms_max_accumulated_mask_size(0);
        },
        std::vector<uint8_t>(640 * 640 * 3, 1));
    ASSERT_EQ(served.callback_status, HAILO_SUCCESS);
    // Must equal the input passed to serve() above, since the reference output depends on the
    // input bytes.
    std::vector<uint8_t> input(640 * 640 * 3, 1);
    auto device = hailort_sim::reference_outputs(path, {hailort::MemoryView(input.data(), input.size())});
    ASSERT_TRUE(device);
    // Must come before the comparison: std::equal is given only the start of the second range, so
    // a shorter served.output would be read past its end.
    ASSERT_GT(served.output.size(), device->front().size());
    // The device's whole frame has to appear at the start of the host's; the bytes after it are
    // not checked.
    EXPECT_TRUE(std::equal(device->front().begin(), device->front().end(), served.output.begin()));
}

}  // namespace
