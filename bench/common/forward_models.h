#pragma once

// The models the forward benchmarks run, by argument, the same for the agent (BM_AgentForward)
// and for the direct program (BM_SimDirectForward), so that each agent figure has its baseline
// in the same run: the classifier; one FLOAT32 output of 4 KiB, 1 MiB or 4 MiB; 32 outputs of
// 256 bytes; 12 outputs of 100 KiB; a detector whose masked NMS output holds a 1 MiB mask.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

inline const std::vector<std::string>& forward_models() {
    static const std::vector<std::string> models = {
        std::string(ZM_SIM_EXAMPLES_DIR) + "/models/classifier.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/output_4k.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/output_1m.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/output_4m.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/outputs_32x256.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/outputs_12x100k.hmodel.json",
        std::string(ZM_BENCH_MODELS_DIR) + "/nms_mask_1m.hmodel.json",
    };
    return models;
}

// The thread counts of the benchmarks that run one model from many callers at once, the agent's
// and the direct program's alike.
inline void caller_counts(benchmark::internal::Benchmark* benchmark) {
    for (const int threads : {1, 8, 16, 64, 128, 256}) {
        benchmark->Threads(threads);
    }
    benchmark->UseRealTime();
}

}  // namespace bench
