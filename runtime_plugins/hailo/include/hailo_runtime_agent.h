#pragma once

#include "zm_requires_cxx17.h"

// What the Hailo plug-in offers the host: the entry points it looks up by plain name, the
// facade class for code that links the plug-in directly, and the device-type table entry whose
// layout the host reads in place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zm_export.h"
#include "zm_runtime_agent_if.h"

namespace ZM {

class HailoRuntimeAgentImpl;

// The same agent as createRuntimeAgent's, for hosts that construct it themselves.
class ZM_EXPORT HailoRuntimeAgent : public RuntimeAgentIf {
public:
    explicit HailoRuntimeAgent(const std::string& model_name);
    ~HailoRuntimeAgent() override;
    HailoRuntimeAgent(const HailoRuntimeAgent&) = delete;
    HailoRuntimeAgent& operator=(const HailoRuntimeAgent&) = delete;

    void Configure(const json& params) override;
    using RuntimeAgentIf::Forward;
    BasicTensorVector Forward(const BasicTensorVector& inputs) override;
    size_t GetOutputTensorCount() override;
    BasicTensor GetOutputTensor(size_t index) override;
    std::string getModelName() const override;

private:
    std::unique_ptr<HailoRuntimeAgentImpl> m_impl;
};

// One entry of the supported-device table. The host reads the entries in place, so the layout
// is pinned below; the trailing bytes belong to the host and are never written here.
struct RuntimeDeviceType {
    std::string runtime_name;
    std::string device_type;
    int32_t device_count;
    int32_t kind;
    unsigned char host_fields[40];
};

static_assert(sizeof(std::string) == 32, "RuntimeDeviceType is laid out for libstdc++ strings");
static_assert(offsetof(RuntimeDeviceType, device_type) == 32, "RuntimeDeviceType layout");
static_assert(offsetof(RuntimeDeviceType, device_count) == 64, "RuntimeDeviceType layout");
static_assert(offsetof(RuntimeDeviceType, kind) == 68, "RuntimeDeviceType layout");
static_assert(offsetof(RuntimeDeviceType, host_fields) == 72, "RuntimeDeviceType layout");
static_assert(sizeof(RuntimeDeviceType) == 112, "RuntimeDeviceType layout");

// Scans the attached devices and fills the table with one entry per architecture found, in
// name order; returns its first entry. Entries beyond those written keep earlier contents.
// A device that cannot be opened or identified is not counted (a warning report tells it).
extern "C" ZM_EXPORT RuntimeDeviceType* getSupportedDeviceTypes();

// JSON array describing the attached devices of one architecture; release with
// freeDeviceStatus. Null when no memory was left for the text. A device that cannot be opened or
// identified appears in the report of every architecture as {"@Index", "Error", "ID"}: it has
// no "Device Architecture" and none of the identity's members, and "Error" holds the failure.
extern "C" ZM_EXPORT const char* getDeviceStatus(const char* deviceType);

// JSON object describing the model file at `modelPath` as the runtime reads it, without a device:
// {"inputs": [...], "outputs": [...]}, each stream in the model's order with "name", "network",
// "format" ({"type", "order"}), "shape" ({"height", "width", "features"}) or, for an NMS order,
// "nms" ({"classes", "max_boxes_per_class", "max_mask_bytes"}), "quantisation" ({"scale",
// "zero_point", "limits"}) and "tensor": the {"type", "shape"} of the tensor Forward takes (an
// input) or gives (an output), null where the agent serves no tensor for the stream's format.
// Release with freeModelInfo. A model file the runtime cannot read is reported as any failure.
extern "C" ZM_EXPORT const char* getModelInfo(const char* modelPath);

}  // namespace ZM

// A new, unconfigured agent for the model file at `model_name`; release with freeRuntimeAgent.
extern "C" ZM_EXPORT ZM::RuntimeAgentIf* createRuntimeAgent(const char* model_name);
extern "C" ZM_EXPORT void freeRuntimeAgent(ZM::RuntimeAgentIf* agent);

// Capacity of the table getSupportedDeviceTypes returns.
extern "C" ZM_EXPORT size_t getNumberOfSupportedDeviceTypes();
extern "C" ZM_EXPORT void freeDeviceStatus(const char* status);
extern "C" ZM_EXPORT void freeModelInfo(const char* info);
