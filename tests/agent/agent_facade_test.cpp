// The facade and the entry points behave alike; null and empty model names.

#include <stdexcept>

#include "agent_test_support.h"

namespace zm_agent_test {
namespace {

// Puts a directly constructed HailoRuntimeAgent and one from the entry point through the same
// calls and expects the same results. Each first fails a Configure and then succeeds, so recovery
// is covered as well. The second test covers null and empty names.
TEST_F(AgentTest, FacadeAndEntryPointBehaveAlike) {
    ZM::HailoRuntimeAgent facade(model_);
    auto created = create_agent(model_);
    // The cast gives both list elements one pointer type, which the braced list needs.
    for (ZM::RuntimeAgentIf* agent : {static_cast<ZM::RuntimeAgentIf*>(&facade), created.get()}) {
        EXPECT_EQ(agent->getModelName(), model_);
        expect_report([&] { agent->Configure(json::object()); },
                      ExpectedReport{ZM::ERROR, kFailed,
                                     "No devices found matching the requested architecture: CPU",
                                     kConfigure});
        agent->Configure(kHailo8);
        const ZM::BasicTensorVector inputs = model_inputs(11);
        const auto expected = reference(model_, inputs);
        expect_outputs(agent->Forward(inputs), expected);
        json extra = {{"ignored", true}};
        expect_outputs(agent->Forward(inputs, nullptr), expected);
        expect_outputs(agent->Forward(inputs, &extra), expected);
        // Still 0 after three Forwards: outputs are only returned, and any index yields an empty
        // tensor with id -1.
        EXPECT_EQ(agent->GetOutputTensorCount(), 0u);
        for (size_t index : {size_t{0}, size_t{1000}}) {
            const ZM::BasicTensor tensor = agent->GetOutputTensor(index);
            EXPECT_EQ(tensor.data, nullptr);
            EXPECT_EQ(tensor.id, -1);
        }
        EXPECT_EQ(agent->getModelName(), model_);
    }
}

TEST(EntryPoints, NullAndEmptyNames) {
    freeRuntimeAgent(nullptr);
    EXPECT_THROW(createRuntimeAgent(nullptr), std::logic_error);
    AgentPtr agent(createRuntimeAgent(""), freeRuntimeAgent);
    EXPECT_EQ(agent->getModelName(), "");
}

}  // namespace
}  // namespace zm_agent_test
