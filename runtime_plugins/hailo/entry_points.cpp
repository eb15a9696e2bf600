// The plug-in's entry points and the facade a host may link instead: each hands the call to the
// agent.
#include <cstdlib>
#include <memory>
#include <string>

#include "hailo_runtime_agent.h"
#include "hailo_runtime_agent_impl.h"

namespace ZM {

HailoRuntimeAgent::HailoRuntimeAgent(const std::string& model_name)
    : m_impl(std::make_unique<HailoRuntimeAgentImpl>(model_name)) {}

// Defaulted here, where the implementation's type is complete, as deleting it requires.
HailoRuntimeAgent::~HailoRuntimeAgent() = default;

void HailoRuntimeAgent::Configure(const json& params) { m_impl->Configure(params); }

BasicTensorVector HailoRuntimeAgent::Forward(const BasicTensorVector& inputs) {
    return m_impl->Forward(inputs);
}

// No outputs are kept for these two getters: results come only from what Forward returns.
size_t HailoRuntimeAgent::GetOutputTensorCount() { return 0; }

BasicTensor HailoRuntimeAgent::GetOutputTensor(size_t /*index*/) { return BasicTensor(); }

std::string HailoRuntimeAgent::getModelName() const { return m_impl->getModelName(); }

}  // namespace ZM

// The caller owns the agent and gives it back through freeRuntimeAgent. The name must not be null,
// since a std::string is built from it.
ZM::RuntimeAgentIf* createRuntimeAgent(const char* model_name) {
    return new ZM::HailoRuntimeAgentImpl(std::string(model_name));
}

// Null is harmless, but the destructor ends the process if Forward calls still run.
void freeRuntimeAgent(ZM::RuntimeAgentIf* agent) { delete agent; }

void freeDeviceStatus(const char* status) { std::free(const_cast<char*>(status)); }

void freeModelInfo(const char* info) { std::free(const_cast<char*>(info)); }
