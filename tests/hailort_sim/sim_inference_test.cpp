// The asynchronous engine: queue, readiness, submission checks, order, timing, completion,
// jobs, concurrent submitters and the lifetime rules.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using hailort::AsyncInferCompletionInfo;
using Clock = std::chrono::steady_clock;

class InferenceTest : public SimTest {};

// One row of the readiness table. The test releases each job unchecked, so frames_in_flight must
// not exceed queue_size: a row that overfilled the queue would fail in the setup and not in the
// wait under test.
struct ReadinessCase {
    size_t queue_size;
    int frames_in_flight;  // each takes 300 ms of device time
    uint32_t frames_count;
    std::chrono::milliseconds timeout;
    hailo_status expected;
};

class ReadinessTest : public SimTest, public ::testing::WithParamInterface<ReadinessCase> {};

// Fills the queue with slow frames, then makes a single readiness call and checks its status, its
// duration and how it was counted. A request fits when the frames in flight plus the frames asked
// for are within the queue size.
TEST_P(ReadinessTest, SucceedsAsSoonAsTheFramesFit)
{
    const ReadinessCase &c = GetParam();
    // The device time is in microseconds, so 300'000 keeps the first frame running for 300 ms.
    // That is well beyond the 50 ms timeouts of the table, and those rows cannot pass or fail by a
    // frame finishing early.
    SmallModel model(c.queue_size, c.frames_in_flight > 0 ? 300'000 : 0);
    Pipeline pipeline(model.path());
    // The frames are held by pointer because the bindings refer to their buffers: growth of the
    // vector moves the pointers and leaves the Frame objects where they are. Declared before the
    // jobs, they are also destroyed after them.
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<hailort::AsyncInferJob> jobs;
    for (int i = 0; i < c.frames_in_flight; ++i) {
        frames.push_back(std::make_unique<Frame>(pipeline, i));
        jobs.push_back(pipeline.configured.run_async(frames.back()->bindings).release());
    }
    const auto start = Clock::now();
    EXPECT_EQ(pipeline.configured.wait_for_async_ready(c.timeout, c.frames_count), c.expected);
    if (c.expected == HAILO_TIMEOUT) {
        // Only a lower bound is checked: a timeout reported before the full wait is an error,
        // while a late one on a busy machine is not.
        EXPECT_GE(Clock::now() - start, c.timeout);
    }
    // The wait is counted once under the number of frames asked for, whether it succeeded or timed
    // out.
    EXPECT_EQ(hailort_sim::observe().ready_waits, (std::map<uint32_t, uint64_t>{{c.frames_count, 1}}));
}

// The counters are keyed by the requested frame count, not by what the queue could hold: 5000 gets
// its own entry although the queue takes 4. The calls 3, 1, 3, 5000 give {1: 1, 3: 2, 5000: 1},
// and calls made with the fault set are part of these counts.
TEST_F(InferenceTest, ReadyWaitsAreCountedByTheFramesAskedForUntilReset)
{
    SmallModel model(4, 0);
    Pipeline pipeline(model.path());
    hailort_sim::set_fault(hailort_sim::Operation::wait_for_async_ready, HAILO_TIMEOUT);
    for (const uint32_t frames : {3u, 1u, 3u, 5000u}) {
        pipeline.configured.wait_for_async_ready(0ms, frames);
    }
    EXPECT_EQ(hailort_sim::observe().ready_waits, (std::map<uint32_t, uint64_t>{{1, 1}, {3, 2}, {5000, 1}}));
    hailort_sim::reset();
    EXPECT_TRUE(hailort_sim::observe().ready_waits.empty());
}

// With a queue of 4 and one frame in flight, asking for 3 fits exactly (1 + 3 = 4) and asking for
// 4 does not (1 + 4 = 5). Asking for 3 of an empty queue of 2 can never fit and must time out. The
// full queue appears with two timeouts: 50 ms ends before the first frame does, 5000 ms outlasts
// it.
INSTANTIATE_TEST_SUITE_P(Cases, ReadinessTest,
                         ::testing::Values(ReadinessCase{2, 0, 1, 0ms, HAILO_SUCCESS},
                                           ReadinessCase{2, 0, 2, 0ms, HAILO_SUCCESS},
                                           ReadinessCase{2, 0, 3, 50ms, HAILO_TIMEOUT},
                                           ReadinessCase{2, 2, 1, 50ms, HAILO_TIMEOUT},
                                           ReadinessCase{2, 2, 1, 5000ms, HAILO_SUCCESS},
                                           ReadinessCase{4, 1, 3, 0ms, HAILO_SUCCESS},
                                           ReadinessCase{4, 1, 4, 50ms, HAILO_TIMEOUT},
                                           // No frames: ready at once unless the queue is full.
                                           ReadinessCase{2, 0, 0, 0ms, HAILO_SUCCESS},
                                           ReadinessCase{2, 1, 0, 0ms, HAILO_SUCCESS},
                                           ReadinessCase{2, 2, 0, 50ms, HAILO_TIMEOUT}));

TEST_F(InferenceTest, FullQueueRejectsTheFrameAndQueuesNothing)
{
    // At 200 ms a frame, both queue places are still taken when the third frame is submitted. The
    // frame the device is working on counts towards the queue size of 2.
    SmallModel model(2, 200'000);
    Pipeline pipeline(model.path());
    Frame first(pipeline, 1), second(pipeline, 2), third(pipeline, 3);
    auto job1 = pipeline.configured.run_async(first.bindings);
    auto job2 = pipeline.configured.run_async(second.bindings);
    ASSERT_TRUE(job1 && job2);
    EXPECT_EQ(pipeline.configured.run_async(third.bindings).status(), HAILO_QUEUE_IS_FULL);
    // The failure shut the model down: the two frames in flight end aborted.
    EXPECT_EQ(job1->wait(5000ms), HAILO_SUCCESS);
    // The wait succeeds for an aborted frame too, so it does not tell an abort from a completion
    // here. The frames_aborted counter below does that.
    EXPECT_EQ(job2->wait(5000ms), HAILO_SUCCESS);
    const auto observed = hailort_sim::observe();
    // The rejected third frame is not counted as submitted, so the count stays at the two that
    // were accepted.
    EXPECT_EQ(observed.frames_submitted, 2u);
    EXPECT_EQ(observed.frames_aborted, 2u);
    // A Frame's outputs start out filled with 0xEE, so an unchanged fill shows that the rejected
    // frame's buffer was not written.
    EXPECT_EQ(third.outputs[0], std::vector<uint8_t>(third.outputs[0].size(), 0xEE));
}

// A way to break bindings that were complete. The spoil function runs after the Frame is built and
// before the submission, and it gets the pipeline as well because some cases need new bindings
// from it.
struct BadBindings {
    const char *what;
    std::function<void(Pipeline &, Frame &)> spoil;
    hailo_status expected;
};

class BufferValidationTest : public SimTest, public ::testing::WithParamInterface<BadBindings> {};

// A bad submission must be refused before it enters the queue, and it has a lasting effect: later
// submissions with good bindings fail as well. Readiness looks at queue room alone, so a
// successful wait does not promise that run_async will be accepted.
TEST_P(BufferValidationTest, FailsAndQueuesNothing)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    GetParam().spoil(pipeline, frame);
    EXPECT_EQ(pipeline.configured.run_async(frame.bindings).status(), GetParam().expected) << GetParam().what;
    EXPECT_EQ(hailort_sim::observe().frames_submitted, 0u);
    // The failure shut the configured model down: the queue has room, but nothing runs on it.
    EXPECT_EQ(pipeline.configured.wait_for_async_ready(0ms, 4), HAILO_SUCCESS);
    Frame good(pipeline, 2);
    EXPECT_EQ(pipeline.configured.run_async(good.bindings).status(), HAILO_STREAM_ABORT);
    // Two submissions failed, but the model was shut down once: the second failure met a model
    // that was already down.
    EXPECT_EQ(hailort_sim::observe().shutdowns, 1u);
}

// Points one stream of the frame at another buffer. The stream names are those of SmallModel, so
// other models cannot use this helper. The bindings keep the address and not a copy of the bytes,
// so the memory must stay valid until the frame has completed.
void rebind(Frame &frame, bool input, hailort::MemoryView view)
{
    auto stream = input ? frame.bindings.input("small/in") : frame.bindings.output("small/out");
    ASSERT_EQ(stream->set_buffer(view), HAILO_SUCCESS);
}

// Fresh bindings with only the input or only the output bound.
void bind_only(Pipeline &pipeline, Frame &frame, bool input)
{
    // Replacing the bindings drops both buffers the Frame had bound. New bindings know their
    // streams but have no buffers, so after the next line exactly one side is still unbound.
    frame.bindings = pipeline.configured.create_bindings().release();
    rebind(frame, input, input ? hailort::MemoryView(frame.inputs[0].data(), 48)
                               : hailort::MemoryView(frame.outputs[0].data(), 40));
}

// SmallModel takes 48 input bytes and gives 40 output bytes, so 47 is one too few and 41 one too
// many. The statuses differ by kind: a stream without a buffer is HAILO_NOT_FOUND, a buffer of the
// wrong size is HAILO_INVALID_OPERATION, and bindings that belong to no configured model are
// HAILO_INVALID_ARGUMENT.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferValidationTest,
    ::testing::Values(
        BadBindings{"input never bound", [](Pipeline &p, Frame &f) { bind_only(p, f, false); }, HAILO_NOT_FOUND},
        BadBindings{"output never bound", [](Pipeline &p, Frame &f) { bind_only(p, f, true); }, HAILO_NOT_FOUND},
        BadBindings{"input bound to an empty view", [](Pipeline &, Frame &f) { rebind(f, true, {}); },
                    HAILO_INVALID_OPERATION},
        BadBindings{"short input", [](Pipeline &, Frame &f) { rebind(f, true, {f.inputs[0].data(), 47}); },
                    HAILO_INVALID_OPERATION},
        BadBindings{"long output",
                    [](Pipeline &, Frame &f) {
                        // The vector really grows to 41 bytes, so that the size check is the sole
                        // reason to fail. The resize may move the storage and leave the old view
                        // dangling, which is why the rebind has to come after it.
                        f.outputs[0].resize(41);
                        rebind(f, false, {f.outputs[0].data(), 41});
                    },
                    HAILO_INVALID_OPERATION},
        BadBindings{"empty bindings", [](Pipeline &, Frame &f) { f.bindings = {}; }, HAILO_INVALID_ARGUMENT}));

TEST_F(InferenceTest, ForeignOrEmptyBindingsAreRejected)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    hailort::ConfiguredInferModel::Bindings empty;
    EXPECT_EQ(empty.input("small/in").status(), HAILO_NOT_FOUND) << "it holds no streams";
    EXPECT_EQ(empty.output("small/out").status(), HAILO_NOT_FOUND);
    auto other = pipeline.model->configure().release();
    // These bindings come from the same model, but from another configuration of it. They have no
    // buffers either, which alone would give HAILO_NOT_FOUND, so the expected
    // HAILO_INVALID_ARGUMENT shows that the owner is checked first. They are declared after their
    // configured model and so are destroyed before it, as the lifetime rules demand.
    auto foreign = other.create_bindings().release();
    EXPECT_EQ(pipeline.configured.run_async(foreign).status(), HAILO_INVALID_ARGUMENT);
}

TEST_F(InferenceTest, BindingsCopyIsIndependent)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    // Rebinding the copy must leave the original's address alone. If the two shared their stream
    // state, get_buffer on the original would return the new array.
    auto copy = frame.bindings;
    uint8_t other[48];
    ASSERT_EQ(copy.input("small/in")->set_buffer(hailort::MemoryView(other, sizeof other)), HAILO_SUCCESS);
    EXPECT_EQ(frame.bindings.input("small/in")->get_buffer()->data(), frame.inputs[0].data());
    EXPECT_EQ(copy.input("small/in")->get_buffer()->data(), other);
    EXPECT_EQ(frame.bindings.input("nope").status(), HAILO_NOT_FOUND);
    auto fresh = pipeline.configured.create_bindings().release();
    // A known stream without a buffer gives the same status as an unknown stream name above. The
    // call that returns it tells them apart: get_buffer here, input there.
    EXPECT_EQ(fresh.output("small/out")->get_buffer().status(), HAILO_NOT_FOUND);
}

// Each callback appends its frame's number, so the vector records the order of completion. Nothing
// waits for readiness in the loop, so it relies on the model's queue having room for all eight
// frames.
TEST_F(InferenceTest, FramesCompleteInSubmissionOrderWithTheirOwnOutputs)
{
    const std::string path = example("models/two_inputs_three_outputs.hmodel.json");
    Pipeline pipeline(path);
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<hailort::AsyncInferJob> jobs;
    std::mutex mutex;
    std::vector<int> completed;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(std::make_unique<Frame>(pipeline, 100 + i));
        jobs.push_back(pipeline.configured
                           .run_async(frames.back()->bindings,
                                      [&, i](const AsyncInferCompletionInfo &info) {
                                          EXPECT_EQ(info.status, HAILO_SUCCESS);
                                          // The lock covers the appends. The comparison below
                                          // reads the vector without it, which is sound because
                                          // each job's wait returns after its callback has
                                          // finished.
                                          std::lock_guard<std::mutex> lock(mutex);
                                          completed.push_back(i);
                                      })
                           .release());
    }
    for (auto &job : jobs) {
        EXPECT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    }
    EXPECT_EQ(completed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (auto &frame : frames) {
        EXPECT_EQ(frame->outputs, frame->expected_outputs(path));
    }
    // Different seeds must give different outputs, or the comparison above could pass even if
    // frames received each other's results.
    EXPECT_NE(frames[0]->outputs, frames[1]->outputs);
}

TEST_F(InferenceTest, InputsFeedTheirOwnStreams)
{
    const std::string path = example("models/two_inputs_three_outputs.hmodel.json");
    Pipeline pipeline(path);
    Frame frame(pipeline, 5);
    Frame swapped(pipeline, 5);
    // Both frames have the same seed and so the same data until this reversal of the first input.
    // It works in place, so the bound address stays valid and the changed bytes are what the
    // device reads.
    std::reverse(swapped.inputs[0].begin(), swapped.inputs[0].end());
    ASSERT_EQ(pipeline.configured.run_async(frame.bindings)->wait(5000ms), HAILO_SUCCESS);
    ASSERT_EQ(pipeline.configured.run_async(swapped.bindings)->wait(5000ms), HAILO_SUCCESS);
    EXPECT_NE(frame.outputs, swapped.outputs);
}

struct TimingCase {
    std::vector<std::string> devices;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
};

class DeviceTimeTest : public SimTest, public ::testing::WithParamInterface<TimingCase> {};

// Four frames of 100 ms each are submitted at once, and the total time shows how many devices
// worked in parallel. The inventory has to be loaded before the pipeline, which looks up its
// devices by the ids in it.
TEST_P(DeviceTimeTest, EachDeviceWorksOnOneFrameAtATime)
{
    ASSERT_EQ(hailort_sim::load_inventory_file(example("devices/two_hailo8_one_hailo8l.json")), HAILO_SUCCESS);
    SmallModel model(4, 100'000);
    Pipeline pipeline(model.path(), GetParam().devices);
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<hailort::AsyncInferJob> jobs;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        frames.push_back(std::make_unique<Frame>(pipeline, i));
        jobs.push_back(pipeline.configured.run_async(frames.back()->bindings).release());
    }
    for (auto &job : jobs) {
        ASSERT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, GetParam().at_least);
    EXPECT_LT(elapsed, GetParam().below);
}

// One device needs 4 x 100 = 400 ms. Two devices share the frames and need 2 x 100 = 200 ms; the
// bound of 380 ms lies below the serial time, so a run that used one device fails.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceTimeTest,
                         ::testing::Values(TimingCase{{"0000:01:00.0"}, 400ms, 5000ms},
                                           TimingCase{{"0000:01:00.0", "0000:03:00.0"}, 200ms, 380ms}));

// Two pipelines with the same default device receive two frames each. If each virtual device had
// the hardware to itself, they would finish after about 200 ms; taking turns needs 4 x 100 = 400
// ms.
TEST_F(InferenceTest, VirtualDevicesSharingADeviceTakeTurnsOnIt)
{
    SmallModel model(4, 100'000);
    Pipeline first(model.path());
    Pipeline second(model.path());
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<hailort::AsyncInferJob> jobs;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        Pipeline &pipeline = i % 2 == 0 ? first : second;
        frames.push_back(std::make_unique<Frame>(pipeline, i));
        jobs.push_back(pipeline.configured.run_async(frames.back()->bindings).release());
    }
    for (auto &job : jobs) {
        ASSERT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    }
    EXPECT_GE(Clock::now() - start, 400ms);
}

TEST_F(InferenceTest, CallbackRunsOnAnEngineThreadBeforeTheWaitSucceeds)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    std::atomic<bool> called{false};
    std::thread::id callback_thread;
    auto job = pipeline.configured.run_async(frame.bindings, [&](const AsyncInferCompletionInfo &info) {
        EXPECT_EQ(info.status, HAILO_SUCCESS);
        // The delay widens the gap between the start and the end of the callback: a wait that
        // returned as soon as the callback was started would find called still false.
        std::this_thread::sleep_for(50ms);
        // The id is a plain variable, so it must be written before the atomic flag is set. The
        // test reads the flag first and the id afterwards, which orders the two accesses.
        callback_thread = std::this_thread::get_id();
        called = true;
    });
    ASSERT_TRUE(job);
    ASSERT_EQ(job->wait(5000ms), HAILO_SUCCESS);
    EXPECT_TRUE(called);
    EXPECT_NE(callback_thread, std::this_thread::get_id());
    EXPECT_EQ(hailort_sim::observe().frames_completed, 1u);
}

// An exception in a callback must not leave the engine thread, where it would end the process. It
// is expected as a message on stderr, the job still succeeds, and a second run of the same
// bindings proves that the thread is alive. The capture starts before the submission so that the
// message cannot be missed.
TEST_F(InferenceTest, ThrowingCallbackIsReportedAndTheEngineGoesOn)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    ::testing::internal::CaptureStderr();
    auto job = pipeline.configured.run_async(frame.bindings, [](const AsyncInferCompletionInfo &) {
        throw std::runtime_error("callback failure");
    });
    ASSERT_TRUE(job);
    EXPECT_EQ(job->wait(5000ms), HAILO_SUCCESS);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("completion callback threw"));
    EXPECT_EQ(pipeline.configured.run_async(frame.bindings)->wait(5000ms), HAILO_SUCCESS);
}

TEST_F(InferenceTest, BuffersAreUsedOnlyBetweenSubmissionAndCompletion)
{
    SmallModel model(4, 100'000);
    Pipeline pipeline(model.path());
    auto frame = std::make_unique<Frame>(pipeline, 1);
    // Gives the engine time to touch the buffer if binding alone were enough to make it write.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(frame->outputs[0], std::vector<uint8_t>(40, 0xEE)) << "written before submission";
    auto job = pipeline.configured.run_async(frame->bindings).release();
    ASSERT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    EXPECT_EQ(frame->outputs, frame->expected_outputs(model.path()));
    // After completion nothing touches the buffers: ASan reports any access to the freed ones.
    frame.reset();
    auto second = std::make_unique<Frame>(pipeline, 2);
    ASSERT_EQ(pipeline.configured.run_async(second->bindings)->wait(5000ms), HAILO_SUCCESS);
    // Refilling with the same size keeps the vector's storage, so the bound address still points
    // at these bytes and a late write would show. The sleep of 150 ms is longer than the 100 ms of
    // device time for a frame.
    second->outputs[0].assign(40, 0xEE);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(second->outputs[0], std::vector<uint8_t>(40, 0xEE)) << "written after completion";
}

TEST_F(InferenceTest, ManyThreadsSubmittingAtOnceEachGetTheirOwnOutputs)
{
    const std::string path = example("models/two_inputs_three_outputs.hmodel.json");
    Pipeline pipeline(path);
    constexpr int threads = 8;
    constexpr int frames_per_thread = 25;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < frames_per_thread; ++i) {
                // With i below 25, t * 1000 + i is different for every frame of the test, so
                // outputs delivered to the wrong thread do not match the expected ones.
                Frame frame(pipeline, static_cast<uint32_t>(t * 1000 + i));
                std::atomic<hailo_status> status{HAILO_UNINITIALIZED};
                for (;;) {
                    ASSERT_EQ(pipeline.configured.wait_for_async_ready(5000ms), HAILO_SUCCESS);
                    auto job = pipeline.configured.run_async(
                        frame.bindings, [&](const AsyncInferCompletionInfo &info) { status = info.status; });
                    if (job.status() == HAILO_QUEUE_IS_FULL) {
                        continue;  // another thread took the room between the wait and the submission
                    }
                    ASSERT_TRUE(job);
                    ASSERT_EQ(job->wait(5000ms), HAILO_SUCCESS);
                    break;
                }
                EXPECT_EQ(status.load(), HAILO_SUCCESS);
                if (frame.outputs != frame.expected_outputs(path)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    const auto observed = hailort_sim::observe();
    // A failed ASSERT in a worker ends that worker's function and not the test. Its remaining
    // frames are then never submitted, and the count falls short of 8 x 25 = 200.
    EXPECT_EQ(observed.frames_submitted, uint64_t{threads * frames_per_thread});
    EXPECT_EQ(observed.frames_completed, observed.frames_submitted);
    EXPECT_EQ(observed.frames_in_flight, 0u);
}

// Walks the output as floats: for each class a box count, then that many boxes of five values,
// with no gap before the next class. If class 0 has two boxes, its count is at 0, the boxes at 1
// to 5 and 6 to 10, and the count of class 1 at 11.
TEST_F(InferenceTest, NmsOutputIsWellFormed)
{
    const std::string path = example("models/detector.hmodel.json");
    Pipeline pipeline(path);
    Frame frame(pipeline, 3);
    ASSERT_EQ(pipeline.configured.run_async(frame.bindings)->wait(5000ms), HAILO_SUCCESS);
    const auto &bytes = frame.outputs[0];
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    size_t at = 0;
    size_t total_boxes = 0;
    for (int c = 0; c < 80; ++c) {
        const float count = values[at++];
        // The count decides how far the walk goes, so it must be a whole number from 0 to 100
        // before it is used. These checks end the test on failure, where EXPECT would let the loop
        // read past the vector.
        ASSERT_EQ(count, static_cast<float>(static_cast<int>(count)));
        ASSERT_GE(count, 0.0f);
        ASSERT_LE(count, 100.0f);
        for (int b = 0; b < static_cast<int>(count); ++b, at += 5) {
            EXPECT_LE(values[at], values[at + 2]);      // y_min <= y_max
            EXPECT_LE(values[at + 1], values[at + 3]);  // x_min <= x_max
            EXPECT_GE(values[at], 0.0f);
            EXPECT_LT(values[at + 3], 1.0f);
            EXPECT_GT(values[at + 4], 0.0f);
            EXPECT_LE(values[at + 4], 1.0f);
        }
        total_boxes += static_cast<size_t>(count);
    }
    // Without any box the checks in the inner loop would never have run and the test would prove
    // nothing.
    EXPECT_GT(total_boxes, 0u);
    for (; at < values.size(); ++at) {
        ASSERT_EQ(values[at], 0.0f) << "beyond the last class at " << at;
    }
}

TEST_F(InferenceTest, ByteMaskNmsOutputHasItsOwnFrameSizeAndIsWrittenWithinIt)
{
    zm_test::TempDir dir;
    const std::string path = write_file(dir, "masks.hmodel.json", R"({"format": "hailort-sim-model", "version": 1,
        "network_group": "masks",
        "inputs": [{"name": "in", "format": {"type": "UINT8", "order": "NHWC"}, "shape": {"height": 2, "width": 2, "features": 3}}],
        "outputs": [{"name": "out", "format": {"type": "FLOAT32", "order": "HAILO_NMS_WITH_BYTE_MASK"},
                     "nms_shape": {"number_of_classes": 2, "max_bboxes_per_class": 1, "max_accumulated_mask_size": 10}}]})");
    Pipeline pipeline(path);
    // Two classes of one box at 38 each, plus the 10 of max_accumulated_mask_size, come to 86
    // bytes. That is not a multiple of four, so this FLOAT32 frame cannot be treated as a whole
    // number of floats.
    EXPECT_EQ(pipeline.model->output("out")->get_frame_size(), 2u * 1 * 38 + 10);
    Frame frame(pipeline, 5);
    ASSERT_EQ(pipeline.configured.run_async(frame.bindings)->wait(5000ms), HAILO_SUCCESS);
    EXPECT_EQ(frame.outputs, frame.expected_outputs(path));
}

// 65536 classes of 65536 boxes in FLOAT32 is 262144 bytes in 32-bit arithmetic: the frame is that
// small, the shape says otherwise, and the device writes only the classes that fit.
TEST_F(InferenceTest, AWrappedNmsSizeIsTheFrameAndIsWrittenWithinIt)
{
    zm_test::TempDir dir;
    const std::string path = write_file(dir, "huge.hmodel.json", R"({"format": "hailort-sim-model", "version": 1,
        "network_group": "huge",
        "inputs": [{"name": "in", "format": {"type": "UINT8", "order": "NHWC"}, "shape": {"height": 2, "width": 2, "features": 3}}],
        "outputs": [{"name": "out", "format": {"type": "FLOAT32", "order": "HAILO_NMS"},
                     "nms_shape": {"number_of_classes": 65536, "max_bboxes_per_class": 65536}}]})");
    Pipeline pipeline(path);
    auto output = pipeline.model->output("out").release();
    // A class takes 4 x (1 + 65536 x 5) = 1310724 bytes, which is 20 x 65536 + 4. Multiplied by
    // 65536 classes, the first part is a multiple of 2^32 and vanishes, and 4 x 65536 = 262144
    // remains. A single full class is thus larger than the whole frame, and code that fills it
    // must be bounded by the frame size and not by the shape.
    EXPECT_EQ(output.get_frame_size(), 262144u);
    EXPECT_EQ(output.get_nms_shape()->number_of_classes, 65536u);
    Frame frame(pipeline, 5);
    ASSERT_EQ(pipeline.configured.run_async(frame.bindings)->wait(5000ms), HAILO_SUCCESS);
    EXPECT_EQ(frame.outputs, frame.expected_outputs(path));
}

// The misuse destroys an object while something made from it is still alive. The message is a
// regular expression searched for in what the dying process writes to stderr, and it names both
// the object and what still depended on it.
struct LifetimeCase {
    const char *what;
    std::function<void()> misuse;
    const char *message;
};

class LifetimeDeathTest : public SimTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(LifetimeDeathTest, OuterObjectDestroyedFirstAborts)
{
    // The threadsafe style starts the test program anew for the death test instead of continuing
    // in a forked copy, which matters in a process that may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zm_test::DeathTestTmpdir scratch;
    EXPECT_DEATH(GetParam().misuse(), GetParam().message) << GetParam().what;
}

std::string small_model_path()
{
    // Static, so that the model outlives the call and the returned path does not outlast its
    // owner. It is created on the first call, when a misuse function runs, and not while the table
    // of cases is being built.
    static SmallModel model;
    return model.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LifetimeDeathTest,
    ::testing::Values(
        LifetimeCase{"vdevice before infer model",
                     [] {
                         auto pipeline = std::make_unique<Pipeline>(small_model_path());
                         // The extra reference keeps the InferModel alive after the pipeline drops
                         // its own. The configured model is cleared first, so the InferModel is
                         // the one dependant left when the virtual device goes.
                         auto model = pipeline->model;
                         pipeline->configured = {};
                         pipeline->model.reset();
                         pipeline->vdevice.reset();
                     },
                     "VDevice destroyed while 1 InferModel"},
        LifetimeCase{"infer model before configured model",
                     [] {
                         Pipeline pipeline(small_model_path());
                         pipeline.model.reset();
                     },
                     "InferModel destroyed while 1 ConfiguredInferModel"},
        LifetimeCase{"configured model before bindings",
                     [] {
                         Pipeline pipeline(small_model_path());
                         auto bindings = pipeline.configured.create_bindings().release();
                         pipeline.configured = {};
                     },
                     "ConfiguredInferModel destroyed while 1 ConfiguredInferModel::Bindings"},
        LifetimeCase{"configured model before a job neither waited for nor detached",
                     [] {
                         Pipeline pipeline(small_model_path());
                         Frame frame(pipeline, 1);
                         auto job = pipeline.configured.run_async(frame.bindings).release();
                         // Clearing the frame's bindings leaves the job as the sole dependant.
                         // Otherwise the bindings would also be alive when the configured model is
                         // destroyed, as in the case above.
                         frame.bindings = {};
                         pipeline.configured = {};
                     },
                     "ConfiguredInferModel destroyed while 1 AsyncInferJob"}));

}  // namespace
