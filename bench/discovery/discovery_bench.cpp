// Both discovery calls over 1, 8 and 64 simulated devices: the cost per device should stay flat.

#include <benchmark/benchmark.h>
#include <hailort_sim/control.hpp>

#include <cstdlib>
#include <string>

#include "hailo_runtime_agent.h"

namespace {

// Installs an inventory of `count` devices, every fourth a HAILO8L: 8 devices make 6 HAILO8 and 2
// HAILO8L, 1 device is a lone HAILO8. Ids count up from 1, so they differ.
void use_devices(int64_t count) {
    hailort_sim::reset();
    std::string devices;
    for (int64_t i = 0; i < count; ++i) {
        devices += std::string(i == 0 ? "" : ",") + R"({"id": "0000:)" + std::to_string(i + 1) +
                   R"(:00.0", "architecture": ")" + (i % 4 == 3 ? "HAILO8L" : "HAILO8") + R"("})";
    }
    const std::string inventory =
        R"({"format": "hailort-sim-inventory", "version": 1, "devices": [)" + devices + "]}";
    // Going on with a rejected inventory would time the wrong number of devices.
    if (hailort_sim::replace_inventory(inventory) != HAILO_SUCCESS) {
        std::abort();
    }
}

void BM_DiscoverDevices_SupportedTypes(benchmark::State& state) {
    use_devices(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZM::getSupportedDeviceTypes());
    }
    // Items are devices, not calls, so a flat cost per device shows as equal items per second at
    // each count.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DiscoverDevices_Status(benchmark::State& state) {
    use_devices(state.range(0));
    for (auto _ : state) {
        const char* status = ZM::getDeviceStatus("HAILO8");
        benchmark::DoNotOptimize(status);
        // Freed inside the loop, so the release is part of the timed cost.
        freeDeviceStatus(status);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DiscoverDevices_SupportedTypes)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(BM_DiscoverDevices_Status)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
