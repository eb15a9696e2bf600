// Fork while threads run Forward: parent and child both go on with the agent.

#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "agent_test_support.h"
#include "child_process.h"

namespace zm_agent_test {
namespace {

// The parent forks while four threads run Forward; the child runs frames on the same agent, and
// on an agent of its own for another device set, and exits; the parent's threads go on. The
// frames in flight at each fork stay the parent's; the child drops them.
TEST_F(AgentTest, ParentAndChildGoOnWithAnAgentMadeBeforeTheFork) {
    // The child's runtime threads reuse the stacks of the parent's Forward threads, which
    // ThreadSanitizer still counts as running there ("dup thread with used id").
    if (zm_test::kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer does not support threads in the child of a multi-threaded "
                        "process";
    use_inventory({{"0000:01:00.0", "HAILO8"}, {"0000:02:00.0", "HAILO8L"}});
    auto agent = create_agent(model_);
    agent->Configure(kHailo8);
    const auto matches = [&](const ZM::BasicTensorVector& inputs,
                             const ZM::BasicTensorVector& outputs) {
        std::vector<hailort::MemoryView> views{{inputs[0].data, inputs[0].linear_size}};
        const auto expected = hailort_sim::reference_outputs(model_, views);
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (std::memcmp(outputs[i].data, expected.value().at(i).data(),
                            expected.value()[i].size()) != 0) {
                return false;
            }
        }
        return outputs.size() == 3;
    };
    // The workers allocate outside Forward only under a shared lock, which the forking thread
    // holds exclusively: AddressSanitizer's allocator is not locked around fork(), so a child
    // would hang on an allocator lock that another thread held at the fork. Inside Forward
    // frames go on across the fork, so under AddressSanitizer a child may still meet one.
    std::shared_mutex outside_forward;
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t frame = 0; !stop.load(); ++frame) {
                std::shared_lock<std::shared_mutex> allocating(outside_forward);
                const ZM::BasicTensorVector inputs = model_inputs(t * 100000 + frame);
                allocating.unlock();
                const ZM::BasicTensorVector outputs = agent->Forward(inputs);
                allocating.lock();
                wrong += !matches(inputs, outputs);
                ++frames;
            }
        });
    }
    for (int round = 1; round <= 3; ++round) {
        while (frames.load() < round * 20) {
            std::this_thread::yield();
        }
        std::unique_lock<std::shared_mutex> quiet(outside_forward);
        zm_test::ChildProcess child([&](zm_test::ChildProcess&) {
            int child_wrong = 0;
            for (uint32_t frame = 0; frame < 10; ++frame) {
                const ZM::BasicTensorVector inputs = model_inputs(frame);
                child_wrong += !matches(inputs, agent->Forward(inputs));
            }
            auto own = create_agent(model_);
            own->Configure(device_params("HAILO8L"));
            const ZM::BasicTensorVector inputs = model_inputs(1);
            child_wrong += !matches(inputs, own->Forward(inputs));
            return child_wrong;
        });
        quiet.unlock();
        EXPECT_EQ(child.wait(), 0) << "round " << round;
    }
    const int before = frames.load();
    while (frames.load() < before + 20) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zm_agent_test
