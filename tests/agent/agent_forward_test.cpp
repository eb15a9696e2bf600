// Forward: the outputs and their descriptions, inputs bound by position or refused, failures of
// the runtime with the model shut down or kept, many threads, and freeing the agent under a frame.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_test_support.h"

namespace zm_agent_test {
namespace {

// Two inputs of different shapes, so that a swap would be caught, and one output.
const char* const kTwoInputModel = R"({
  "format": "hailort-sim-model", "version": 1, "network_group": "pair",
  "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NC"},
              "shape": {"height": 1, "width": 1, "features": 16}},
             {"name": "b", "format": {"type": "UINT8", "order": "NC"},
              "shape": {"height": 1, "width": 1, "features": 8}}],
  "outputs": [{"name": "out", "format": {"type": "UINT8", "order": "NC"},
               "shape": {"height": 1, "width": 1, "features": 5000}}]})";

// The shapes are written out by hand, so a change in the conversion shows here and not only in the
// bytes. For "y" the row expects one count and three boxes of five floats for each of two classes:
// 2 * (1 + 5 * 3) = 32 values.
TEST_F(AgentTest, OutputsInModelOrderWithTheirDescriptions) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(5);
    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
    // Stops the test on a wrong count, since the loop and the two quantisation checks below index
    // into outputs.
    ASSERT_EQ(outputs.size(), 3u);
    struct Expected {
        const char* name;
        ZMType type;
        std::vector<size_t> shape;
    };
    const Expected expected[] = {{"x", ZM_UINT8, {1, 4, 8}},
                                 {"y", ZM_FLT, {1, 2 * (1 + 5 * 3)}},
                                 {"z", ZM_UINT16, {1, 2, 3, 4}}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outputs[i].id, static_cast<int>(i));
        EXPECT_EQ(outputs[i].name, expected[i].name);
        EXPECT_EQ(outputs[i].type(), expected[i].type);
        EXPECT_EQ(outputs[i].shape, expected[i].shape);
        EXPECT_FALSE(outputs[i].external);
    }
    EXPECT_EQ(outputs[0].quant_params.scales.at(0).scale, 0.5);
    EXPECT_EQ(outputs[0].quant_params.scales.at(0).zero_point, 127);
    expect_outputs(outputs, reference(model_, inputs));
}

// The tensor names are crossed on purpose: the 16-byte tensor is called "b", though the model's
// "b" takes 8 bytes. Binding by name would meet the wrong sizes, while binding by position gives
// the reference outputs.
TEST_F(AgentTest, InputsAreBoundByPositionWhateverTheirNames) {
    const std::string model = write_model("pair.json", kTwoInputModel);
    auto agent = create_agent(model);
    agent->Configure(kHailo8);
    ZM::BasicTensorVector inputs = make_inputs({{1, 16}, {1, 8}}, 9);
    inputs[0].name = "b";
    inputs[1].name = "a";
    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
    // A 5000-byte output comes from a whole-page buffer but is bound and copied at its size.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{1, 1, 1, 5000}));
    expect_outputs(outputs, reference(model, inputs));
}

// Outputs the conversion serves around one it refuses, names longer than a string holds in place.
const char* const kRefusedOutputModel = R"({
  "format": "hailort-sim-model", "version": 1, "network_group": "refused",
  "inputs": [{"name": "a", "format": {"type": "UINT8", "order": "NC"},
              "shape": {"height": 1, "width": 1, "features": 16}}],
  "outputs": [{"name": "refused/served_before", "format": {"type": "UINT8", "order": "NC"},
               "shape": {"height": 1, "width": 1, "features": 300}},
              {"name": "refused/auto", "format": {"type": "AUTO", "order": "NC"},
               "shape": {"height": 1, "width": 1, "features": 8}},
              {"name": "refused/served_after", "format": {"type": "UINT8", "order": "NC"},
               "shape": {"height": 1, "width": 1, "features": 8}}]})";

// A refused output ends the conversion after the tensors before it were made: the frame reports
// it and returns none of them (the sanitizer build checks that they are freed), and the agent
// goes on serving: the next frame of the same slot is converted afresh and refused the same way.
TEST_F(AgentTest, AnOutputRefusedMidFrameIsReportedAndTheAgentGoesOn) {
    const std::string model = write_model("refused.json", kRefusedOutputModel);
    auto agent = create_agent(model);
    agent->Configure(kHailo8);
    for (uint32_t frame = 0; frame < 3; ++frame) {
        expect_report(
            [&] {
                agent->Forward(make_inputs({{1, 16}}, frame));
            },
            ExpectedReport{ZM::ERROR, "Functionality is not supported",
                           "Unsupported type found in HAILO tensor", "ZM::to_zm_tensor"});
    }
    EXPECT_EQ(hailort_sim::observe().frames_completed, 3u);
}

// A masked NMS output holds its detections and then the accumulated mask: whatever the mask's
// size, the frame comes back whole as a flat list of floats, the last one padded with zeros.
TEST_F(AgentTest, MaskedNmsFrameComesBackWhole) {
    for (const uint32_t mask_size : {0u, 5u, 1u << 20}) {
        SCOPED_TRACE(mask_size);
        const std::string model = write_model(
            "masked_" + std::to_string(mask_size) + ".json",
            json{{"format", "hailort-sim-model"},
                 {"version", 1},
                 {"network_group", "masked"},
                 {"inputs", json::parse(R"([{"name": "in", "shape": {"height": 1, "width": 1,
                   "features": 8}, "format": {"type": "UINT8", "order": "NC"}}])")},
                 {"outputs",
                  {{{"name", "detections"},
                    {"format", {{"type", "FLOAT32"}, {"order", "HAILO_NMS_WITH_BYTE_MASK"}}},
                    {"nms_shape",
                     {{"number_of_classes", 2},
                      {"max_bboxes_per_class", 3},
                      {"max_accumulated_mask_size", mask_size}}}}}}}
                .dump()
                .c_str());
        auto agent = create_agent(model);
        agent->Configure(kHailo8);
        const ZM::BasicTensorVector inputs = make_inputs({{1, 8}}, 3);
        const ZM::BasicTensorVector outputs = agent->Forward(inputs);
        const std::vector<std::vector<uint8_t>> expected = reference(model, inputs);
        ASSERT_EQ(outputs.size(), 1u);
        ASSERT_EQ(expected.size(), 1u);
        const size_t frame_size = 2 * 3 * 38 + mask_size;
        ASSERT_EQ(expected[0].size(), frame_size);
        EXPECT_EQ(outputs[0].type(), ZM_FLT);
        EXPECT_EQ(outputs[0].shape, (std::vector<size_t>{1, (frame_size + 3) / 4}));
        const auto* bytes = static_cast<const unsigned char*>(outputs[0].data);
        EXPECT_EQ(std::memcmp(bytes, expected[0].data(), frame_size), 0);
        for (size_t i = frame_size; i < outputs[0].linear_size * sizeof(float); ++i) {
            EXPECT_EQ(bytes[i], 0) << "padding byte " << i;
        }
    }
}

// One row of the table: the runtime operation to fail, the status it fails with, and the report
// Forward must then give. A non-null ended_by adds a step to the test, in which a further frame is
// refused and Configure is called again.
struct ForwardFailure {
    const char* label;
    Operation operation;
    hailo_status status;
    const char* code_text;
    std::string message;
    std::string function;
    const char* ended_by;  // the status that shut the configured model down; null: none did
};

// The report of every frame after the configured model was shut down for `cause`.
ExpectedReport model_shut_down(const std::string& cause) {
    // The cause is the status of the failure that ended the model, not of the frame being refused,
    // so callers that come later still learn what happened.
    return {ZM::ERROR, "Subsystem is not initialized",
            "The configured model was shut down after a failed frame, status = " + cause +
                ": call Configure again.",
            kForward};
}

class ForwardFailures : public AgentTest, public ::testing::WithParamInterface<ForwardFailure> {};

// A row runs in up to three steps: a frame that fails with the row's report; where the model was
// shut down, a refused frame and a new Configure; and last a frame with correct outputs. The last
// step tells a usable agent from one that merely stopped reporting errors.
TEST_P(ForwardFailures, ReportAndLeaveTheAgentUsableOrAskForConfigure) {
    const ForwardFailure& c = GetParam();
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // Set after Configure has succeeded: Configure also waits with wait_for_async_ready, so an
    // earlier fault would fail it and the NotReady row would not get as far as Forward.
    hailort_sim::set_fault(c.operation, c.status);
    expect_report([&] { agent->Forward(model_inputs(4)); },
                  ExpectedReport{ZM::ERROR, c.code_text, c.message, c.function});
    hailort_sim::set_fault(c.operation, HAILO_SUCCESS);
    // The inputs of the failed Forward were a temporary and are gone by now, so a frame still in
    // flight would refer to freed memory.
    EXPECT_EQ(hailort_sim::observe().frames_in_flight, 0u);
    // The JobWait row expects a refusal that names HAILO_TIMEOUT here; the SetBuffer row goes
    // straight to the closing frame on the model it already has.
    if (c.ended_by != nullptr) {
        expect_report([&] { agent->Forward(model_inputs(5)); }, model_shut_down(c.ended_by));
        agent->Configure(kHailo8);
    }
    const ZM::BasicTensorVector inputs = model_inputs(5);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

// The first three rows fail before the frame is handed to the runtime, so the configured model is
// kept and ended_by is null. From run_async on, a failure shuts the model down, and ended_by
// repeats the row's own status.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForwardFailures,
    ::testing::Values(
        ForwardFailure{"SetBuffer", Operation::set_buffer, HAILO_INVALID_ARGUMENT, kFailed,
                       "Failed to set infer input buffer, status = HAILO_INVALID_ARGUMENT.",
                       kForward, nullptr},
        ForwardFailure{"SetOutputBuffer", Operation::set_output_buffer, HAILO_OUT_OF_HOST_MEMORY,
                       kFailed, "Failed to set output buffer, status = HAILO_OUT_OF_HOST_MEMORY",
                       kForward, nullptr},
        ForwardFailure{"NotReady", Operation::wait_for_async_ready, HAILO_TIMEOUT, kFailed,
                       "Pipeline not ready for async inference, status = HAILO_TIMEOUT", kForward,
                       nullptr},
        ForwardFailure{"Submission", Operation::run_async, HAILO_QUEUE_IS_FULL, kFailed,
                       "Failed to start async infer job, status = HAILO_QUEUE_IS_FULL", kForward,
                       "HAILO_QUEUE_IS_FULL"},
        ForwardFailure{"JobWait", Operation::job_wait, HAILO_TIMEOUT, kFailed,
                       "Async inference did not complete successfully within the timeout, status = "
                       "HAILO_TIMEOUT",
                       kForward, "HAILO_TIMEOUT"},
        ForwardFailure{"Completion", Operation::completion, HAILO_STREAM_ABORT, kFailed,
                       "Asynchronous inference failed, status = HAILO_STREAM_ABORT", kForward,
                       "HAILO_STREAM_ABORT"}),
    [](const ::testing::TestParamInfo<ForwardFailure>& row) {
        // GoogleTest appends the label to the test name, so labels must be unique within the table
        // and made of letters, digits and underscores.
        return std::string(row.param.label);
    });

// The frame is still on the device when its wait fails. Forward ends it before it reports: the
// host frees its inputs at once, and the device, let go afterwards, must touch neither them nor
// the outputs (AddressSanitizer sees it if it does).
TEST_F(AgentTest, FailedWaitEndsTheFrameBeforeForwardReports) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    // Holding comes before the call, so that the frame is still unfinished when its wait fails. A
    // frame that had completed by itself would leave nothing to abort.
    hailort_sim::hold_frames(true);
    hailort_sim::set_fault(Operation::job_wait, HAILO_TIMEOUT);
    {
        // The inputs live on the heap in a scope of their own, so they are freed at the closing
        // brace while the device is still held. Letting the device go first would give it live
        // memory to finish with and prove nothing.
        const auto inputs = std::make_unique<ZM::BasicTensorVector>(model_inputs(3));
        expect_report([&] { agent->Forward(*inputs); },
                      ExpectedReport{ZM::ERROR, kFailed,
                                     "Async inference did not complete successfully within the "
                                     "timeout, status = HAILO_TIMEOUT",
                                     kForward});
    }
    hailort_sim::hold_frames(false);
    hailort_sim::set_fault(Operation::job_wait, HAILO_SUCCESS);
    // One snapshot serves the three checks: the frame was aborted, a single shutdown did it, and
    // nothing stayed in flight.
    const hailort_sim::Observations seen = hailort_sim::observe();
    EXPECT_EQ(seen.frames_in_flight, 0u);
    EXPECT_EQ(seen.frames_aborted, 1u);
    EXPECT_EQ(seen.shutdowns, 1u);
    expect_report([&] { agent->Forward(model_inputs(4)); }, model_shut_down("HAILO_TIMEOUT"));
}

// A submission fails while two other threads have frames in flight: the runtime ends the
// configured model, the other frames end with their reports, later frames of any thread are
// refused with one report until Configure builds a new model.
TEST_F(AgentTest, FailedSubmissionEndsOtherThreadsFramesWithReports) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    hailort_sim::hold_frames(true);
    // Sized up front because each thread keeps a reference to its own element, which growth of the
    // vector would leave dangling. Separate elements need no lock, and they are read after the
    // join.
    std::vector<std::string> held_reports(2);
    std::vector<std::thread> held;
    for (std::string& report : held_reports) {
        held.emplace_back([&] {
            // An exception that left the thread function would end the process through
            // std::terminate, so the report is carried out as text.
            try {
                agent->Forward(model_inputs(1));
            } catch (const ZMException& e) {
                report = e.what();
            }
        });
    }
    // Both frames must be on the device before the fault is set, or a held thread would itself run
    // into the failing run_async and report a submission error.
    ASSERT_TRUE(wait_for_frames_in_flight(2));
    hailort_sim::set_fault(Operation::run_async, HAILO_QUEUE_IS_FULL);
    expect_report(
        [&] { agent->Forward(model_inputs(2)); },
        ExpectedReport{ZM::ERROR, kFailed,
                       "Failed to start async infer job, status = HAILO_QUEUE_IS_FULL", kForward});
    // Cleared before the later threads run, so that their refusal comes from the state of the
    // agent and not from the injected fault.
    hailort_sim::set_fault(Operation::run_async, HAILO_SUCCESS);
    for (size_t i = 0; i < held.size(); ++i) {
        // Frames are still being held here, so this join returns because the shutdown ended them.
        // The text carries two statuses: the frame's own HAILO_STREAM_ABORT and the
        // HAILO_QUEUE_IS_FULL of the submission that caused it.
        held[i].join();
        zm_test::expect_report_text(
            held_reports[i],
            ExpectedReport{ZM::ERROR, kFailed,
                           "Asynchronous inference failed, status = HAILO_STREAM_ABORT; the "
                           "configured model was shut down after a failed frame, status = "
                           "HAILO_QUEUE_IS_FULL",
                           kForward});
    }
    hailort_sim::hold_frames(false);

    std::vector<std::thread> later;
    for (int t = 0; t < 4; ++t) {
        later.emplace_back([&] {
            expect_report([&] { agent->Forward(model_inputs(3)); },
                          model_shut_down("HAILO_QUEUE_IS_FULL"));
        });
    }
    for (auto& thread : later) {
        thread.join();
    }
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(4);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

// Nothing can make freeing an agent under a running Forward safe; it must not pass unseen.
TEST_F(AgentTest, FreeingTheAgentDuringForwardStopsTheProcess) {
    // The threadsafe style runs the dying statement in a freshly started copy of the test program
    // rather than in a bare fork, which matters as the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zm_test::DeathTestTmpdir scratch;
    // Holding frames keeps Forward inside the agent, and the wait gives it time to get there
    // before freeRuntimeAgent is called. The pattern escapes the brackets of "call(s)" and leaves
    // the varying model path to ".*".
    EXPECT_DEATH(
        {
            ZM::RuntimeAgentIf* agent = createRuntimeAgent(model_.c_str());
            agent->Configure(kHailo8);
            hailort_sim::hold_frames(true);
            std::thread([agent, this] { agent->Forward(model_inputs(1)); }).detach();
            wait_for_frames_in_flight(1);
            freeRuntimeAgent(agent);
        },
        "freeRuntimeAgent called while 1 Forward call\\(s\\) of the agent for .* still run");
}

TEST_F(AgentTest, WrongInputsAreRefusedBeforeAnythingIsSubmitted) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const uint64_t submitted = hailort_sim::observe().frames_submitted;
    // The counts lie on both sides of the one input the model has, and the tensors have the right
    // shape, so the count alone is wrong.
    for (size_t count : {size_t{0}, size_t{2}}) {
        ZM::BasicTensorVector inputs =
            make_inputs(std::vector<std::vector<size_t>>(count, {1, 4, 4, 3}), 1);
        expect_report(
            [&] { agent->Forward(inputs); },
            ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                           "Forward expects 1 input tensors, one per model input, but got " +
                               std::to_string(count) + ".",
                           kForward});
    }
    expect_report(
        [&] {
            // This tensor has 64 bytes where the model takes 48, and differs in the last dimension
            // alone. The report names ZM::to_hailo_tensor, because the shape is checked while the
            // tensor is converted.
            agent->Forward(make_inputs({{1, 4, 4, 4}}, 1));
        },
        ExpectedReport{ZM::ERROR, "Incorrect value of parameter",
                       "Input ZM Tensor shape does not match Hailo input shape. Expected "
                       "shape: [1 4 4 3 ], Actual shape: [1 4 4 4 ]",
                       "ZM::to_hailo_tensor"});
    EXPECT_EQ(hailort_sim::observe().frames_submitted, submitted);
}

TEST_F(AgentTest, ManyThreadsEachGetTheirOwnOutputs) {
    constexpr int kThreads = 16;
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < kFramesPerThread; ++frame) {
                // The seeds of different threads do not overlap while kFramesPerThread is at most
                // 1000: thread 2, frame 3 uses 2003.
                const ZM::BasicTensorVector inputs =
                    model_inputs(static_cast<uint32_t>(t * 1000 + frame));
                const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                const auto expected = reference(model_, inputs);
                for (size_t i = 0; i < expected.size(); ++i) {
                    if (std::memcmp(outputs.at(i).data, expected[i].data(), expected[i].size()) !=
                        0) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // The exact total shows that no frame was dropped or run twice.
    EXPECT_EQ(hailort_sim::observe().frames_completed, uint64_t{kThreads} * kFramesPerThread);
}

}  // namespace
}  // namespace zm_agent_test
