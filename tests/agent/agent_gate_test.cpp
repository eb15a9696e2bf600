// The gate between Configure and Forward: Forward waits for a model, a failed Configure wakes it,
// a new Configure replaces the model while frames run.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "agent_test_support.h"

namespace zm_agent_test {
namespace {

TEST_F(AgentTest, ForwardBeforeConfigureWaitsAndThenRuns) {
    auto agent = create_agent(model_);
    const ZM::BasicTensorVector inputs = model_inputs(7);
    std::atomic<bool> returned{false};
    ZM::BasicTensorVector outputs;
    std::thread early([&] {
        outputs = agent->Forward(inputs);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    agent->Configure(kHailo8);
    early.join();
    expect_outputs(outputs, reference(model_, inputs));
}

TEST_F(AgentTest, FailedConfigureWakesWaitingForwardAndALaterOneRepairs) {
    auto agent = create_agent(model_);
    std::vector<std::thread> waiting;
    std::atomic<int> refused{0};
    for (int i = 0; i < 3; ++i) {
        waiting.emplace_back([&] {
            try {
                agent->Forward(model_inputs(1));
            } catch (const ZMException&) {
                ++refused;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THROW(agent->Configure(json::object()), ZMException);
    for (auto& thread : waiting) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 3);

    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(2);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
}

TEST_F(AgentTest, ReconfigurationReplacesTheModel) {
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    agent->Forward(model_inputs(1));
    // The stand-in stops the process if the old virtual device went before what was built on it.
    agent->Configure(kHailo8);
    const ZM::BasicTensorVector inputs = model_inputs(3);
    expect_outputs(agent->Forward(inputs), reference(model_, inputs));
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.size(), 2u);
}

// Configure waits for the frames in flight and new frames wait for the new model, so no frame
// fails and each gets its own outputs, whichever model ran it.
TEST_F(AgentTest, ConfigureWhileEightThreadsRunForward) {
    constexpr int kThreads = 8;
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < kFramesPerThread; ++frame) {
                const ZM::BasicTensorVector inputs =
                    model_inputs(static_cast<uint32_t>(t * 1000 + frame));
                try {
                    const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                    const auto expected = reference(model_, inputs);
                    for (size_t i = 0; i < expected.size(); ++i) {
                        wrong += std::memcmp(outputs.at(i).data, expected[i].data(),
                                             expected[i].size()) != 0;
                    }
                } catch (const ZMException&) {
                    ++failed;
                }
                ++frames;
            }
        });
    }
    for (int round = 1; round <= 3; ++round) {
        while (frames.load() < round * kThreads * kFramesPerThread / 4) {
            std::this_thread::yield();
        }
        agent->Configure(kHailo8);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(hailort_sim::observe().vdevice_creations.size(), 4u);
}

}  // namespace
}  // namespace zm_agent_test
