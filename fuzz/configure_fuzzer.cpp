// Any model parameter document into Configure, once or twice on the same agent: it either
// configures the model or fails with ZMException or the JSON library's own exception; nothing
// else may leave it, and a failed Configure leaves an agent that can be destroyed.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "hailo_runtime_agent.h"
#include "zm_error_handling.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zm_fuzz::use_private_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte says how often to configure; the rest is the document.
    const int rounds = 1 + (data[0] & 1);
    const nlohmann::json params =
        nlohmann::json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (params.is_discarded())
        return -1;  // not a document; keep it out of the corpus

    ZM::RuntimeAgentIf* agent = createRuntimeAgent(ZM_FUZZ_MODEL);
    for (int round = 0; round < rounds; ++round) {
        try {
            agent->Configure(params);
        } catch (const ZMException&) {
        } catch (const nlohmann::json::exception&) {
        } catch (const std::exception& e) {
            zm_fuzz::fail(e.what());
        }
    }
    freeRuntimeAgent(agent);
    return 0;
}
