// Models of different device times sharing one simulated device under the model scheduler: agents
// against a direct program that runs the same models with the same scheduler settings, all in
// one process or split over two processes of one group (BM_SchedulerMix); two saturating models
// of priorities 17 and 16 (BM_SchedulerPriority); one model per process, one process alone and
// two of one group (BM_SchedulerGroupProcesses); an agent beside the direct program, for what its
// wait for half the queue does to its share (BM_SchedulerHalfQueueShare); and what the scheduler's
// shared state costs a frame of no device time (BM_SchedulerFrameCost).
//
// A Mix, Priority or Group run is one iteration of kRunTime. Its counters: frames_per_s over all
// models and processes; per model m (0 the fastest) share_m, its part of the frames, and
// p50_m_us and p99_m_us, its frame latencies. Each model has kThreadsPerModel threads that run
// frames one after the other, as a host's threads call Forward.
//
// The second process is this program again (--scheduler-child), on the same simulated machine;
// both processes start their threads at one signal and run them for the same time.
#include <hailo/hailort.hpp>
#include <hailort_sim/control.hpp>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "direct_pipeline.h"
#include "hailo_runtime_agent.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTime = 1s;
constexpr int kThreadsPerModel = 4;
const char* const kInventory = R"({"format": "hailort-sim-inventory", "version": 1,
    "devices": [{"id": "0000:01:00.0", "architecture": "HAILO8"}]})";

// The group the agents of the device join, which the direct program joins too: the two share
// one virtual device and its scheduler.
const char* const kAgentGroup = "ZM_HAILO_RUNTIME_AGENT/0000:01:00.0";

// By device time, fastest first.
std::string model_path(size_t model) {
    static const char* const files[] = {"sched_500us", "sched_1000us", "sched_2000us",
                                        "sched_4000us"};
    return std::string(ZM_BENCH_MODELS_DIR) + "/" + files[model] + ".hmodel.json";
}

// `agent_beside_direct`: model 0 runs under an agent, the others under the direct program.
enum class Driver { agent = 0, direct = 1, agent_beside_direct = 2 };

struct ModelPlan {
    size_t model;  // model_path's index
    int priority;  // the scheduler's, 16 the runtime's default
    int process;   // 0 this one, 1 the child
};

struct ModelFigures {
    uint64_t frames = 0;
    int64_t p50_ns = 0;
    int64_t p99_ns = 0;
};

// Frames of one model from one thread, one after the other.
class Runner {
public:
    virtual ~Runner() = default;
    virtual bool frame(int thread) = 0;
};

class AgentRunner final : public Runner {
public:
    AgentRunner(size_t model, int priority) : m_agent(model_path(model)) {
        m_agent.Configure(
            ZM::json::parse(R"({"DEVICE": [{"DeviceType": "HAILO8", "SchedulerPriority": )" +
                            std::to_string(priority) + "}]}"));
        for (int thread = 0; thread < kThreadsPerModel; ++thread) {
            m_inputs.emplace_back(1);
        }
        for (auto& inputs : m_inputs) {
            inputs[0].alloc(0, "in", {1, 64}, ZM_UINT8, {}, nullptr);
            std::memset(inputs[0].data, 1, inputs[0].linear_size);
        }
    }
    bool frame(int thread) override {
        benchmark::DoNotOptimize(m_agent.Forward(m_inputs[static_cast<size_t>(thread)]));
        return true;
    }

private:
    ZM::HailoRuntimeAgent m_agent;
    std::vector<ZM::BasicTensorVector> m_inputs;
};

// The direct program with the agent's group and the same priority; it waits for one free slot
// before each frame.
class DirectRunner final : public Runner {
public:
    DirectRunner(size_t model, int priority)
        : m_pipeline(model_path(model), {bench::device_id("0000:01:00.0")},
                     [](hailo_vdevice_params_t& params) { params.group_id = kAgentGroup; }) {
        m_pipeline.configured.set_scheduler_priority(static_cast<uint8_t>(priority));
        for (int thread = 0; thread < kThreadsPerModel; ++thread) {
            m_buffers.push_back(std::make_unique<bench::DirectBuffers>(m_pipeline, 1));
        }
    }
    bool frame(int thread) override {
        const char* failed = nullptr;
        benchmark::DoNotOptimize(bench::run_direct_frame(
            m_pipeline, *m_buffers[static_cast<size_t>(thread)], 1, failed));
        return failed == nullptr;
    }

private:
    bench::DirectPipeline m_pipeline;
    std::vector<std::unique_ptr<bench::DirectBuffers>> m_buffers;
};

std::unique_ptr<Runner> make_runner(Driver driver, const ModelPlan& plan, size_t index) {
    if (driver == Driver::agent || (driver == Driver::agent_beside_direct && index == 0)) {
        return std::make_unique<AgentRunner>(plan.model, plan.priority);
    }
    return std::make_unique<DirectRunner>(plan.model, plan.priority);
}

int64_t percentile(std::vector<int64_t>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// Runs the models of `plans` that belong to `process` for kRunTime, once `start` returns.
template <typename Start>
std::vector<ModelFigures> run_models(Driver driver, const std::vector<ModelPlan>& plans,
                                     int process, Start start) {
    std::vector<std::unique_ptr<Runner>> runners;
    for (const ModelPlan& plan : plans) {
        runners.push_back(plan.process == process ? make_runner(driver, plan, runners.size())
                                                  : nullptr);
    }
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::vector<std::vector<int64_t>>> latencies(plans.size());
    std::vector<std::thread> threads;
    for (size_t m = 0; m < plans.size(); ++m) {
        if (!runners[m]) {
            continue;
        }
        latencies[m].resize(kThreadsPerModel);
        for (int t = 0; t < kThreadsPerModel; ++t) {
            threads.emplace_back([&, m, t] {
                std::vector<int64_t>& mine = latencies[m][static_cast<size_t>(t)];
                mine.reserve(1 << 16);
                while (!go.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
                while (!stop.load(std::memory_order_relaxed)) {
                    const auto begin = Clock::now();
                    if (!runners[m]->frame(t)) {
                        return;
                    }
                    mine.push_back((Clock::now() - begin).count());
                }
            });
        }
    }
    start();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kRunTime);
    stop.store(true);
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<ModelFigures> figures(plans.size());
    for (size_t m = 0; m < plans.size(); ++m) {
        std::vector<int64_t> all;
        for (auto& one : latencies[m]) {
            all.insert(all.end(), one.begin(), one.end());
        }
        figures[m].frames = all.size();
        figures[m].p50_ns = percentile(all, 0.50);
        figures[m].p99_ns = percentile(all, 0.99);
    }
    return figures;
}

// ---- the second process ------------------------------------------------------------------------

std::string plan_text(Driver driver, const std::vector<ModelPlan>& plans) {
    std::string text = std::to_string(static_cast<int>(driver));
    for (const ModelPlan& plan : plans) {
        text += " " + std::to_string(plan.model) + ":" + std::to_string(plan.priority) + ":" +
                std::to_string(plan.process);
    }
    return text;
}

// In the child: reads the plan, configures its models, says "ready", waits for the start byte,
// runs and prints "frames p50_ns p99_ns" per model.
int child_main(const char* plan) {
    std::istringstream in(plan);
    int driver = 0;
    in >> driver;
    std::vector<ModelPlan> plans;
    for (std::string item; in >> item;) {
        ModelPlan p{};
        if (std::sscanf(item.c_str(), "%zu:%d:%d", &p.model, &p.priority, &p.process) != 3) {
            return 2;
        }
        plans.push_back(p);
    }
    const auto figures = run_models(static_cast<Driver>(driver), plans, 1, [] {
        std::printf("ready\n");
        std::fflush(stdout);
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1) {
            std::_Exit(3);
        }
    });
    for (const ModelFigures& f : figures) {
        std::printf("%llu %lld %lld\n", static_cast<unsigned long long>(f.frames),
                    static_cast<long long>(f.p50_ns), static_cast<long long>(f.p99_ns));
    }
    return 0;
}

// The child process with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::string& plan) {
        int to_child[2];
        int from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        std::string self = "/proc/self/exe";
        std::string flag = "--scheduler-child";
        std::string plan_arg = plan;
        char* argv[] = {self.data(), flag.data(), plan_arg.data(), nullptr};
        if (posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_to = to_child[1];
        m_from = ::fdopen(from_child[0], "r");
    }
    ~Child() {
        if (m_from != nullptr) {
            std::fclose(m_from);
        }
        if (m_to >= 0) {
            ::close(m_to);
        }
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool wait_ready() {
        char line[32] = {};
        return m_from != nullptr && std::fgets(line, sizeof line, m_from) != nullptr &&
               std::strcmp(line, "ready\n") == 0;
    }
    void start() { (void)!::write(m_to, "g", 1); }
    // The child's figures of its models, into `figures`.
    bool read_figures(const std::vector<ModelPlan>& plans, std::vector<ModelFigures>& figures) {
        for (size_t m = 0; m < plans.size(); ++m) {
            unsigned long long frames = 0;
            long long p50 = 0;
            long long p99 = 0;
            if (std::fscanf(m_from, "%llu %lld %lld", &frames, &p50, &p99) != 3) {
                return false;
            }
            if (plans[m].process == 1) {
                figures[m] = ModelFigures{frames, p50, p99};
            }
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    FILE* m_from = nullptr;
};

// ---- runs --------------------------------------------------------------------------------------

std::vector<ModelFigures> run_plan(benchmark::State& state, Driver driver,
                                   const std::vector<ModelPlan>& plans) {
    const bool two_processes =
        std::any_of(plans.begin(), plans.end(), [](const ModelPlan& p) { return p.process == 1; });
    std::unique_ptr<Child> child;
    if (two_processes) {
        child = std::make_unique<Child>(plan_text(driver, plans));
        if (!child->wait_ready()) {
            state.SkipWithError("the second process did not start");
            return {};
        }
    }
    auto figures = run_models(driver, plans, 0, [&] {
        if (child) {
            child->start();
        }
    });
    if (child && !child->read_figures(plans, figures)) {
        state.SkipWithError("the second process gave no figures");
    }
    return figures;
}

void publish(benchmark::State& state, const std::vector<ModelFigures>& figures) {
    uint64_t total = 0;
    for (const ModelFigures& f : figures) {
        total += f.frames;
    }
    const double seconds = std::chrono::duration<double>(kRunTime).count();
    state.counters["frames_per_s"] = static_cast<double>(total) / seconds;
    for (size_t m = 0; m < figures.size(); ++m) {
        const std::string suffix = "_" + std::to_string(m);
        state.counters["share" + suffix] =
            total == 0 ? 0.0 : static_cast<double>(figures[m].frames) / static_cast<double>(total);
        state.counters["p50" + suffix + "_us"] = static_cast<double>(figures[m].p50_ns) / 1e3;
        state.counters["p99" + suffix + "_us"] = static_cast<double>(figures[m].p99_ns) / 1e3;
    }
}

void run_iterations(benchmark::State& state, Driver driver, const std::vector<ModelPlan>& plans) {
    for (auto _ : state) {
        const auto figures = run_plan(state, driver, plans);
        state.SetIterationTime(std::chrono::duration<double>(kRunTime).count());
        if (!figures.empty()) {
            publish(state, figures);
        }
    }
}

// Args: driver (0 agent, 1 direct), models (2 to 4, the fastest first), processes (1 or 2; with
// two, the models alternate between them).
void BM_SchedulerMix(benchmark::State& state) {
    std::vector<ModelPlan> plans;
    for (int64_t m = 0; m < state.range(1); ++m) {
        plans.push_back(ModelPlan{static_cast<size_t>(m), HAILO_SCHEDULER_PRIORITY_NORMAL,
                                  state.range(2) == 2 ? static_cast<int>(m % 2) : 0});
    }
    run_iterations(state, static_cast<Driver>(state.range(0)), plans);
}
BENCHMARK(BM_SchedulerMix)
    ->ArgNames({"driver", "models", "processes"})
    ->ArgsProduct({{0, 1}, {2, 3, 4}, {1, 2}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Two saturating models of one device time, priorities 17 (model 0) and 16 (model 1).
void BM_SchedulerPriority(benchmark::State& state) {
    run_iterations(state, static_cast<Driver>(state.range(0)),
                   {ModelPlan{1, 17, 0}, ModelPlan{1, 16, 0}});
}
BENCHMARK(BM_SchedulerPriority)
    ->ArgNames({"driver"})
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Two models of 1 ms, model 0 under an agent and model 1 under the direct program: what the
// agent's wait for half the queue before each frame does to its share.
void BM_SchedulerHalfQueueShare(benchmark::State& state) {
    run_iterations(state, Driver::agent_beside_direct,
                   {ModelPlan{1, HAILO_SCHEDULER_PRIORITY_NORMAL, 0},
                    ModelPlan{1, HAILO_SCHEDULER_PRIORITY_NORMAL, 0}});
}
BENCHMARK(BM_SchedulerHalfQueueShare)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One model of 1 ms per process: one process alone, or two of one group on one device.
void BM_SchedulerGroupProcesses(benchmark::State& state) {
    std::vector<ModelPlan> plans = {ModelPlan{1, HAILO_SCHEDULER_PRIORITY_NORMAL, 0}};
    if (state.range(0) == 2) {
        plans.push_back(ModelPlan{1, HAILO_SCHEDULER_PRIORITY_NORMAL, 1});
    }
    run_iterations(state, Driver::direct, plans);
}
BENCHMARK(BM_SchedulerGroupProcesses)
    ->ArgNames({"processes"})
    ->DenseRange(1, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Frames of no device time from one thread: without the scheduler (0), with a scheduler in the
// process's own memory (1), with a group's scheduler in the registry directory (2).
void BM_SchedulerFrameCost(benchmark::State& state) {
    const int64_t mode = state.range(0);
    bench::DirectPipeline pipeline(
        std::string(ZM_SIM_EXAMPLES_DIR) + "/models/classifier.hmodel.json",
        {bench::device_id("0000:01:00.0")}, [&](hailo_vdevice_params_t& params) {
            params.multi_process_service = mode == 2;
            params.group_id = mode == 2 ? "BENCH" : HAILO_UNIQUE_VDEVICE_GROUP_ID;
            params.scheduling_algorithm = mode == 0 ? HAILO_SCHEDULING_ALGORITHM_NONE
                                                    : HAILO_SCHEDULING_ALGORITHM_ROUND_ROBIN;
        });
    // Without the scheduler a model serves while it is active.
    if (mode == 0 && pipeline.configured.activate() != HAILO_SUCCESS) {
        state.SkipWithError("activate() failed");
        return;
    }
    bench::DirectBuffers buffers(pipeline, 1);
    for (auto _ : state) {
        const char* failed = nullptr;
        benchmark::DoNotOptimize(bench::run_direct_frame(pipeline, buffers, 1, failed));
        if (failed != nullptr) {
            state.SkipWithError(failed);
            break;
        }
    }
}
BENCHMARK(BM_SchedulerFrameCost)->ArgNames({"scheduler"})->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    // A simulated machine of this run's own, shared with its second processes.
    if (std::getenv("HAILORT_SIM_RUNTIME_DIR") == nullptr) {
        static char directory[] = "/tmp/zm-scheduler-bench-XXXXXX";
        if (::mkdtemp(directory) == nullptr) {
            return 1;
        }
        ::setenv("HAILORT_SIM_RUNTIME_DIR", directory, 1);
    }
    if (hailort_sim::replace_inventory(kInventory) != HAILO_SUCCESS) {
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--scheduler-child") == 0) {
        return child_main(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
