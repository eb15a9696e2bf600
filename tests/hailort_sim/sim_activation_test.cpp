// Scheduling NONE: activation of configured models and frames before it; ConfiguredInferModel::run.
#include "sim_test_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;

// Exercises activation with the scheduler off and on, and the blocking run(). This function builds
// a virtual device with the wanted algorithm; a Served on it owns a configured model, its buffers
// and its bindings, and its frame() sends one frame through and gives the resulting status. With
// scheduling off, a virtual device has a single active place, which activate() takes and
// deactivate() or the model's destruction frees. A frame sent without that place shuts its model
// down, so a test that needs a serving model must activate it first.
std::unique_ptr<hailort::VDevice> vdevice_scheduled_by(hailo_scheduling_algorithm_t algorithm)
{
    hailo_vdevice_params_t params;
    hailo_init_vdevice_params(&params);
    params.scheduling_algorithm = algorithm;
    return hailort::VDevice::create(params).release();
}

// A configured model with buffers bound for its frames.
struct Served {
    // The bindings view the object's own vectors, so a copy of a Served would still point at the
    // buffers of the original, and the vectors must not be resized.
    Served(hailort::VDevice &vdevice, const std::string &path)
        : model(vdevice.create_infer_model(path).release()), configured(model->configure().release()),
          input(model->input()->get_frame_size(), 3), output(model->output()->get_frame_size()),
          bindings(configured.create_bindings().release())
    {
        bindings.input()->set_buffer(hailort::MemoryView(input.data(), input.size()));
        bindings.output()->set_buffer(hailort::MemoryView(output.data(), output.size()));
    }

    // Submits one frame and gives what its callback got, or the submission's failure.
    hailo_status frame()
    {
        // The callback refers to this local promise, so frame() must not return before it has run.
        // get() waits for that without a time limit, and wait() then lets the job itself end.
        std::promise<hailo_status> done;
        auto job = configured.run_async(bindings, [&](const hailort::AsyncInferCompletionInfo &info) {
            done.set_value(info.status);
        });
        if (!job) {
            return job.status();
        }
        const hailo_status status = done.get_future().get();
        job->wait(1s);
        return status;
    }

    // Members are initialised in this order, and the constructor depends on it: the buffers take
    // their sizes from model, and bindings come from configured.
    std::shared_ptr<hailort::InferModel> model;
    hailort::ConfiguredInferModel configured;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    hailort::ConfiguredInferModel::Bindings bindings;
};

class ActivationTest : public SimTest {
protected:
    SmallModel m_small;
};

TEST_F(ActivationTest, AFrameBeforeActivationFailsAndShutsTheModelDown)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_NONE);
    Served early(*vdevice, m_small.path());
    EXPECT_EQ(early.frame(), HAILO_STREAM_NOT_ACTIVATED) << "the submission succeeds, the frame fails";
    // Activation and shutdown are separate states: activate() still succeeds on a model that can
    // no longer serve.
    EXPECT_EQ(early.configured.activate(), HAILO_SUCCESS);
    EXPECT_EQ(early.frame(), HAILO_STREAM_NOT_ACTIVATED) << "activation does not bring a shut-down model back";
}

TEST_F(ActivationTest, OneModelOfAVirtualDeviceIsActiveAtATime)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_NONE);
    Served first(*vdevice, m_small.path());
    Served second(*vdevice, m_small.path());
    EXPECT_EQ(first.configured.activate(), HAILO_SUCCESS);
    EXPECT_EQ(first.configured.activate(), HAILO_INVALID_OPERATION) << "twice";
    EXPECT_EQ(second.configured.activate(), HAILO_INVALID_OPERATION) << "another is active";
    EXPECT_EQ(first.frame(), HAILO_SUCCESS);
    EXPECT_EQ(second.configured.deactivate(), HAILO_SUCCESS) << "not active: nothing to do";
    EXPECT_EQ(first.configured.deactivate(), HAILO_SUCCESS);
    EXPECT_EQ(first.configured.deactivate(), HAILO_SUCCESS);
    EXPECT_EQ(second.configured.activate(), HAILO_SUCCESS);
    EXPECT_EQ(second.frame(), HAILO_SUCCESS);
    // first served a frame earlier in this test; losing the active place is enough to make its
    // frames fail.
    EXPECT_EQ(first.frame(), HAILO_STREAM_NOT_ACTIVATED);
}

TEST_F(ActivationTest, DestroyingTheActiveModelFreesItsPlace)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_NONE);
    {
        // The inner scope ends with the model still active and no deactivate() call, so its
        // destruction has to free the place.
        Served gone(*vdevice, m_small.path());
        ASSERT_EQ(gone.configured.activate(), HAILO_SUCCESS);
    }
    Served next(*vdevice, m_small.path());
    EXPECT_EQ(next.configured.activate(), HAILO_SUCCESS);
}

TEST_F(ActivationTest, TheSchedulerServesWithoutActivationAndRefusesIt)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN);
    Served served(*vdevice, m_small.path());
    EXPECT_EQ(served.configured.activate(), HAILO_INVALID_OPERATION);
    EXPECT_EQ(served.configured.deactivate(), HAILO_SUCCESS);
    // The refused activate() and the deactivate() that did nothing must leave the scheduled model
    // serving.
    EXPECT_EQ(served.frame(), HAILO_SUCCESS);
}

// Every frame ends with one of the two statuses, whatever the interleaving; under the sanitizers
// the slot's state is read and written without a race.
TEST_F(ActivationTest, ThreadsRacingActivationWithFramesSeeOneOfTwoOutcomes)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_NONE);
    // Held by pointer so that each Served stays where it is: its bindings view its own buffers,
    // and the submitting threads keep its address.
    std::vector<std::unique_ptr<Served>> models;
    for (int i = 0; i < 4; ++i) {
        models.push_back(std::make_unique<Served>(*vdevice, m_small.path()));
    }
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        for (int round = 0; !stop.load(); ++round) {
            // Goes round the models: round 5 toggles model 5 % 4 = 1. Only this thread activates,
            // and it deactivates each model before taking the next, so one model at most is
            // active.
            Served &model = *models[static_cast<size_t>(round) % models.size()];
            model.configured.activate();
            std::this_thread::yield();
            model.configured.deactivate();
        }
    });
    std::vector<std::thread> submitters;
    std::atomic<int> unexpected{0};
    for (auto &model : models) {
        // The pointer is captured by value because the loop's model reference ends with each turn,
        // while the thread goes on.
        submitters.emplace_back([&, served = model.get()] {
            for (int frame = 0; frame < 50; ++frame) {
                // Once a frame meets an inactive model, that model is shut down and the rest of
                // its 50 frames fail with the same status, so successes can only come before the
                // first failure.
                const hailo_status status = served->frame();
                if (status != HAILO_SUCCESS && status != HAILO_STREAM_NOT_ACTIVATED) {
                    ++unexpected;
                }
            }
        });
    }
    for (auto &thread : submitters) {
        thread.join();
    }
    // The toggler is stopped only after the submitters have ended, so activation keeps changing
    // for as long as frames are sent. Every thread must be joined before the state it refers to
    // goes away.
    stop = true;
    toggler.join();
    EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(ActivationTest, AnUnknownSchedulingAlgorithmIsRefusedOnceTheDevicesOpen)
{
    hailo_vdevice_params_t params;
    hailo_init_vdevice_params(&params);
    params.scheduling_algorithm = static_cast<hailo_scheduling_algorithm_t>(7);
    EXPECT_EQ(hailort::VDevice::create(params).status(), HAILO_INVALID_ARGUMENT);
    // With the device taken, the same parameters have two reasons to fail, and the status shows
    // which is checked first.
    auto holder = hailort::VDevice::create().release();
    EXPECT_EQ(hailort::VDevice::create(params).status(), HAILO_OUT_OF_PHYSICAL_DEVICES)
        << "the devices are looked at first";
    holder.reset();
    EXPECT_TRUE(hailort::VDevice::create()) << "the refused creation left its device free";
}

// The active model stays active in a child of a fork, which serves its frames at once; the
// parent's frames go on too.
TEST_F(ActivationTest, AForkedChildServesTheActiveModelItInherited)
{
    auto vdevice = vdevice_scheduled_by(HAILO_SCHEDULING_ALGORITHM_NONE);
    Served active(*vdevice, m_small.path());
    Served inactive(*vdevice, m_small.path());
    ASSERT_EQ(active.configured.activate(), HAILO_SUCCESS);
    // The child's exit code names the step that failed: 1 for the inherited active model's frame,
    // 2 for the place being free when it should be taken, 3 for handing it over inside the child.
    const int child = run_in_child([&] {
        if (active.frame() != HAILO_SUCCESS) {
            return 1;
        }
        if (inactive.configured.activate() != HAILO_INVALID_OPERATION) {
            return 2;
        }
        active.configured.deactivate();
        return inactive.configured.activate() == HAILO_SUCCESS && inactive.frame() == HAILO_SUCCESS ? 0 : 3;
    });
    EXPECT_EQ(child, 0);
    EXPECT_EQ(active.frame(), HAILO_SUCCESS) << "the child's deactivation was its own";
}

class RunTest : public SimTest {
protected:
    SmallModel m_small{2, 0};
};

TEST_F(RunTest, WaitsForTheFrameWhateverItsStatus)
{
    auto vdevice = hailort::VDevice::create().release();
    Served served(*vdevice, m_small.path());
    EXPECT_EQ(served.configured.run(served.bindings, 1s), HAILO_SUCCESS);
    std::vector<uint8_t> input = served.input;
    EXPECT_EQ(served.output, hailort_sim::reference_outputs(m_small.path(), {hailort::MemoryView(input.data(), input.size())})->front());
    // The fault makes the frame fail on completion, yet run() returns success. A caller that needs
    // the frame's own status must take it from a run_async callback.
    hailort_sim::set_model_fault(m_small.path(), hailort_sim::Operation::completion, HAILO_INTERNAL_FAILURE);
    EXPECT_EQ(served.configured.run(served.bindings, 1s), HAILO_SUCCESS) << "a failed frame is waited for too";
}

TEST_F(RunTest, ATimeOutIsReportedAndARefusedSubmissionLeavesTheModelServing)
{
    auto vdevice = hailort::VDevice::create().release();
    Served served(*vdevice, m_small.path());
    // These bindings have no buffers, so run() fails at the submission and no frame enters the
    // queue.
    hailort::ConfiguredInferModel::Bindings unbound = served.configured.create_bindings().release();
    EXPECT_EQ(served.configured.run(unbound, 1s), HAILO_NOT_FOUND);
    EXPECT_EQ(served.frame(), HAILO_SUCCESS) << "run's refusal shut nothing down";
    // Held frames do not complete, so the 20 ms run out. The hold must be lifted afterwards, or
    // the wait below could not succeed.
    hailort_sim::hold_frames(true);
    EXPECT_EQ(served.configured.run(served.bindings, 20ms), HAILO_TIMEOUT);
    hailort_sim::hold_frames(false);
    // The frame that timed out still reads and writes the buffers: they stay until it has run.
    const size_t queue_size = served.configured.get_async_queue_size().release();
    // Asking for as many free places as the queue has means waiting until it is empty: with a
    // queue of 4, until all 4 are free.
    EXPECT_EQ(served.configured.wait_for_async_ready(1s, static_cast<uint32_t>(queue_size)), HAILO_SUCCESS);
}

}  // namespace
