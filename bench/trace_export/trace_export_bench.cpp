// trace-export and trace-stats over a trace held in memory, shaped as a traced run at Full
// writes it: eight threads each running Forward with its nested steps, a message now and then,
// and a message over several lines. Bytes per second are those of the trace read.
//
// For the whole tool on a file, against the previous build and bench/trace_export/
// json_dumps_export.py, see README's trace-export section.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "trace_export.h"
#include "trace_stats.h"

namespace {

class TraceText {
public:
    void record(char mark, int depth, int thread, const char* name, const std::string& tail = "") {
        m_time += 17;
        char line[512];
        const long long seconds = m_time / 10'000'000;
        std::snprintf(line, sizeof line, "[%lld.%06lld.%lld :       1.7] A%c [3] %*c %s%s\n",
                      seconds, m_time % 10'000'000 / 10, m_time % 10,
                      static_cast<char>('A' + thread), depth + 1, mark, name, tail.c_str());
        m_text += line;
    }
    const std::string& text() const { return m_text; }

private:
    long long m_time = 17'983'000'000'000'000LL;
    std::string m_text =
        "----------------------------------------\nStarted: Sat Dec 26 00:54:01 2026\n\n"
        "Enabled trace groups:\n  HailoRuntimeAgent                = Full\n\n";
};

// About 96 bytes per line, as in a real trace; `frames` Forward calls of 20 records each.
std::string synthetic_trace(int frames) {
    static const char* const steps[] = {"HailoRuntimeAgent::CreatePerFrameBindings",
                                        "HailoRuntimeAgent::PrepareInputTensors",
                                        "HailoRuntimeAgent::PrepareOutputTensors",
                                        "HailoRuntimeAgent::WaitAndLaunchInference",
                                        "HailoRuntimeAgent::WaitForInferenceCompletion",
                                        "HailoRuntimeAgent::ConvertOutputs",
                                        "HailoRuntimeAgent::to_zm_tensor",
                                        "HailoRuntimeAgent::to_hailo_tensor"};
    TraceText trace;
    for (int frame = 0; frame < frames; ++frame) {
        const int thread = frame % 8;
        trace.record('/', 0, thread, "HailoRuntimeAgent::Forward");
        for (const char* step : steps) {
            trace.record('/', 1, thread, step);
            trace.record('\\', 1, thread, step, "  <-- 12.3 usec");
        }
        if (frame % 10 == 0) {
            trace.record('-', 1, thread, "HailoRuntimeAgent::Forward::tensor",
                         ": Processing Tensor with ID: 0\n Name: resnet_v1_50/softmax1\n "
                         "ShapeInfo: 1 1 1 1000 ");
        }
        trace.record('\\', 0, thread, "HailoRuntimeAgent::Forward", "  <-- 802.5 usec");
    }
    return trace.text();
}

const std::string& trace_text() {
    static const std::string text = synthetic_trace(20'000);
    return text;
}

void BM_TraceExport(benchmark::State& state) {
    const std::string& text = trace_text();
    std::string output;
    for (auto _ : state) {
        std::istringstream in(text);
        std::ostringstream out;
        benchmark::DoNotOptimize(zm_host::write_chrome_trace(in, out, "bench"));
        output = out.str();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.counters["output_per_input"] =
        static_cast<double>(output.size()) / static_cast<double>(text.size());
}
BENCHMARK(BM_TraceExport)->Unit(benchmark::kMillisecond);

void BM_TraceStats(benchmark::State& state) {
    const std::string& text = trace_text();
    for (auto _ : state) {
        std::istringstream in(text);
        benchmark::DoNotOptimize(zm_host::collect_trace_stats(in));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TraceStats)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
