// Configures the agent and runs Forward on worker threads; the calling thread draws the progress.
#include "model_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "interrupt.h"
#include "model_description.h"
#include "model_info.h"

namespace zm_host {

namespace {

using Clock = std::chrono::steady_clock;

int64_t nanoseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// State the worker threads share. Each frame index is taken by exactly one thread.
struct SharedRun {
    explicit SharedRun(uint64_t frame_count) : frames(frame_count) {}

    const uint64_t frames;
    // Frames are handed out by counting up, and a thread stops at the first index it cannot run.
    // With 100 frames and 4 threads an undisturbed run leaves this at 104, so it is no measure of
    // work done.
    std::atomic<uint64_t> next_frame{0};
    // Counts the Forward calls that returned, so a frame that was taken and then dropped or failed
    // is left out.
    std::atomic<uint64_t> completed{0};
    std::atomic<bool> failed{false};
    LatencySketch latencies;
    ZM::BasicTensorVector first_outputs;  // written only by the thread that runs frame 0

    std::mutex mutex;  // guards the two members below
    std::exception_ptr first_error;
    Clock::time_point last_finish{};
};

// The body of one worker. The inputs are the thread's own, but the agent is shared, so with
// several threads Forward runs concurrently on it. An exception is stored for run_model to
// rethrow, because one that left a thread function would end the process.
void run_frames(ZM::RuntimeAgentIf& agent, ZM::BasicTensorVector inputs, SharedRun& run) {
    try {
        for (;;) {
            const uint64_t frame = run.next_frame.fetch_add(1);
            // The stop conditions are looked at only between frames: a Forward already under way
            // runs to its end.
            if (frame >= run.frames || run.failed.load() || StopOnSignals::requested()) {
                break;
            }
            const Clock::time_point start = Clock::now();
            ZM::BasicTensorVector outputs = agent.Forward(inputs);
            run.latencies.add(nanoseconds_between(start, Clock::now()));
            if (frame == 0) {
                run.first_outputs = std::move(outputs);
            }
            run.completed.fetch_add(1);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(run.mutex);
        // Later failures of other threads are dropped; only the first is reported.
        if (!run.first_error) {
            run.first_error = std::current_exception();
        }
        run.failed.store(true);
    }
    // The lock in the handler is released by now, so taking the mutex again cannot deadlock.
    // Normal and failed endings both pass here.
    std::lock_guard<std::mutex> lock(run.mutex);
    run.last_finish = std::max(run.last_finish, Clock::now());
}

}  // namespace

RunSummary run_model(const PluginLibrary& plugin, const RunOptions& options,
                     ProgressBar& progress) {
    // A compiled model has no description of zm-host's own: the plug-in describes it.
    std::optional<ModelDescription> description = read_model_description(options.model);
    if (!description) {
        description = described_model(read_model_info(plugin, options.model));
    }
    const std::vector<InputSpec> specs = resolve_input_specs(
        description ? &description->inputs : nullptr, options.input_shapes, options.input_types);
    std::vector<ZM::BasicTensorVector> inputs_per_thread;
    for (unsigned t = 0; t < options.threads; ++t) {
        // The seed differs per thread: thread 0 gets 1234, thread 2 gets 1236.
        inputs_per_thread.push_back(
            make_input_tensors(specs, options.input_files, /*seed=*/1234 + t));
    }

    AgentPtr agent = plugin.create_agent(options.model);
    progress.note("Configuring " + options.model + " on " + options.device + " ...");
    agent->Configure(
        ZM::json{{"DEVICE", ZM::json::array({ZM::json{{"DeviceType", options.device}}})}});

    SharedRun run(options.frames);
    // Taken after Configure, so the wall time covers starting the threads and running frames but
    // no preparation.
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    try {
        for (unsigned t = 0; t < options.threads; ++t) {
            // std::thread copies its arguments, so the agent and the shared state go in as
            // references; both outlive the joins.
            workers.emplace_back(run_frames, std::ref(*agent), std::move(inputs_per_thread[t]),
                                 std::ref(run));
        }
    } catch (...) {
        // The threads already started must end before the agent goes.
        run.failed.store(true);
        // Destroying a std::thread that is still joinable would terminate the process.
        for (std::thread& worker : workers) {
            worker.join();
        }
        throw;
    }
    if (progress.enabled()) {
        // Polls every 100 ms, so this loop can notice the end late; the joins below are what
        // guarantee that the workers are done.
        while (run.completed.load() < options.frames && !run.failed.load() &&
               !StopOnSignals::requested()) {
            progress.update(run.completed.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        progress.finish(run.completed.load());
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // With every worker joined, the shared state can be read without the mutex.
    if (run.first_error) {
        std::rethrow_exception(run.first_error);
    }

    RunSummary summary;
    summary.model = options.model;
    summary.device = options.device;
    summary.frames = run.completed.load();
    summary.frames_requested = options.frames;
    // Failures were rethrown above, so a shortfall here means a requested stop: 37 of 100 frames
    // gives true, while a signal after the last frame gives false.
    summary.interrupted = summary.frames < options.frames;
    summary.threads = options.threads;
    // Measured to the last worker's finish instead of now, which keeps the progress loop's sleep
    // out of the figure.
    summary.wall_seconds = static_cast<double>(nanoseconds_between(start, run.last_finish)) / 1e9;
    summary.latency = run.latencies.summary();
    for (size_t i = 0; i < run.first_outputs.size(); ++i) {
        // An output beyond those described, or one without a description, counts as not NMS and
        // may be shown as a classifier.
        const bool nms =
            description && i < description->outputs.size() && description->outputs[i].nms;
        summary.outputs.push_back(
            describe_output(run.first_outputs[i], /*may_be_classifier=*/!nms));
    }
    return summary;
}

}  // namespace zm_host
