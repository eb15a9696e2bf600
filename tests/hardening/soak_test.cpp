// 16 threads run Forward on four agents while the runtime fails submissions, completions and
// job waits at random moments. Every failed frame must come back with exactly the report of its
// fault, or of the shut-down that a failed submission or wait brings (the thread that is told to
// configure again does so), every other frame with exactly the outputs of its inputs, and each
// agent must serve frames as before once the faults stop. ZM_SOAK_SECONDS sets the duration (a
// few seconds by default; about 60 for a local soak).
#include <gtest/gtest.h>

#include <hailort_sim/control.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hailo_runtime_agent.h"
#include "report_expect.h"
#include "zm_error_handling.h"

namespace {

using hailort_sim::Operation;
using namespace std::chrono_literals;

struct InjectedFault {
    Operation operation;
    hailo_status status;
    const char* status_name;
    const char* message;  // of the report, after "HailoRT Runtime Agent: "
};

const InjectedFault kFaults[] = {
    {Operation::run_async, HAILO_QUEUE_IS_FULL, "HAILO_QUEUE_IS_FULL",
     "Failed to start async infer job, status = HAILO_QUEUE_IS_FULL"},
    {Operation::completion, HAILO_STREAM_ABORT, "HAILO_STREAM_ABORT",
     "Asynchronous inference failed, status = HAILO_STREAM_ABORT"},
    {Operation::job_wait, HAILO_TIMEOUT, "HAILO_TIMEOUT",
     "Async inference did not complete successfully within the timeout, status = HAILO_TIMEOUT"},
};
constexpr size_t kFaultKinds = std::size(kFaults);

zm_test::ExpectedReport forward_report(const char* code_text, const char* message) {
    return {ZM::ERROR, code_text, message, "ZM::HailoRuntimeAgentImpl::Forward"};
}

// Whether the report is `message`, alone or followed by the status of one of the faults as
// the cause of the configured model's shut-down.
bool is_report_with_any_cause(const ZMException& report, const char* code_text,
                              const std::string& message) {
    if (zm_test::is_report(report, forward_report(code_text, message.c_str())))
        return true;
    for (const InjectedFault& cause : kFaults) {
        const std::string noted = message +
                                  "; the configured model was shut down after a failed frame, "
                                  "status = " +
                                  cause.status_name;
        if (zm_test::is_report(report, forward_report(code_text, noted.c_str())))
            return true;
    }
    return false;
}

// Reports of a configured model shut down by another frame's failure: a frame of it aborted in
// flight has the completion fault's report; these are the other two.
bool is_submission_after_shut_down(const ZMException& report) {
    return is_report_with_any_cause(report, "Operation failed",
                                    "Failed to start async infer job, status = HAILO_STREAM_ABORT");
}
bool is_configure_again(const ZMException& report) {
    for (const InjectedFault& cause : kFaults) {
        const std::string message =
            std::string("The configured model was shut down after a failed frame, status = ") +
            cause.status_name + ": call Configure again.";
        if (zm_test::is_report(report,
                               forward_report("Subsystem is not initialized", message.c_str())))
            return true;
    }
    return false;
}

// The fault a report is the report of; kFaultKinds when it is none of them.
size_t fault_of_report(const ZMException& report) {
    for (size_t kind = 0; kind < kFaultKinds; ++kind) {
        if (is_report_with_any_cause(report, "Operation failed", kFaults[kind].message))
            return kind;
    }
    return kFaultKinds;
}

std::chrono::seconds soak_duration() {
    const char* text = std::getenv("ZM_SOAK_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : ZM_SOAK_DEFAULT_SECONDS);
}

// One thread's frame: its own input bytes and the outputs the runtime computes for them.
struct Frame {
    explicit Frame(int seed) : pixels(4 * 4 * 3) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(static_cast<size_t>(seed) * 31 + i);
        inputs.resize(1);
        inputs[0].alloc(0, "input", {1, 4, 4, 3}, ZM_UINT8, {}, pixels.data());
        auto reference = hailort_sim::reference_outputs(
            ZM_SOAK_MODEL, {hailort::MemoryView(pixels.data(), pixels.size())});
        if (reference)
            expected = reference.value();
    }
    bool matches(const ZM::BasicTensorVector& outputs) const {
        if (outputs.size() != expected.size())
            return false;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const size_t bytes = outputs[i].linear_size * outputs[i].element_size;
            if (bytes != expected[i].size() ||
                std::memcmp(outputs[i].data, expected[i].data(), bytes) != 0)
                return false;
        }
        return true;
    }
    std::vector<unsigned char> pixels;
    ZM::BasicTensorVector inputs;
    std::vector<std::vector<uint8_t>> expected;
};

struct Tally {
    std::atomic<uint64_t> served{0};
    std::atomic<uint64_t> wrong_outputs{0};
    std::atomic<uint64_t> failed[kFaultKinds] = {};
    std::atomic<uint64_t> refused_after_shutdown{0};
    std::atomic<uint64_t> reconfigured{0};
    std::atomic<uint64_t> unexpected_reports{0};
    std::mutex mutex;
    std::string first_unexpected;  // guarded by mutex

    void unexpected(const std::string& what) {
        ++unexpected_reports;
        std::lock_guard<std::mutex> lock(mutex);
        if (first_unexpected.empty())
            first_unexpected = what;
    }
};

TEST(Soak, SixteenThreadsForwardThroughRandomRuntimeFaults) {
    hailort_sim::reset();
    constexpr int kAgents = 4;
    constexpr int kThreads = 16;
    const ZM::json params = ZM::json::parse(R"({"DEVICE":[{"DeviceType":"HAILO8"}]})");
    std::vector<ZM::RuntimeAgentIf*> agents;
    for (int i = 0; i < kAgents; ++i) {
        agents.push_back(createRuntimeAgent(ZM_SOAK_MODEL));
        agents.back()->Configure(params);
    }
    ASSERT_FALSE(Frame(0).expected.empty());

    Tally tally;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Frame frame(t);
            ZM::RuntimeAgentIf* agent = agents[static_cast<size_t>(t % kAgents)];
            while (!stop.load(std::memory_order_relaxed)) {
                try {
                    if (frame.matches(agent->Forward(frame.inputs)))
                        ++tally.served;
                    else
                        ++tally.wrong_outputs;
                } catch (const ZMException& report) {
                    const size_t kind = fault_of_report(report);
                    if (kind < kFaultKinds) {
                        ++tally.failed[kind];
                    } else if (is_submission_after_shut_down(report)) {
                        ++tally.refused_after_shutdown;
                    } else if (is_configure_again(report)) {
                        ++tally.refused_after_shutdown;
                        try {
                            agent->Configure(params);
                            ++tally.reconfigured;
                        } catch (const std::exception& e) {
                            tally.unexpected(e.what());
                        }
                    } else {
                        tally.unexpected(report.what());
                    }
                } catch (const std::exception& e) {
                    tally.unexpected(e.what());
                }
            }
        });
    }

    // Faults come and go at random, each for up to a millisecond, in gaps of up to 20 ms: enough
    // failures of every kind without filling the log file with them.
    std::mt19937 random(20261222);
    const auto deadline = std::chrono::steady_clock::now() + soak_duration();
    while (std::chrono::steady_clock::now() < deadline) {
        const InjectedFault& fault = kFaults[random() % kFaultKinds];
        hailort_sim::set_model_fault(ZM_SOAK_MODEL, fault.operation, fault.status);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        hailort_sim::set_model_fault(ZM_SOAK_MODEL, fault.operation, HAILO_SUCCESS);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    }
    hailort_sim::clear_faults();
    stop = true;
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(tally.unexpected_reports.load(), 0u) << tally.first_unexpected;
    EXPECT_EQ(tally.wrong_outputs.load(), 0u);
    EXPECT_GT(tally.served.load(), 0u);
    for (size_t kind = 0; kind < kFaultKinds; ++kind)
        EXPECT_GT(tally.failed[kind].load(), 0u) << kFaults[kind].message;

    EXPECT_GT(tally.reconfigured.load(), 0u);

    // The agents serve as before once configured again, and the runtime holds no frame of theirs
    // any more.
    for (size_t i = 0; i < agents.size(); ++i) {
        agents[i]->Configure(params);
        const Frame frame(100 + static_cast<int>(i));
        EXPECT_TRUE(frame.matches(agents[i]->Forward(frame.inputs))) << "agent " << i;
        freeRuntimeAgent(agents[i]);
    }
    EXPECT_EQ(hailort_sim::observe().frames_in_flight, 0u);
    std::printf(
        "soak: %llu frames served, %llu + %llu + %llu failed (submission, completion, "
        "job wait), %llu refused after a shut-down, %llu reconfigurations\n",
        static_cast<unsigned long long>(tally.served.load()),
        static_cast<unsigned long long>(tally.failed[0].load()),
        static_cast<unsigned long long>(tally.failed[1].load()),
        static_cast<unsigned long long>(tally.failed[2].load()),
        static_cast<unsigned long long>(tally.refused_after_shutdown.load()),
        static_cast<unsigned long long>(tally.reconfigured.load()));
}

}  // namespace
