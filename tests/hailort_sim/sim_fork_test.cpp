// fork() with virtual devices alive: the stand-in comes back in the child, and a virtual device
// on the service works there only when its fork hooks were called around the fork.
#include "sanitized_build.h"
#include "sim_test_support.h"

#include <atomic>
#include <thread>

// Children of this test create threads again after a fork of a process with threads.
extern "C" const char *__tsan_default_options() { return "die_after_fork=0"; }

namespace {

using namespace sim_test;
using namespace std::chrono_literals;

class ForkTest : public SimTest {};

// One frame through the pipeline; its status, or the job's wait status when that failed.
hailo_status run_frame(Pipeline &pipeline, uint32_t seed, const std::string &model_path)
{
    if (auto bindings = pipeline.configured.create_bindings(); !bindings) {
        return bindings.status();
    }
    Frame frame(pipeline, seed);
    if (const hailo_status ready = pipeline.configured.wait_for_async_ready(5000ms); ready != HAILO_SUCCESS) {
        return ready;
    }
    std::atomic<hailo_status> completed{HAILO_UNINITIALIZED};
    auto job = pipeline.configured.run_async(frame.bindings,
                                             [&](const hailort::AsyncInferCompletionInfo &info) { completed = info.status; });
    if (!job) {
        return job.status();
    }
    if (const hailo_status waited = job->wait(5000ms); waited != HAILO_SUCCESS) {
        return waited;
    }
    if (completed != HAILO_SUCCESS) {
        return completed;
    }
    return frame.outputs == frame.expected_outputs(model_path) ? HAILO_SUCCESS : HAILO_INTERNAL_FAILURE;
}

struct ForkCase {
    const char *what;
    bool service;
    bool hooks;
    bool child_works;
};

class ForkHooksTest : public ForkTest, public ::testing::WithParamInterface<ForkCase> {};

TEST_P(ForkHooksTest, ChildUsesTheVirtualDeviceOnlyAsTheHooksAllow)
{
    const ForkCase &c = GetParam();
    SmallModel model(4, 2'000);
    Pipeline pipeline(model.path(), {"0000:01:00.0"}, c.service);
    ASSERT_EQ(run_frame(pipeline, 1, model.path()), HAILO_SUCCESS);

    if (c.hooks) {
        ASSERT_EQ(pipeline.vdevice->before_fork(), HAILO_SUCCESS);
    }
    const int child = run_in_child([&] {
        if (c.hooks && pipeline.vdevice->after_fork_in_child() != HAILO_SUCCESS) {
            return 3;
        }
        const hailo_status status = run_frame(pipeline, 2, model.path());
        if (c.child_works) {
            return status == HAILO_SUCCESS ? 0 : 1;
        }
        // The failure is an error status on the next use, and stays.
        return status == HAILO_RPC_FAILED && run_frame(pipeline, 3, model.path()) == HAILO_RPC_FAILED ? 0 : 2;
    });
    if (c.hooks) {
        EXPECT_EQ(pipeline.vdevice->after_fork_in_parent(), HAILO_SUCCESS);
    }
    EXPECT_EQ(child, 0) << c.what;
    EXPECT_EQ(run_frame(pipeline, 4, model.path()), HAILO_SUCCESS) << c.what << ": the parent goes on";
}

INSTANTIATE_TEST_SUITE_P(Cases, ForkHooksTest,
                         ::testing::Values(ForkCase{"service with hooks", true, true, true},
                                           ForkCase{"service without hooks", true, false, false},
                                           ForkCase{"no service, no hooks", false, false, true},
                                           ForkCase{"no service with hooks", false, true, true}));

TEST_F(ForkTest, AfterForkInChildWithoutBeforeForkFails)
{
    SmallModel model;
    Pipeline pipeline(model.path());
    const int child = run_in_child([&] { return pipeline.vdevice->after_fork_in_child() == HAILO_SUCCESS ? 1 : 0; });
    EXPECT_EQ(child, 0);
}

TEST_F(ForkTest, FramesInFlightAtTheForkFinishInTheParentOnly)
{
    // Its allocator takes no lock around fork(): the child's device thread can find one held by
    // a thread of the parent's that was allocating, and its frame then never ends.
    if (zm_test::kSanitizer == "address") {
        GTEST_SKIP() << "AddressSanitizer's allocator is not safe across fork()";
    }
    SmallModel model(1, 0);
    Pipeline pipeline(model.path());
    Frame frame(pipeline, 1);
    std::atomic<int> calls{0};
    hailort_sim::hold_frames(true);
    auto job = pipeline.configured.run_async(frame.bindings, [&](const hailort::AsyncInferCompletionInfo &) { ++calls; })
                   .release();
    ASSERT_EQ(pipeline.vdevice->before_fork(), HAILO_SUCCESS);
    const int child = run_in_child([&] {
        if (pipeline.vdevice->after_fork_in_child() != HAILO_SUCCESS) {
            return 3;
        }
        hailort_sim::hold_frames(false);
        if (job.wait(5000ms) != HAILO_STREAM_ABORT || calls != 0) {
            return 1;
        }
        // Its queue slot is free again: the one-frame queue takes the child's own frame.
        return run_frame(pipeline, 2, model.path()) == HAILO_SUCCESS ? 0 : 2;
    });
    EXPECT_EQ(pipeline.vdevice->after_fork_in_parent(), HAILO_SUCCESS);
    EXPECT_EQ(child, 0);
    hailort_sim::hold_frames(false);
    EXPECT_EQ(job.wait(5000ms), HAILO_SUCCESS);
    EXPECT_EQ(calls, 1);
}

TEST_F(ForkTest, ForkWhileThreadsSubmitHangsNeitherProcess)
{
    SmallModel model(4, 500);
    Pipeline pipeline(model.path());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> submitters;
    // The submitters allocate nothing of their own in their loop: AddressSanitizer's allocator
    // (GCC 12) is not locked around fork(), so a thread inside malloc at the fork would leave the
    // child's next malloc hanging, whatever the runtime does.
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            Frame frame(pipeline, static_cast<uint32_t>(t));
            const auto expected = frame.expected_outputs(model.path());
            std::atomic<hailo_status> completed{HAILO_UNINITIALIZED};
            const auto record = [&completed](const hailort::AsyncInferCompletionInfo &info) { completed = info.status; };
            while (!stop) {
                frame.outputs[0].assign(frame.outputs[0].size(), 0);
                auto job = pipeline.configured.wait_for_async_ready(5000ms) == HAILO_SUCCESS
                               ? pipeline.configured.run_async(frame.bindings, record)
                               : hailort::make_unexpected(HAILO_TIMEOUT);
                const bool done = job && job->wait(5000ms) == HAILO_SUCCESS && completed == HAILO_SUCCESS;
                if (!done || frame.outputs != expected) {
                    ++failures;
                }
            }
        });
    }
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(20ms);
        ASSERT_EQ(pipeline.vdevice->before_fork(), HAILO_SUCCESS);
        const int child = run_in_child([&] {
            if (pipeline.vdevice->after_fork_in_child() != HAILO_SUCCESS) {
                return 3;
            }
            for (uint32_t i = 0; i < 5; ++i) {
                if (run_frame(pipeline, 900 + i, model.path()) != HAILO_SUCCESS) {
                    return 1;
                }
            }
            return 0;
        });
        ASSERT_EQ(pipeline.vdevice->after_fork_in_parent(), HAILO_SUCCESS);
        EXPECT_EQ(child, 0) << "round " << round;
    }
    stop = true;
    for (auto &submitter : submitters) {
        submitter.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
