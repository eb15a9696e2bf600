#pragma once

// Forks made while the plug-in is busy, for the fork tests and the fork benchmark: threads that
// keep the agents, the error reporting and the trace busy, and a fork whose child shows that it
// can still report, trace and run frames.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zm_runtime_agent_if.h"

namespace fork_test {

enum class Load {
    Idle,             // no thread besides the forking one
    ConfigureErrors,  // each thread reports through a failing Configure of its own agent
    Configures,       // each thread configures its own agent again and again, back to back
    LaunchErrors,     // every Forward fails inside the launch lock, reporting there
    Frames,           // every Forward runs a frame
    HalfFail,         // half the threads run frames, half fail inside the launch lock
};

const char* load_name(Load load);
bool load_from_name(const std::string& name, Load& load);

using AgentPtr = std::unique_ptr<ZM::RuntimeAgentIf, void (*)(ZM::RuntimeAgentIf*)>;
AgentPtr configured_agent(const std::string& model_path);

// Threads that keep making `load` until destroyed. `model_path` is a model the stand-in runs;
// the failing Forward calls use it under another spelling of its path, which carries a fault.
class Busy {
public:
    Busy(Load load, unsigned threads, const std::string& model_path);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    // Calls made so far, and those that failed other than as the load intends.
    uint64_t calls() const { return m_calls.load(); }
    // The agents the threads use: the one whose frames run and the one whose frames fail.
    std::vector<ZM::RuntimeAgentIf*> agents() const { return {m_healthy.get(), m_failing.get()}; }
    uint64_t wrong() const { return m_wrong.load(); }

private:
    void run(Load load, unsigned index);

    std::string m_model_path;
    AgentPtr m_healthy;
    AgentPtr m_failing;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_calls{0};
    std::atomic<uint64_t> m_wrong{0};
    std::vector<std::thread> m_threads;
};

// What a forked child does with the agents it inherited.
enum class ChildUse {
    RunFrames,           // reports, traces and runs a frame on the first agent and a fresh one
    ReconfigureAndFree,  // configures each agent again, runs a frame on it and frees it
};
bool child_use_from_name(const std::string& name, ChildUse& use);

// A report, enough trace records to fill the ring twice over (so a writer must run), and a
// frame on `agent` (made before a fork) and on a fresh agent. Empty when all went well, else
// what failed.
std::string report_trace_and_run(ZM::RuntimeAgentIf& agent, const std::string& model_path);

// Configure, a frame and freeRuntimeAgent on each of `agents`, made before a fork and perhaps
// still running the parent's frames at it, with every fault of the stand-in cleared first. Empty
// when all went well, else what failed.
std::string reconfigure_run_and_free(const std::vector<ZM::RuntimeAgentIf*>& agents);

// Forks once. The child uses `inherited` as `use` says under a watchdog of `child_limit_s`
// seconds and ends with 0 when it passed. Returns how long fork() took to return in the parent.
struct Forked {
    pid_t child;
    int64_t fork_ns;
};
Forked fork_and_check(const std::vector<ZM::RuntimeAgentIf*>& inherited,
                      const std::string& model_path, unsigned child_limit_s,
                      ChildUse use = ChildUse::RunFrames);

// The child's exit status, 128 + signal, or -1 when it had to be killed after `limit_s`.
int wait_child(pid_t child, unsigned limit_s);

}  // namespace fork_test
