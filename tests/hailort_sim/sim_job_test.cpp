// Jobs, held frames and shutdown: how a frame ends when nobody waits for it, when its job gives up
// waiting, and when its configured model is shut down or destroyed under it.
#include "sim_test_support.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using hailort::AsyncInferCompletionInfo;
using hailort::AsyncInferJob;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Checks when an asynchronous frame ends, with which status, and who has to wait for it. A typical
// test builds a SmallModel file, opens a Pipeline on it, binds a Frame and submits it with
// run_async(), then watches the job and a Completion filled in by the frame's callback.
// hold_frames() keeps submitted frames in flight so that a test can act on them in a known state,
// and observe() supplies the counters checked afterwards. Buffers and Completion objects are
// borrowed by the running frame, so a test has to see the frame end before they go out of scope.
class JobTest : public SimTest {};

// What a callback saw, readable from the test thread.
struct Completion {
    // Both fields are atomic because the callback and the polling test may run on different
    // threads.
    std::atomic<int> calls{0};
    std::atomic<hailo_status> status{HAILO_UNINITIALIZED};

    // The returned callback captures this, so the Completion has to stay in place until the frame
    // has ended.
    std::function<void(const AsyncInferCompletionInfo &)> callback()
    {
        return [this](const AsyncInferCompletionInfo &info) {
            // The status is stored before the count goes up, so a thread that sees calls above
            // zero also reads the final status.
            status = info.status;
            ++calls;
        };
    }
    // Polls once a millisecond until the first call or the limit. The count is read once more
    // after the loop, so a call that lands right at the deadline still counts.
    bool wait_called(std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (calls == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return calls > 0;
    }
};

struct DisarmCase {
    const char *what;
    // Has to leave the job in a state where its destructor no longer waits for the frame.
    std::function<void(AsyncInferJob &)> before_destruction;
};

class DisarmTest : public JobTest, public ::testing::WithParamInterface<DisarmCase> {};

TEST_P(DisarmTest, DestructorReturnsAtOnceAndTheFrameRunsOn)
{
    // The device time has to be longer than the 200 ms bound below, otherwise the frame could
    // finish first and a destructor that waited would go unnoticed.
    SmallModel model(4, 300'000);
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    Completion completion;
    const auto start = Clock::now();
    {
        // The inner block limits the job's lifetime: its destructor runs at the closing brace,
        // before the elapsed time is read.
        auto job = pipeline.configured.run_async(frame.bindings, completion.callback()).release();
        GetParam().before_destruction(job);
    }
    EXPECT_LT(Clock::now() - start, 200ms) << GetParam().what;
    // No call yet shows that the frame is still running, so the quick return did not come from a
    // frame that had already finished.
    EXPECT_EQ(completion.calls, 0) << GetParam().what;
    ASSERT_TRUE(completion.wait_called(5000ms)) << GetParam().what;
    EXPECT_EQ(completion.status, HAILO_SUCCESS);
    // Asking for 4 free places in a queue of 4 means that no frame is left in it, so the outputs
    // can be compared.
    ASSERT_EQ(pipeline.configured.wait_for_async_ready(5000ms, 4), HAILO_SUCCESS);
    EXPECT_EQ(frame.outputs, frame.expected_outputs(model.path())) << "written at the end of the device time";
}

// Each case disarms the destructor in another way. The 10 ms wait expires well within the device
// time, and the last case moves the job into a temporary, so neither the temporary nor the emptied
// original may block when destroyed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisarmTest,
    ::testing::Values(DisarmCase{"wait timed out", [](AsyncInferJob &job) { EXPECT_EQ(job.wait(10ms), HAILO_TIMEOUT); }},
                      DisarmCase{"wait failed",
                                 [](AsyncInferJob &job) {
                                     // The injected fault makes wait() return without waiting for
                                     // the frame; using up its 5000 ms limit, or even the device
                                     // time, would break the 200 ms bound.
                                     hailort_sim::set_fault(hailort_sim::Operation::job_wait, HAILO_INTERNAL_FAILURE);
                                     EXPECT_EQ(job.wait(5000ms), HAILO_INTERNAL_FAILURE);
                                 }},
                      DisarmCase{"detached", [](AsyncInferJob &job) { job.detach(); }},
                      DisarmCase{"moved from, then the move detached",
                                 [](AsyncInferJob &job) { AsyncInferJob(std::move(job)).detach(); }}));

// A default-constructed job has no frame behind it, so even a zero timeout is enough.
TEST_F(JobTest, EmptyJobWaitSucceeds) { EXPECT_EQ(AsyncInferJob().wait(0ms), HAILO_SUCCESS); }

TEST_F(JobTest, UnwaitedJobGivesUpAfterItsTimeoutWithOneLineAndTheFrameRunsOn)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    Completion completion;
    // Shortens the destructor's wait so that the test can sit through it. With the frame held, the
    // wait can only end by timing out.
    hailort_sim::set_job_destructor_timeout(50ms);
    hailort_sim::hold_frames(true);
    const auto start = Clock::now();
    ::testing::internal::CaptureStderr();
    { auto job = pipeline.configured.run_async(frame.bindings, completion.callback()).release(); }
    // The capture starts just before submission and stops right after the job's block, so the text
    // covers run_async() and the destructor only.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The lower bound proves that the destructor did wait its 50 ms; the upper one proves that it
    // then gave up.
    EXPECT_GE(Clock::now() - start, 50ms);
    EXPECT_LT(Clock::now() - start, 2000ms);
    EXPECT_THAT(logged, HasSubstr("without wait() or detach()"));
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    // Giving up on the job does not cancel the frame, which still counts as in flight.
    EXPECT_EQ(hailort_sim::observe().frames_in_flight, 1u);
    EXPECT_EQ(frame.outputs[0], std::vector<uint8_t>(40, 0xEE)) << "a held frame touches no buffer";
    hailort_sim::hold_frames(false);
    ASSERT_TRUE(completion.wait_called(5000ms));
    EXPECT_EQ(completion.status, HAILO_SUCCESS);
}

TEST_F(JobTest, HeldFramesCompleteWhenReleasedOrByReset)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    hailort_sim::hold_frames(true);
    auto job = pipeline.configured.run_async(frame.bindings).release();
    EXPECT_EQ(job.wait(100ms), HAILO_TIMEOUT);
    hailort_sim::hold_frames(false);
    // A wait that timed out does not use up the job: the same object can be waited on again and
    // then reports the frame's real end.
    EXPECT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    EXPECT_EQ(frame.outputs, frame.expected_outputs(model.path()));

    hailort_sim::hold_frames(true);
    auto second = pipeline.configured.run_async(frame.bindings).release();
    EXPECT_EQ(second.wait(50ms), HAILO_TIMEOUT);
    // reset() has to let the held frame go by itself, as hold_frames(false) is not called this
    // time.
    hailort_sim::reset();
    EXPECT_EQ(second.wait(5000ms), HAILO_SUCCESS);
}

// The ways a configured model ends its frames in flight, each with the frames held on their device.
struct ShutdownCase {
    const char *what;
    // The second argument is a bound frame that has not been submitted, for cases that need one
    // more submission.
    std::function<void(Pipeline &, Frame &)> shut_down;
    // False when the case destroys the configured model, which rules out the checks that call it
    // again.
    bool configured_remains = true;
};

class ShutdownTest : public JobTest, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownTest, FramesInFlightEndAbortedThroughTheirCallbacks)
{
    // A queue of 2 is filled exactly by the two frames below, so one more submission finds it
    // full.
    SmallModel model(2, 100'000);
    auto pipeline = std::make_unique<Pipeline>(model.path());
    std::vector<std::unique_ptr<Frame>> frames;
    Completion completions[2];
    hailort_sim::hold_frames(true);
    for (auto &completion : completions) {
        frames.push_back(std::make_unique<Frame>(*pipeline, 1));
        // Detaching keeps the temporary job's destructor from waiting for a held frame.
        pipeline->configured.run_async(frames.back()->bindings, completion.callback())->detach();
        frames.back()->bindings = {};  // the frame keeps its views; the configured model may go
    }
    Frame extra(*pipeline, 2);
    const auto start = Clock::now();
    GetParam().shut_down(*pipeline, extra);
    for (auto &completion : completions) {
        ASSERT_TRUE(completion.wait_called(5000ms)) << GetParam().what;
        EXPECT_EQ(completion.status, HAILO_STREAM_ABORT) << GetParam().what;
    }
    EXPECT_LT(Clock::now() - start, 2000ms) << "held frames end at once";
    for (const auto &frame : frames) {
        EXPECT_EQ(frame->outputs[0], std::vector<uint8_t>(40, 0xEE)) << "an aborted frame writes nothing";
    }
    const auto observed = hailort_sim::observe();
    // Only the two submitted frames count; the extra one was refused or not submitted at all.
    EXPECT_EQ(observed.frames_aborted, 2u);
    EXPECT_EQ(observed.shutdowns, 1u);
    EXPECT_EQ(observed.frames_in_flight, 0u);
    if (GetParam().configured_remains) {
        // Shut down for good: only a new configured model serves again.
        EXPECT_EQ(pipeline->configured.run_async(extra.bindings).status(), HAILO_STREAM_ABORT);
        // An empty queue counts as ready even after shutdown, so a zero timeout succeeds.
        EXPECT_EQ(pipeline->configured.wait_for_async_ready(0ms), HAILO_SUCCESS);
        EXPECT_EQ(hailort_sim::observe().shutdowns, 1u) << "counted once";
        // The hold is still on at this point and would also stop the fresh frame from completing.
        hailort_sim::hold_frames(false);
        // Bindings keep their configured model alive, so they are dropped before the handle is
        // replaced.
        extra.bindings = {};
        pipeline->configured = pipeline->model->configure().release();
        Frame fresh(*pipeline, 3);
        EXPECT_EQ(pipeline->configured.run_async(fresh.bindings)->wait(5000ms), HAILO_SUCCESS);
    }
}

// The second and third cases show that a refused submission does more than return its status: it
// also shuts the model down and aborts the frames already queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownTest,
    ::testing::Values(
        ShutdownCase{"shutdown()",
                     [](Pipeline &p, Frame &) {
                         EXPECT_EQ(p.configured.shutdown(), HAILO_SUCCESS);
                         EXPECT_EQ(hailort_sim::observe().frames_in_flight, 0u) << "returns once none is in flight";
                     }},
        ShutdownCase{"full queue",
                     [](Pipeline &p, Frame &f) {
                         EXPECT_EQ(p.configured.run_async(f.bindings).status(), HAILO_QUEUE_IS_FULL);
                     }},
        ShutdownCase{"injected submission failure",
                     [](Pipeline &p, Frame &f) {
                         hailort_sim::set_fault(hailort_sim::Operation::run_async, HAILO_INTERNAL_FAILURE);
                         EXPECT_EQ(p.configured.run_async(f.bindings).status(), HAILO_INTERNAL_FAILURE);
                         // With the fault still set, the later run_async() would return the
                         // injected status instead of HAILO_STREAM_ABORT.
                         hailort_sim::clear_faults();
                     }},
        ShutdownCase{"destruction",
                     [](Pipeline &p, Frame &f) {
                         // The extra frame's bindings would keep the configured model alive, and
                         // clearing p.configured would then not destroy it.
                         f.bindings = {};
                         p.configured = {};
                         EXPECT_EQ(hailort_sim::observe().frames_in_flight, 0u) << "returns once none is in flight";
                     },
                     false}));

// A frame that fails on the device shuts its pipeline down with its own status: the frames behind
// it and every later submission report that status, which a later shutdown does not replace.
TEST_F(JobTest, AFailedFrameShutsThePipelineDownWithItsStatus)
{
    SmallModel model(3);
    Pipeline pipeline(model.path());
    hailort_sim::hold_frames(true);
    std::vector<std::unique_ptr<Frame>> frames;
    Completion completions[3];
    for (auto &completion : completions) {
        // The fault is set anew before each submission: the list is empty only for frame 0, which
        // gets the failure, while frames 1 and 2 get HAILO_SUCCESS. Frame 0 still fails after
        // release, so the fault in force at submission is the one that applies.
        hailort_sim::set_fault(hailort_sim::Operation::completion,
                               frames.empty() ? HAILO_INTERNAL_FAILURE : HAILO_SUCCESS);
        frames.push_back(std::make_unique<Frame>(pipeline, 1));
        pipeline.configured.run_async(frames.back()->bindings, completion.callback())->detach();
    }
    hailort_sim::hold_frames(false);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(completions[i].wait_called(5000ms));
        EXPECT_EQ(completions[i].status, HAILO_INTERNAL_FAILURE) << "frame " << i;
        EXPECT_EQ(frames[i]->outputs[0], std::vector<uint8_t>(40, 0xEE)) << "frame " << i << " wrote nothing";
    }
    Frame later(pipeline, 2);
    EXPECT_EQ(pipeline.configured.run_async(later.bindings).status(), HAILO_INTERNAL_FAILURE);
    EXPECT_EQ(pipeline.configured.shutdown(), HAILO_SUCCESS);
    EXPECT_EQ(pipeline.configured.run_async(later.bindings).status(), HAILO_INTERNAL_FAILURE) << "the first cause stays";
    const auto observed = hailort_sim::observe();
    // The failure itself was the one shutdown; the explicit shutdown() call adds nothing to the
    // count.
    EXPECT_EQ(observed.shutdowns, 1u);
    EXPECT_EQ(observed.frames_aborted, 2u) << "the two behind the failed one";
    later.bindings = {};
    frames.clear();
    pipeline.configured = pipeline.model->configure().release();
    Frame fresh(pipeline, 3);
    EXPECT_EQ(pipeline.configured.run_async(fresh.bindings)->wait(5000ms), HAILO_SUCCESS);
}

TEST_F(JobTest, ShutdownFromTheFramesOwnCallbackDoesNotWaitForItself)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    Completion completion;
    // A copy shares its state with the original, so shutting it down in the callback also makes
    // pipeline.configured refuse frames at the end.
    auto configured = pipeline.configured;
    auto job = pipeline.configured
                   .run_async(frame.bindings,
                              [&](const AsyncInferCompletionInfo &info) {
                                  // The frame counts as running until its callback returns, so a
                                  // shutdown() that waited for it here would block forever.
                                  EXPECT_EQ(configured.shutdown(), HAILO_SUCCESS);
                                  completion.callback()(info);
                              })
                   .release();
    EXPECT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    // Read without polling, which relies on wait() returning only after the callback has run. The
    // frame keeps its own success although the model was shut down during its callback.
    EXPECT_EQ(completion.status, HAILO_SUCCESS);
    EXPECT_EQ(pipeline.configured.run_async(frame.bindings).status(), HAILO_STREAM_ABORT);
}

TEST_F(JobTest, LastCopyDroppedInACallbackEndsTheFramesQueuedBehindOnTheSameDevice)
{
    // The device time leaves room to drop the other handles below before the first callback runs.
    SmallModel model(4, 50'000);
    Pipeline pipeline(model.path());
    Frame first(pipeline, 1), second(pipeline, 2);
    auto last_copy = std::make_unique<hailort::ConfiguredInferModel>(pipeline.configured);
    Completion dropped, queued;
    pipeline.configured.run_async(first.bindings, [&](const AsyncInferCompletionInfo &info) {
        // Dropping the copy comes before the completion is recorded, so once dropped is seen as
        // called, the destruction of the model has finished.
        last_copy.reset();
        dropped.callback()(info);
    })->detach();
    pipeline.configured.run_async(second.bindings, queued.callback())->detach();
    first.bindings = {};
    second.bindings = {};
    // With both bindings and this handle gone, last_copy is the only owner left, and its reset in
    // the callback is what destroys the model.
    pipeline.configured = {};
    const auto start = Clock::now();
    ASSERT_TRUE(dropped.wait_called(5000ms));
    EXPECT_LT(Clock::now() - start, 2000ms) << "the engine cannot wait for a frame only it can end";
    EXPECT_EQ(dropped.status, HAILO_SUCCESS);
    // Not polled for: the queued frame has to be ended inside last_copy.reset(), before the first
    // completion is recorded.
    EXPECT_EQ(queued.status, HAILO_STREAM_ABORT);
}

TEST_F(JobTest, FramesOfAShutDownModelQueuedBehindAnotherModelsFrameEndAtOnce)
{
    // The slow frame has to occupy the device for longer than the 1000 ms bound, so that a
    // shutdown which waited for its turn on the engine would fail the test.
    SmallModel slow(4, 1'500'000);
    SmallModel fast(4, 0);
    Pipeline blocking(slow.path());
    Pipeline stopped(fast.path());  // same group, so the same device and its one engine
    Frame first(blocking, 1), second(stopped, 2);
    auto long_job = blocking.configured.run_async(first.bindings).release();
    Completion completion;
    stopped.configured.run_async(second.bindings, completion.callback())->detach();
    const auto start = Clock::now();
    EXPECT_EQ(stopped.configured.shutdown(), HAILO_SUCCESS);
    EXPECT_LT(Clock::now() - start, 1000ms);
    // Read straight after shutdown(), so the aborted frame's callback must have run before that
    // call returned.
    EXPECT_EQ(completion.status, HAILO_STREAM_ABORT);
    // Shutting down one model leaves the other model's running frame alone.
    EXPECT_EQ(long_job.wait(5000ms), HAILO_SUCCESS);
}

struct EmptyCall {
    // The method name as it appears in the abort message, such as run_async in
    // "ConfiguredInferModel::run_async called on an empty configured model".
    const char *call;
    std::function<void(hailort::ConfiguredInferModel &)> perform;
};

class EmptyConfiguredDeathTest : public SimTest, public ::testing::WithParamInterface<EmptyCall> {};

TEST_P(EmptyConfiguredDeathTest, AbortsNamingTheCall)
{
    // In this style GoogleTest starts the test binary afresh for the death statement instead of
    // only forking, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zm_test::DeathTestTmpdir scratch;
    hailort::ConfiguredInferModel empty;
    EXPECT_DEATH(GetParam().perform(empty),
                 std::string("ConfiguredInferModel::") + GetParam().call + " called on an empty configured model");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyConfiguredDeathTest,
    ::testing::Values(EmptyCall{"create_bindings", [](auto &c) { (void)c.create_bindings(); }},
                      EmptyCall{"wait_for_async_ready", [](auto &c) { (void)c.wait_for_async_ready(0ms); }},
                      EmptyCall{"run_async", [](auto &c) { (void)c.run_async(hailort::ConfiguredInferModel::Bindings{}); }},
                      EmptyCall{"get_async_queue_size", [](auto &c) { (void)c.get_async_queue_size(); }},
                      EmptyCall{"shutdown", [](auto &c) { (void)c.shutdown(); }}));

// Binding and submission both accept the null pointer; the process stops only when the frame gets
// to the device, with a message naming the stream.
TEST_F(JobTest, NullBufferIsAcceptedAndStopsTheProcessAtTheDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zm_test::DeathTestTmpdir scratch;
    SmallModel model;
    EXPECT_DEATH(
        {
            Pipeline pipeline(model.path());
            Frame frame(pipeline, 1);
            if (frame.bindings.input("small/in")->set_buffer(hailort::MemoryView(nullptr, 48)) != HAILO_SUCCESS) {
                // An abort here also kills the child but prints no matching message, so
                // EXPECT_DEATH still fails if an earlier step refuses the buffer.
                std::abort();
            }
            auto job = pipeline.configured.run_async(frame.bindings);
            if (!job) {
                std::abort();
            }
            (void)job->wait(5000ms);
        },
        "reached the device with a null buffer for stream small/in");
}

}  // namespace
