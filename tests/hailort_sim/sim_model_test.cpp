// Model description files, stream descriptions, the header helpers and the faults of every
// model operation.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace sim_test;
using hailort::HailoRTCommon;
using hailort_sim::Operation;
using ::testing::HasSubstr;

// The fixture of tests that need a virtual device and no configured model: each test picks the
// file and calls create_infer_model itself, so that a refusal comes back as a status it can
// compare.
class ModelTest : public SimTest {
protected:
    // The vector passed to service_params has to live until create returns, which is why it is a
    // named local. It ends with this function, so the device handed back must not depend on it
    // afterwards.
    std::unique_ptr<hailort::VDevice> make_vdevice()
    {
        std::vector<hailo_device_id_t> ids;
        return hailort::VDevice::create(service_params(ids, {"0000:01:00.0"})).release();
    }
};

// One path that cannot be read as a model. The path is made by a function and not stored, because
// most cases need a file in a directory that exists only while the case runs.
struct UnreadableModel {
    const char *what;
    std::function<std::string(const zm_test::TempDir &)> make;  // gives the path
    hailo_status expected;
};

// As the runtime reads a model file: what cannot be opened, what is not a regular file or is
// shorter than a model file's header, and the rest that is not a model, apart. The same from
// Hef::create and create_infer_model.
TEST_F(ModelTest, UnreadableFilesGiveTheRuntimesStatuses)
{
    // The statuses fall into steps: open, then kind and length, then content. 27 and 28 bytes of
    // the same character stand on either side of the length limit: 27 is a file operation failure,
    // 28 is long enough to be looked at and is refused as no model. The foreign file has 4 + 60 =
    // 64 bytes, so it too gets past the length check; its zeros come from a counted string because
    // a plain literal would end at the first one.
    const UnreadableModel cases[] = {
        {"missing", [](const zm_test::TempDir &) { return std::string("/nonexistent/model.hmodel.json"); },
         HAILO_OPEN_FILE_FAILURE},
        {"a directory", [](const zm_test::TempDir &dir) { return dir.path(); }, HAILO_FILE_OPERATION_FAILURE},
        {"a FIFO, never waited on",
         [](const zm_test::TempDir &dir) {
             // Nothing ever writes to this FIFO. A blocking open for reading would wait for a
             // writer without end, so a reader that opened it that way would hang the test instead
             // of failing it.
             const std::string path = dir.path() + "/fifo";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         HAILO_FILE_OPERATION_FAILURE},
        {"empty", [](const zm_test::TempDir &dir) { return write_file(dir, "empty", ""); }, HAILO_FILE_OPERATION_FAILURE},
        {"27 bytes", [](const zm_test::TempDir &dir) { return write_file(dir, "short", std::string(27, '{')); },
         HAILO_FILE_OPERATION_FAILURE},
        {"28 bytes", [](const zm_test::TempDir &dir) { return write_file(dir, "header", std::string(28, '{')); },
         HAILO_INVALID_HEF},
        {"a foreign binary file",
         [](const zm_test::TempDir &dir) { return write_file(dir, "foreign", std::string("\x01HEF") + std::string(60, '\0')); },
         HAILO_INVALID_HEF},
    };
    auto vdevice = make_vdevice();
    for (const UnreadableModel &c : cases) {
        // A new directory for each case, which must outlive both calls below since each of them
        // opens the path anew.
        zm_test::TempDir dir;
        const std::string path = c.make(dir);
        ::testing::internal::CaptureStderr();
        // Both calls run under one capture whose text is dropped, as only the status counts here;
        // InvalidFileIsInvalidHefAndSaysWhy and BadModelTest look at the message.
        EXPECT_EQ(vdevice->create_infer_model(path).status(), c.expected) << c.what;
        EXPECT_EQ(hailort::Hef::create(path).status(), c.expected) << c.what;
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(ModelTest, InvalidFileIsInvalidHefAndSaysWhy)
{
    // Created before the capture starts, so that nothing printed while making the device can
    // satisfy the match on the file's name.
    auto vdevice = make_vdevice();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vdevice->create_infer_model(example("models/faults/not_a_model.hmodel.json")).status(), HAILO_INVALID_HEF);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("not_a_model.hmodel.json"));
}

// One description that parses as JSON but breaks a rule of the format. Every case ends in the same
// status, so the reason is what tells one refusal from another.
struct BadModel {
    const char *body;    // replaces the streams part of an otherwise valid description
    const char *reason;  // part of the stderr line
};

// WithParamInterface adds the parameter to ModelTest, which keeps make_vdevice available; a
// fixture derived from TestWithParam would bring in a second ::testing::Test base.
class BadModelTest : public ModelTest, public ::testing::WithParamInterface<BadModel> {};

TEST_P(BadModelTest, IsInvalidHef)
{
    zm_test::TempDir dir;
    // The body is pasted between a prefix ending in a comma and the closing brace. It must
    // therefore be a bare list of keys and values, with no comma at either end and no outer
    // braces, or the file would fail as JSON before the rule under test is reached.
    const std::string path = write_file(
        dir, "bad.hmodel.json",
        std::string(R"({"format": "hailort-sim-model", "version": 1, "network_group": "bad", )") + GetParam().body + "}");
    auto vdevice = make_vdevice();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vdevice->create_infer_model(path).status(), HAILO_INVALID_HEF);
    // Without this check a case could pass for the wrong reason, such as a typing error in its own
    // JSON, which would give HAILO_INVALID_HEF as well.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(GetParam().reason));
}

// A macro and not a constant, because the cases rely on the compiler joining adjacent string
// literals: IN_OK ", " OUT_OK is a single literal. The smallest valid input, one byte a frame.
#define IN_OK R"("inputs": [{"name": "i", "format": {"type": "UINT8", "order": "NHWC"}, "shape": {"height": 1, "width": 1, "features": 1}}])"
// The matching valid output, for cases whose error lies outside the streams. Cases about an output
// write their own array in its place.
#define OUT_OK R"("outputs": [{"name": "o", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 1}}])"
// Each case breaks one rule and keeps the rest valid. The three size cases differ in their
// arithmetic. With byte masks, 65536 * 65536 is 2^32, which wraps to 0 and is reported as an empty
// frame. 65536 classes of 1000 boxes need 65536 * (1 + 5 * 1000) * 4 = 1310982144 bytes, which
// fits in 32 bits but is over the limit of 1073741824. The dense shape has 2^48 elements of four
// bytes and has to be caught without wrapping, or it would look like 0 too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadModelTest,
    ::testing::Values(
        BadModel{IN_OK, "\"outputs\" must be a non-empty array"},
        BadModel{IN_OK ", " OUT_OK ", \"async_queue_size\": 0", "async_queue_size"},
        BadModel{IN_OK ", " OUT_OK ", \"faults\": {\"scan\": \"HAILO_TIMEOUT\"}", "no fault \"scan\""},
        BadModel{IN_OK ", " OUT_OK ", \"output_rule\": \"other\"", "output_rule"},
        BadModel{IN_OK R"(, "outputs": [{"name": "i", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 1}}])",
                 "appears twice"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "INT8", "order": "NC"}, "shape": {"height": 1, "width": 1, "features": 1}}])",
                 "INT8"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "UINT8", "order": "NC"}, "shape": {"height": 0, "width": 1, "features": 1}}])",
                 "at least 1"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "UINT8", "order": "HAILO_NMS"}, "nms_shape": {"number_of_classes": 1, "max_bboxes_per_class": 1}}])",
                 "FLOAT32 outputs only"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "FLOAT32", "order": "HAILO_NMS"}, "shape": {"height": 1, "width": 1, "features": 1}}])",
                 "nms_shape"},
        // Sizes beyond 32 bits: an NMS size wraps (here to 0), a dense one does not.
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "FLOAT32", "order": "HAILO_NMS_WITH_BYTE_MASK"}, "nms_shape": {"number_of_classes": 65536, "max_bboxes_per_class": 65536}}])",
                 "outputs[0]: its frame size is 0 bytes"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "FLOAT32", "order": "HAILO_NMS"}, "nms_shape": {"number_of_classes": 65536, "max_bboxes_per_class": 1000}}])",
                 "outputs[0]: its frame size exceeds 1073741824 bytes"},
        BadModel{IN_OK R"(, "outputs": [{"name": "o", "format": {"type": "FLOAT32", "order": "NHWC"}, "shape": {"height": 65536, "width": 65536, "features": 65536}}])",
                 "outputs[0]: its frame size exceeds"}));

struct GroupChoice {
    const char *name;
    hailo_status create_status;
    // Read only when create_status is HAILO_SUCCESS; in the rows where the model is not made it is
    // a filler.
    hailo_status configure_status;
    const char *first_input;  // of the model made
};

// A file of several network groups: a name picks one; without a name the model is made but cannot
// be configured, as the runtime does.
TEST_F(ModelTest, AFileOfSeveralNetworkGroupsNeedsTheGroupsName)
{
    // The empty name still yields a model, which shows the streams of detector_front, and only
    // configure refuses it. "detector" begins the names of both groups and is still not found, so
    // names are matched whole and not by prefix.
    const GroupChoice choices[] = {
        {"", HAILO_SUCCESS, HAILO_INVALID_ARGUMENT, "detector_front/input_layer1"},
        {"detector_front", HAILO_SUCCESS, HAILO_SUCCESS, "detector_front/input_layer1"},
        {"detector_head", HAILO_SUCCESS, HAILO_SUCCESS, "detector_head/features"},
        {"detector", HAILO_NOT_FOUND, HAILO_SUCCESS, nullptr},
        {"detector_head/detector_head", HAILO_NOT_IMPLEMENTED, HAILO_SUCCESS, nullptr},  // a network, not a group
    };
    const std::string path = example("models/two_network_groups.hmodel.json");
    auto vdevice = make_vdevice();
    for (const GroupChoice &c : choices) {
        auto model = vdevice->create_infer_model(path, c.name);
        ASSERT_EQ(model.status(), c.create_status) << c.name;
        // An expected refusal leaves no model to ask for names or to configure. The ASSERT above
        // has already ended the test if the refusal was not expected.
        if (!model) {
            continue;
        }
        EXPECT_EQ(model.value()->get_input_names().front(), c.first_input) << c.name;
        auto configured = model.value()->configure();
        EXPECT_EQ(configured.status(), c.configure_status) << c.name;
    }
    // The reference calculation gets the path alone, so it meets the same ambiguity as the unnamed
    // model and has to refuse it in the same way, not settle for the first group.
    EXPECT_EQ(hailort_sim::reference_outputs(path, {}).status(), HAILO_INVALID_ARGUMENT) << "which group is not said";
}

TEST_F(ModelTest, StreamsDescribeTheFileInItsOrder)
{
    auto vdevice = make_vdevice();
    auto model = vdevice->create_infer_model(example("models/two_inputs_three_outputs.hmodel.json")).release();
    EXPECT_EQ(model->get_input_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model->get_output_names(), (std::vector<std::string>{"x", "y", "z"}));
    auto outputs = model->hef().get_output_vstream_infos();
    // Both ASSERTs guard the at() calls below: the first the access to the value, the second the
    // indices up to 2.
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 3u);
    EXPECT_STREQ(outputs->at(0).name, "x");
    EXPECT_STREQ(outputs->at(0).network_name, "fusion/fusion");
    EXPECT_EQ(outputs->at(0).direction, HAILO_D2H_STREAM);
    // A zero point with a fraction shows that the value is carried as a float and is not rounded
    // to an integer on the way from the file.
    EXPECT_FLOAT_EQ(outputs->at(0).quant_info.qp_zp, 127.9f);
    EXPECT_FLOAT_EQ(outputs->at(0).quant_info.qp_scale, 0.5f);
    EXPECT_EQ(outputs->at(2).format.type, HAILO_FORMAT_TYPE_UINT16);
    EXPECT_EQ(outputs->at(2).format.order, HAILO_FORMAT_ORDER_NCHW);
    EXPECT_EQ(outputs->at(2).shape.height, 2u);
    // 2 * 3 * 4 elements of two bytes each, as the type is UINT16: 48 bytes. The NCHW order
    // changes the layout but not the size.
    EXPECT_EQ(model->output("z")->get_frame_size(), 2u * 3 * 4 * 2);
    EXPECT_EQ(model->output("y")->get_frame_size(), 20u * 20 * 255);
    EXPECT_EQ(model->input("a")->format().order, HAILO_FORMAT_ORDER_NHWC);
    EXPECT_EQ(model->input("c").status(), HAILO_NOT_FOUND);
    // This output is not an NMS one, so asking for its NMS shape is an invalid operation and not a
    // lookup that finds nothing.
    EXPECT_EQ(model->output("x")->get_nms_shape().status(), HAILO_INVALID_OPERATION);
    EXPECT_TRUE(model->hef().get_input_vstream_infos("fusion"));
    EXPECT_EQ(model->hef().get_input_vstream_infos("other").status(), HAILO_NOT_FOUND);
    EXPECT_EQ(vdevice->create_infer_model(example("models/classifier.hmodel.json"), "other").status(), HAILO_NOT_FOUND);
}

TEST_F(ModelTest, DetectorHasTheNmsHostFrameSize)
{
    auto vdevice = make_vdevice();
    auto model = vdevice->create_infer_model(example("models/detector.hmodel.json")).release();
    const auto output = model->output(model->get_output_names().front()).release();
    auto nms = output.get_nms_shape();
    ASSERT_TRUE(nms);
    EXPECT_EQ(nms->number_of_classes, 80u);
    EXPECT_EQ(nms->max_bboxes_per_class, 100u);
    // For each of the 80 classes one count, then five values for each of up to 100 boxes, all of
    // four bytes: 80 * 501 * 4 = 160320. The frame always has room for the maximum, however many
    // boxes are found.
    EXPECT_EQ(output.get_frame_size(), 80u * (1 + 5 * 100) * 4);
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(*nms, output.format()), output.get_frame_size());
}

TEST(HailoRTCommonTest, FormatOrderNamesAndNmsSizes)
{
    // Both ends are covered: 0 and 21 have no name and give "Nan", while 20 still has one.
    const std::pair<int, const char *> names[] = {{0, "Nan"}, {1, "NHWC"}, {7, "BAYER RGB"}, {9, "HAILO NMS"},
                                                  {10, "RGB 888"}, {15, "YYUV"}, {20, "HAILO NMS WITH BYTE MASK"},
                                                  {21, "Nan"}};
    for (const auto &[value, name] : names) {
        EXPECT_EQ(HailoRTCommon::get_format_order_str(static_cast<hailo_format_order_t>(value)), name) << value;
    }
    // Two classes of three boxes and no mask bytes. A class takes 1 + 5 * 3 = 16 values, so the
    // frame is 32 values: 128 bytes as FLOAT32, 64 as UINT16 and 32 for AUTO.
    const hailo_nms_shape_t shape{2, 3, 0};
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(shape, {HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_HAILO_NMS, {}}),
              2u * 16 * 4);
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(shape, {HAILO_FORMAT_TYPE_UINT16, HAILO_FORMAT_ORDER_HAILO_NMS, {}}),
              2u * 16 * 2);
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(shape, {HAILO_FORMAT_TYPE_AUTO, HAILO_FORMAT_ORDER_HAILO_NMS, {}}),
              2u * 16) << "other types count as one byte";
    // With byte masks the size follows the boxes and not a count for each class: 2 * 3 * 38 = 228,
    // plus the 1000 mask bytes added once for the whole frame, gives 1228.
    const hailo_nms_shape_t with_masks{2, 3, 1000};
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(
                  with_masks, {HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_HAILO_NMS_WITH_BYTE_MASK, {}}),
              2u * 3 * 38 + 1000);
    // 65536 * (1 + 5 * 65536) * 4 is 5 * 2^34 + 262144. The first term is a multiple of 2^32 and
    // drops out, which leaves 262144.
    const hailo_nms_shape_t huge{65536, 65536, 0};
    EXPECT_EQ(HailoRTCommon::get_nms_host_frame_size(huge, {HAILO_FORMAT_TYPE_FLOAT32, HAILO_FORMAT_ORDER_HAILO_NMS, {}}),
              262144u) << "wrapped in 32 bits, as the runtime's";
}

// Each model operation, performed on a fresh pipeline; returns the operation's status.
struct ModelOperation {
    Operation operation;
    // Takes a path and not a model, so that one function serves both the clean and the faulty
    // file. Each step before the operation must succeed by itself, because its result is used
    // unchecked or would be mistaken for the operation's status.
    std::function<hailo_status(const std::string &model_path)> perform;
};

// Runs a step on a configured model whose bindings can be made. The pipeline is a local here, so
// the references given to the step are good only until it returns; a step must not leave a frame
// running that still needs them.
hailo_status through_configured(const std::string &path,
                                 const std::function<hailo_status(Pipeline &, hailort::ConfiguredInferModel &)> &step)
{
    Pipeline pipeline(path);
    // Only a probe: these bindings are dropped at once and the steps make their own. It turns a
    // failure to make them into a returned status, where release() in a step would have no value
    // to take.
    if (!pipeline.configured.create_bindings()) {
        return pipeline.configured.create_bindings().status();
    }
    return step(pipeline, pipeline.configured);
}

// The position in this table is part of the test: InjectedStatusIsReturnedExactly injects 40 plus
// the index, so moving an entry changes its status, and a new entry is picked up without further
// changes.
const ModelOperation model_operations[] = {
    {Operation::create_infer_model,
     [](const std::string &path) {
         std::vector<hailo_device_id_t> ids;
         return hailort::VDevice::create(service_params(ids, {"0000:01:00.0"})).value()->create_infer_model(path).status();
     }},
    {Operation::configure,
     [](const std::string &path) {
         std::vector<hailo_device_id_t> ids;
         // Built by hand because a Pipeline already holds a configured model, so a fault in
         // configure would strike before there was a status to return.
         auto vdevice = hailort::VDevice::create(service_params(ids, {"0000:01:00.0"})).release();
         return vdevice->create_infer_model(path).value()->configure().status();
     }},
    {Operation::input_vstream_infos,
     [](const std::string &path) {
         std::vector<hailo_device_id_t> ids;
         auto vdevice = hailort::VDevice::create(service_params(ids, {"0000:01:00.0"})).release();
         return vdevice->create_infer_model(path).value()->hef().get_input_vstream_infos().status();
     }},
    {Operation::output_vstream_infos,
     [](const std::string &path) {
         std::vector<hailo_device_id_t> ids;
         auto vdevice = hailort::VDevice::create(service_params(ids, {"0000:01:00.0"})).release();
         return vdevice->create_infer_model(path).value()->hef().get_output_vstream_infos().status();
     }},
    {Operation::create_bindings,
     [](const std::string &path) {
         // Does not go through through_configured, which makes bindings itself before it runs the
         // step.
         Pipeline pipeline(path);
         return pipeline.configured.create_bindings().status();
     }},
    {Operation::async_queue_size,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &, hailort::ConfiguredInferModel &configured) {
             return configured.get_async_queue_size().status();
         });
     }},
    {Operation::set_buffer,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &pipeline, hailort::ConfiguredInferModel &configured) {
             auto bindings = configured.create_bindings().release();
             // One byte is enough: the buffer is only bound and no frame is run with it.
             uint8_t byte = 0;
             return bindings.input(pipeline.model->get_input_names().front())->set_buffer(hailort::MemoryView(&byte, 1));
         });
     }},
    // The input is bound first and must not fail; the output's status is the operation's.
    {Operation::set_output_buffer,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &pipeline, hailort::ConfiguredInferModel &configured) {
             auto bindings = configured.create_bindings().release();
             uint8_t byte = 0;
             const hailo_status input =
                 bindings.input(pipeline.model->get_input_names().front())->set_buffer(hailort::MemoryView(&byte, 1));
             if (input != HAILO_SUCCESS) {
                 return input;
             }
             return bindings.output(pipeline.model->get_output_names().front())
                 ->set_buffer(hailort::MemoryView(&byte, 1));
         });
     }},
    {Operation::wait_for_async_ready,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &, hailort::ConfiguredInferModel &configured) {
             return configured.wait_for_async_ready(std::chrono::milliseconds(1000));
         });
     }},
    {Operation::run_async,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &pipeline, hailort::ConfiguredInferModel &configured) {
             // Declared before the job exists: the temporary job of the next line ends with the
             // return statement, ahead of the frame and its buffers.
             Frame frame(pipeline, 1);
             return configured.run_async(frame.bindings).status();
         });
     }},
    {Operation::completion,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &pipeline, hailort::ConfiguredInferModel &configured) {
             Frame frame(pipeline, 1);
             // Atomic because the callback may run on another thread. The starting value is
             // neither success nor an injected status, so a callback that never ran cannot pass
             // for a result.
             std::atomic<hailo_status> completed{HAILO_UNINITIALIZED};
             auto job = configured.run_async(frame.bindings, [&](const hailort::AsyncInferCompletionInfo &info) {
                 completed = info.status;
             });
             // A failed frame is still a finished one: wait succeeds, and the frame's own status
             // arrives through the callback alone.
             EXPECT_EQ(job->wait(std::chrono::milliseconds(5000)), HAILO_SUCCESS);
             if (completed != HAILO_SUCCESS) {
                 // The output must still hold 0xEE in every byte, which shows that a frame
                 // reported as failed left the caller's buffer alone.
                 EXPECT_EQ(frame.outputs[0], std::vector<uint8_t>(frame.outputs[0].size(), 0xEE)) << "failed frame written";
             }
             return completed.load();
         });
     }},
    {Operation::job_wait,
     [](const std::string &path) {
         return through_configured(path, [](Pipeline &pipeline, hailort::ConfiguredInferModel &configured) {
             Frame frame(pipeline, 1);
             std::atomic<bool> called{false};
             auto job = configured.run_async(frame.bindings, [&](const hailort::AsyncInferCompletionInfo &) { called = true; });
             // Kept until the callback has run, as this status may say that the wait failed while
             // the frame goes on.
             const hailo_status status = job->wait(std::chrono::milliseconds(5000));
             // A failed wait leaves the frame running: its buffers must outlive it.
             while (!called) {
                 // There is no time limit, so the loop ends only when the callback runs. The
                 // callback writes to "called" by reference, which is one more reason not to
                 // return before it.
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
             return status;
         });
     }},
};

// Where the fault is set: for the operation on any model, for the operation on one model's path,
// or in the model file itself.
enum class Source { control_runtime, control_model, model_file };

class ModelFaultTest : public SimTest, public ::testing::WithParamInterface<std::tuple<size_t, Source>> {};

TEST_P(ModelFaultTest, InjectedStatusIsReturnedExactly)
{
    const ModelOperation &op = model_operations[std::get<0>(GetParam())];
    // A different status for each operation, 40 for the first entry, 41 for the second and so on,
    // so a fault that strikes the wrong operation does not look like the right one.
    const auto injected = static_cast<hailo_status>(40 + std::get<0>(GetParam()));
    const std::string name = hailort_sim::operation_name(op.operation);
    SmallModel clean;
    // The same name serves as the key in the file's faults object, and the status is written there
    // as a number.
    SmallModel faulty(4, 0, "{\"" + name + "\": " + std::to_string(injected) + "}");
    // Has to come before any fault is set. It proves that the steps work by themselves, so the
    // status seen later can come only from the injection.
    EXPECT_EQ(op.perform(clean.path()), HAILO_SUCCESS) << name << " without a fault";
    std::string target = clean.path();
    switch (std::get<1>(GetParam())) {
    case Source::control_runtime: hailort_sim::set_fault(op.operation, injected); break;
    case Source::control_model: hailort_sim::set_model_fault(target, op.operation, injected); break;
    // Makes no control call; the fault comes with the file, so only the path changes.
    case Source::model_file: target = faulty.path(); break;
    }
    EXPECT_EQ(op.perform(target), injected) << name;
}

// Every operation with every source: the range follows the table's size, which gives 12 * 3 = 36
// cases.
INSTANTIATE_TEST_SUITE_P(AllOperations, ModelFaultTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(model_operations)),
                                            ::testing::Values(Source::control_runtime, Source::control_model,
                                                              Source::model_file)));

// Not a parameterised test though its fixture takes parameters, so GetParam() must not be called
// here.
TEST_F(ModelFaultTest, ReportedQueueSizeIsInjectedButTheQueueKeepsItsSize)
{
    Pipeline pipeline(example("models/faults/queue_size_reports_zero.hmodel.json"));
    EXPECT_EQ(pipeline.configured.get_async_queue_size().value(), 0u);
    // With no time to wait, room for four frames must be there already. A queue that really had
    // the reported size of 0 could not offer it.
    EXPECT_EQ(pipeline.configured.wait_for_async_ready(std::chrono::milliseconds(0), 4), HAILO_SUCCESS);
    // Set after configure, and it takes effect on the model already configured, over the 0 from
    // its file.
    hailort_sim::set_reported_async_queue_size(7);
    EXPECT_EQ(pipeline.configured.get_async_queue_size().value(), 7u);
}

}  // namespace
